// The text form of field values, the same in the shell and in CSV files: UTF-8 text,
// ISO dates ("2024-03-31", "2024-03-31 18:05:00", "18:05:00", milliseconds added only when
// there are some), numbers with a decimal point and no grouping, booleans as true / false,
// bytes and binary BLOBs as hexadecimal digits. Reading accepts that form and the Italian one
// (31/03/2024, 1.234,56; sì / no, vero / falso). Text for an 8-bit field must fit code page
// 1252: a character it lacks is an error, never a silent "?". Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/field_type.h"

namespace veltra {
class TField;
struct TFormatSettings;
}

namespace veltra {

// Numbers as the shell writes and reads them: a decimal point, no thousands separator.
const TFormatSettings& PointSettings();

// Numbers as the shell shows them, written without format strings (std::to_chars): an
// integer; a float with up to 15 significant digits, in exponent form ("1E20", "1.5E-5") when
// it is very large or small, as FloatToStr writes it.
std::string IntegerText(int64_t Value);
std::string FloatText(double Value);

// The field's value as text; nullopt for NULL.
std::optional<std::string> FieldText(const TField& Field);
// True for the types whose text is a number (aligned right in tables).
bool IsNumericFieldType(TFieldType Type);

// Sets the field from text (a NULL is set by the caller). Raises ValueTextError with a short
// reason when the text does not fit the field.
void SetFieldFromText(TField& Field, std::string_view Utf8);

class ValueTextError : public std::exception {
 public:
  explicit ValueTextError(std::string Reason) : FReason(std::move(Reason)) {}
  const char* what() const noexcept override { return FReason.c_str(); }

 private:
  std::string FReason;
};

// Readers of one value in either accepted form; false when the text is not one.
bool ParseInteger(std::string_view Text, int64_t& Value);
bool ParseNumber(std::string_view Text, double& Value);
bool ParseBoolean(std::string_view Text, bool& Value);
// A date alone (time of day 0).
bool ParseDate(std::string_view Text, double& Value);
// A date with an optional time of day ("2024-03-31 18:05", "31/03/2024 18:05:30").
bool ParseDateTime(std::string_view Text, double& Value);
bool ParseTime(std::string_view Text, double& Value);

}  // namespace veltra
