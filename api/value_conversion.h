// Conversions between the public value types (UTF-8 text, std::chrono dates, byte vectors)
// and the engine's (code page 1252 or UTF-16 text, day-number date-times, fields and
// parameters of the dataset framework).
#pragma once

#include <string>
#include <string_view>

#include "platform/text/date_utils.h"
#include "platform/text/field_type.h"
#include "veltra/types.h"

namespace veltra {

class TField;
class TParam;

namespace api {

// Sets the parameter to `value`: text that code page 1252 can hold goes as 8-bit text, other
// text as wide text; a whole number that fits 32 bits as an integer, else a large integer.
void SetParam(TParam& Param, const Value& value);
// The same for UTF-8 text.
void SetTextParam(TParam& Param, std::string_view text);

// Whether every byte is below 0x80: such text reads the same in UTF-8 and in code page 1252.
bool IsAscii(std::string_view text);

ColumnType ColumnTypeOf(TFieldType Type);

TDateTime ToDateTime(const LocalDate& date);
TDateTime ToDateTime(const TimeOfDay& time);
TDateTime ToDateTime(const DateTime& moment);
LocalDate DateFrom(TDateTime value);
TimeOfDay TimeFrom(TDateTime value);
DateTime DateTimeFrom(TDateTime value);

// Text forms used by Statement::GetText for values that are not text.
std::string DateText(const LocalDate& date);
std::string TimeText(const TimeOfDay& time);
std::string DoubleText(double value);

}  // namespace api
}  // namespace veltra
