// Number text of the platform, independent of the C locale: integers (decimal, "$" hex),
// floating values in general, fixed, number, exponent and currency forms with the separators
// of a TFormatSettings, FormatFloat patterns ("0.00", "##0.00", "#,##0.00", sections with ";",
// "0.00E+00"), and parsing. Rounding is decimal, half away from zero, on the value's 18
// significant digits, as the platform rounds. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/format_settings.h"

namespace veltra {

enum TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// A floating value as decimal digits: value = 0.Digits * 10^Exponent (Digits without
// trailing zeros, empty for zero). Special is set for NaN and infinities.
struct TFloatRec {
  int Exponent = 0;
  bool Negative = false;
  bool Special = false;  // NaN or infinity: Digits holds "NAN" or "INF"
  std::string Digits;
};
// At most `precision` (1..18) significant digits and at most `decimals` digits after the
// decimal point, rounded half away from zero.
TFloatRec FloatToDecimal(long double value, int precision, int decimals = 9999);

std::string IntToStr(int64_t value);
std::string UIntToStr(uint64_t value);
std::string IntToHex(uint64_t value, int digits);

// Leading blanks, a sign, then decimal digits or "$"/"0x" hex; nothing may follow. Raise
// EConvertError "'%s' is not a valid integer value" (also on overflow).
int32_t StrToInt(std::string_view s);
int64_t StrToInt64(std::string_view s);
bool TryStrToInt(std::string_view s, int32_t& value);
bool TryStrToInt64(std::string_view s, int64_t& value);
int32_t StrToIntDef(std::string_view s, int32_t def);

// General form with 15 significant digits ("1234,5", "1E20", "1,5E-7").
std::string FloatToStr(long double value, const TFormatSettings& fs = FormatSettings());
// `precision` significant digits (1..18); `digits` is the number of decimals for ffFixed,
// ffNumber and ffCurrency, and the minimum digits of the exponent for ffGeneral and ffExponent.
std::string FloatToStrF(long double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& fs = FormatSettings());
std::string FormatFloat(std::string_view pattern, long double value,
                        const TFormatSettings& fs = FormatSettings());
// Blanks around, a sign, digits with the decimal separator of fs, an optional exponent.
// Raise EConvertError "'%s' is not a valid floating point value".
long double StrToFloat(std::string_view s, const TFormatSettings& fs = FormatSettings());
bool TryStrToFloat(std::string_view s, long double& value,
                   const TFormatSettings& fs = FormatSettings());

// Currency: a value with 4 decimals in the range of the platform's currency type
// (+-922337203685477.5807), kept as a double by the engine.
std::string CurrToStr(double value, const TFormatSettings& fs = FormatSettings());
double StrToCurr(std::string_view s, const TFormatSettings& fs = FormatSettings());
bool TryStrToCurr(std::string_view s, double& value, const TFormatSettings& fs = FormatSettings());

}  // namespace veltra
