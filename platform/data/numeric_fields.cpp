/*
 * Converts between the typed accessors of numeric and boolean fields and their native buffer
 * values. These are 2- or 4-byte integers, 8-byte integers, doubles and a 16-bit boolean. Setters
 * funnel into one writer per class (DoSetAsLargeInt, DoSetAsFloat, DoSetAsBoolean), which checks
 * the range before SetData. Getters read through GetValue or GetData and give 0, false or empty
 * text for a null value. Blank text clears the field, string variants are parsed, and floating
 * variants are rounded for integer fields. TBCDField rounds to its scale in decimal before storing
 * the double.
 */
#include "platform/data/numeric_fields.h"

#include <cmath>
#include <cstring>

#include "platform/data/db_error.h"
#include "platform/text/collation.h"
#include "platform/text/format_settings.h"
#include "platform/text/number_text.h"

namespace veltra {

namespace {

// Strips every byte up to and including the blank from both ends, which covers tabs and line
// breaks as well as spaces.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

bool IsBlank(const std::string& s) { return Trimmed(s).empty(); }

// Rounds half away from zero; false when the result does not fit 64 bits (or is not a number).
bool RoundToInt64(double value, int64_t& result) {
  // NaN and infinities never convert, so setting them into an integer field raises a range error.
  if (!std::isfinite(value)) return false;
  double r = std::round(value);
  // Both bounds are ±2^63, which a double holds exactly. A rounded value equal to 2^63 would not
  // fit int64, hence >= on the upper side.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
  result = static_cast<int64_t>(r);
  return true;
}

}  // namespace

// --- TIntegerField ---------------------------------------------------------------------------

TIntegerField::TIntegerField(TFieldType data_type) : TNumericField(data_type, 0) {
  // FMinRange and FMaxRange are the native type's limits; they always apply, unlike the user
  // bounds FMinValue and FMaxValue.
  switch (data_type) {
    case ftSmallint:
      FMinRange = INT16_MIN;
      FMaxRange = INT16_MAX;
      break;
    case ftWord:
      FMinRange = 0;
      FMaxRange = UINT16_MAX;
      break;
    default:
      FMinRange = INT32_MIN;
      FMaxRange = INT32_MAX;
      break;
  }
}

int32_t TIntegerField::DataSize() const {
  return FDataType == ftSmallint || FDataType == ftWord ? 2 : 4;
}

bool TIntegerField::GetValue(int32_t& value) const {
  // The zeroed 4-byte buffer fits either native size; 2-byte types use only its first two bytes.
  uint8_t buffer[4] = {};
  if (!GetData(buffer)) return false;
  if (FDataType == ftSmallint) {
    int16_t v;
    std::memcpy(&v, buffer, 2);
    value = v;
  } else if (FDataType == ftWord) {
    uint16_t v;
    std::memcpy(&v, buffer, 2);
    value = v;
  } else {
    std::memcpy(&value, buffer, 4);
  }
  return true;
}

void TIntegerField::CheckRange(int64_t value) const {
  // Both user bounds at 0 means no user bounds; otherwise the user bounds and the native limits
  // both apply. Example: ftSmallint with MinValue 0 and MaxValue 100000 rejects 40000 and reports
  // the range as 0 to 32767.
  bool bounded = FMinValue != 0 || FMaxValue != 0;
  if ((bounded && (value < FMinValue || value > FMaxValue)) || value < FMinRange ||
      value > FMaxRange) {
    int64_t lo = bounded ? std::max<int64_t>(FMinValue, FMinRange) : FMinRange;
    int64_t hi = bounded ? std::min<int64_t>(FMaxValue, FMaxRange) : FMaxRange;
    RangeError(IntToStr(value), IntToStr(lo), IntToStr(hi));
  }
}

std::string TIntegerField::GetText(bool display_text) const {
  int32_t v;
  if (!GetValue(v)) return std::string();
  const std::string& fmt = FormatFor(display_text);
  // A display or edit format goes through FormatFloat; without one the value is plain decimal
  // text.
  return fmt.empty() ? IntToStr(v) : FormatFloat(fmt, v);
}

std::string TIntegerField::GetAsString() const {
  int32_t v;
  return GetValue(v) ? IntToStr(v) : std::string();
}

void TIntegerField::DoSetAsString(const std::string& value) {
  if (IsBlank(value)) {
    Clear();
    return;
  }
  // The text is parsed as 64-bit so that values beyond the native size reach CheckRange instead of
  // being cut to 32 bits first.
  DoSetAsLargeInt(StrToInt64(Trimmed(value)));
}

int32_t TIntegerField::GetAsInteger() const {
  int32_t v;
  return GetValue(v) ? v : 0;
}

void TIntegerField::DoSetAsInteger(int32_t value) { DoSetAsLargeInt(value); }

// Reads through the 32-bit value, which holds every native size.
int64_t TIntegerField::GetAsLargeInt() const { return GetAsInteger(); }

void TIntegerField::DoSetAsLargeInt(int64_t value) {
  CheckRange(value);
  uint8_t buffer[4] = {};
  if (FDataType == ftSmallint) {
    // CheckRange has already kept the value within the native limits, so the narrowing casts keep
    // it exact.
    auto v = static_cast<int16_t>(value);
    std::memcpy(buffer, &v, 2);
  } else if (FDataType == ftWord) {
    auto v = static_cast<uint16_t>(value);
    std::memcpy(buffer, &v, 2);
  } else {
    auto v = static_cast<int32_t>(value);
    std::memcpy(buffer, &v, 4);
  }
  SetData(buffer);
}

double TIntegerField::GetAsFloat() const { return GetAsInteger(); }

void TIntegerField::DoSetAsFloat(double value) {
  int64_t v;
  // Rounds half away from zero, so 2.5 is stored as 3 and -2.5 as -3, both passing through
  // CheckRange afterwards.
  if (!RoundToInt64(value, v)) {
    // Only non-finite values and values beyond 64 bits get here, and the report shows the native
    // limits.
    RangeError(FloatToStr(value), IntToStr(FMinRange), IntToStr(FMaxRange));
  }
  DoSetAsLargeInt(v);
}

Variant TIntegerField::GetAsVariant() const {
  int32_t v = GetAsInteger();
  // The variant's type follows the native type, so a ftWord value of 65535 comes back as a Word
  // variant, not a negative Smallint.
  if (FDataType == ftSmallint) return Variant::FromSmallint(static_cast<int16_t>(v));
  if (FDataType == ftWord) return Variant::FromWord(static_cast<uint16_t>(v));
  return Variant::FromInteger(v);
}

void TIntegerField::DoSetAsVariant(const Variant& value) {
  // String variants are parsed, floating, currency and date variants are rounded, and everything
  // else is read as a 64-bit integer.
  if (value.VarType() == varString || value.VarType() == varUString ||
      value.VarType() == varOleStr) {
    DoSetAsString(value.AsString());
  } else if (value.VarType() == varSingle || value.VarType() == varDouble ||
             value.VarType() == varCurrency || value.VarType() == varDate) {
    DoSetAsFloat(value.AsDouble());
  } else {
    DoSetAsLargeInt(value.AsInt64());
  }
}

// --- TLargeintField --------------------------------------------------------------------------

bool TLargeintField::GetValue(int64_t& value) const { return GetData(&value); }

void TLargeintField::CheckRange(int64_t value) const {
  // There are no native limits beyond int64 itself, so only the user bounds apply, and only when
  // either one is nonzero.
  if ((FMinValue != 0 || FMaxValue != 0) && (value < FMinValue || value > FMaxValue)) {
    RangeError(IntToStr(value), IntToStr(FMinValue), IntToStr(FMaxValue));
  }
}

std::string TLargeintField::GetText(bool display_text) const {
  int64_t v;
  if (!GetValue(v)) return std::string();
  const std::string& fmt = FormatFor(display_text);
  // The value is passed as long double, so that where that type is wider than double, values above
  // 2^53 keep their low digits.
  return fmt.empty() ? IntToStr(v) : FormatFloat(fmt, static_cast<long double>(v));
}

std::string TLargeintField::GetAsString() const {
  int64_t v;
  return GetValue(v) ? IntToStr(v) : std::string();
}

void TLargeintField::DoSetAsString(const std::string& value) {
  if (IsBlank(value)) {
    Clear();
    return;
  }
  DoSetAsLargeInt(StrToInt64(Trimmed(value)));
}

int32_t TLargeintField::GetAsInteger() const {
  int64_t v = GetAsLargeInt();
  // Values outside 32 bits raise an access error rather than being truncated; a null value reads
  // as 0 and passes.
  if (v < INT32_MIN || v > INT32_MAX) AccessError("Integer");
  return static_cast<int32_t>(v);
}

void TLargeintField::DoSetAsInteger(int32_t value) { DoSetAsLargeInt(value); }

int64_t TLargeintField::GetAsLargeInt() const {
  int64_t v;
  return GetValue(v) ? v : 0;
}

void TLargeintField::DoSetAsLargeInt(int64_t value) {
  CheckRange(value);
  SetData(&value);
}

double TLargeintField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }

void TLargeintField::DoSetAsFloat(double value) {
  int64_t v;
  if (!RoundToInt64(value, v)) {
    // The reported bounds are the whole int64 range, because this field has no narrower native
    // limits.
    RangeError(FloatToStr(value), IntToStr(INT64_MIN), IntToStr(INT64_MAX));
  }
  DoSetAsLargeInt(v);
}

Variant TLargeintField::GetAsVariant() const { return Variant::FromInt64(GetAsLargeInt()); }

void TLargeintField::DoSetAsVariant(const Variant& value) {
  if (value.VarType() == varString || value.VarType() == varUString ||
      value.VarType() == varOleStr) {
    DoSetAsString(value.AsString());
  } else if (value.VarType() == varSingle || value.VarType() == varDouble ||
             value.VarType() == varCurrency || value.VarType() == varDate) {
    DoSetAsFloat(value.AsDouble());
  } else {
    DoSetAsLargeInt(value.AsInt64());
  }
}

// --- TFloatField -----------------------------------------------------------------------------

TFloatField::TFloatField(TFieldType data_type) : TNumericField(data_type, 0) {}

void TFloatField::SetPrecision(int value) {
  // Clamps to 2..15, so 1 becomes 2 and 20 becomes 15.
  FPrecision = value < 2 ? 2 : (value > 15 ? 15 : value);
}

bool TFloatField::GetValue(double& value) const { return GetData(&value); }

void TFloatField::CheckRange(double value) const {
  // NaN always raises, even with no bounds set; infinities pass unless user bounds are set.
  if (std::isnan(value) ||
      ((FMinValue != 0 || FMaxValue != 0) && (value < FMinValue || value > FMaxValue))) {
    RangeError(FloatToStr(value), FloatToStr(FMinValue), FloatToStr(FMaxValue));
  }
}

std::string TFloatField::GetText(bool display_text) const {
  double v;
  if (!GetValue(v)) return std::string();
  const std::string& fmt = FormatFor(display_text);
  if (!fmt.empty()) return FormatFloat(fmt, v);
  // Currency fields without a format use the locale's currency decimals. Display text uses the
  // currency format, and edit text uses plain fixed-point.
  if (FCurrency) {
    int decimals = FormatSettings().CurrencyDecimals;
    return display_text ? FloatToStrF(v, ffCurrency, FPrecision, decimals)
                        : FloatToStrF(v, ffFixed, FPrecision, decimals);
  }
  // Otherwise the general format is used with FPrecision significant digits.
  return FloatToStrF(v, ffGeneral, FPrecision, 0);
}

std::string TFloatField::GetAsString() const {
  double v;
  return GetValue(v) ? FloatToStr(v) : std::string();
}

void TFloatField::DoSetAsString(const std::string& value) {
  if (IsBlank(value)) {
    Clear();
    return;
  }
  DoSetAsFloat(static_cast<double>(StrToFloat(value)));
}

int32_t TFloatField::GetAsInteger() const {
  int64_t v;
  // Rounds half away from zero, so 2.5 reads as 3. Non-finite values and values outside 32 bits
  // raise an access error.
  if (!RoundToInt64(GetAsFloat(), v) || v < INT32_MIN || v > INT32_MAX) AccessError("Integer");
  return static_cast<int32_t>(v);
}

void TFloatField::DoSetAsInteger(int32_t value) { DoSetAsFloat(value); }

int64_t TFloatField::GetAsLargeInt() const {
  int64_t v;
  if (!RoundToInt64(GetAsFloat(), v)) AccessError("LargeInt");
  return v;
}

// Values beyond 2^53 may lose their low digits in the conversion to double.
void TFloatField::DoSetAsLargeInt(int64_t value) { DoSetAsFloat(static_cast<double>(value)); }

double TFloatField::GetAsFloat() const {
  double v;
  return GetValue(v) ? v : 0.0;
}

void TFloatField::DoSetAsFloat(double value) {
  CheckRange(value);
  SetData(&value);
}

Variant TFloatField::GetAsVariant() const { return Variant::FromDouble(GetAsFloat()); }

void TFloatField::DoSetAsVariant(const Variant& value) {
  if (value.VarType() == varString || value.VarType() == varUString ||
      value.VarType() == varOleStr) {
    DoSetAsString(value.AsString());
  } else {
    DoSetAsFloat(value.AsDouble());
  }
}

// The currency flag changes only the text and the variant type; the value is stored as a double
// like any float.
TCurrencyField::TCurrencyField() : TFloatField(ftCurrency) { SetCurrency(true); }

Variant TCurrencyField::GetAsVariant() const { return Variant::FromCurrency(GetAsFloat()); }

void TBCDField::DoSetAsFloat(double value) {
  // Non-finite values and scales outside 0..18 skip the decimal rounding and go to the float
  // setter as given.
  if (std::isfinite(value) && FSize >= 0 && FSize <= 18) {
    // Decimal rounding of the value's 15 significant digits, so that 1,005 (which a double
    // holds as 1,00499999...) becomes 1,01 at two decimals.
    TFloatRec r = FloatToDecimal(value, 15);
    std::string digits = r.Digits;
    int exponent = r.Exponent;
    // keep counts the digits kept: exponent digits before the point plus FSize decimals. Example:
    // 1.005 gives digits "1005", exponent 1 and FSize 2, so keep is 3. The '5' at index 3 then
    // rounds "100" up to "101".
    const int keep = exponent + FSize;
    // A negative keep means the value lies below the last kept decimal by more than one place. For
    // example, 0.0006 at two decimals has exponent -3 and keep -1, so it becomes 0.
    if (keep < 0 || digits.empty()) {
      digits.clear();
    } else if (keep < static_cast<int>(digits.size())) {
      const bool up = digits[static_cast<size_t>(keep)] >= '5';
      digits.resize(static_cast<size_t>(keep));
      if (up) {
        int i = keep - 1;
        // The carry runs through nines. Example: 9.996 at two decimals has digits "9996", exponent
        // 1 and keep 3. "999" becomes "000", and a leading '1' raises the exponent to 2, giving
        // 10.
        while (i >= 0 && digits[static_cast<size_t>(i)] == '9')
          digits[static_cast<size_t>(i--)] = '0';
        if (i >= 0) {
          ++digits[static_cast<size_t>(i)];
        } else {
          digits.insert(digits.begin(), '1');
          ++exponent;
        }
      }
    }
    if (digits.empty()) {
      value = 0.0;
    } else {
      TFormatSettings point = FormatSettings();
      point.DecimalSeparator = '.';
      // Rebuilds the rounded value as scientific text with a point separator, whatever the
      // locale's separator is. Digits "101" with exponent 1 become "0.101E1", which is 1.01.
      std::string text =
          std::string(r.Negative ? "-" : "") + "0." + digits + "E" + IntToStr(exponent);
      value = static_cast<double>(StrToFloat(text, point));
    }
  }
  // The rounded value then passes the float range check and SetData like any float.
  TFloatField::DoSetAsFloat(value);
}

// --- TBooleanField ---------------------------------------------------------------------------

void TBooleanField::SetDisplayValues(const std::string& value) {
  FDisplayValues = value;
  // An empty setting restores the texts True and False.
  if (value.empty()) {
    FTextTrue = "True";
    FTextFalse = "False";
    return;
  }
  size_t semi = value.find(';');
  FTextTrue = value.substr(0, semi);
  // Example: "Yes;No" gives "Yes" and "No". Without a semicolon the false text is empty, so false
  // shows as empty text and only the true text can be parsed.
  FTextFalse = semi == std::string::npos ? std::string() : value.substr(semi + 1);
}

int32_t TBooleanField::DefaultWidth() const {
  // The width is the longer of the two texts, e.g. 5 for the defaults True and False.
  return static_cast<int32_t>(std::max(FTextTrue.size(), FTextFalse.size()));
}

std::string TBooleanField::GetAsString() const {
  int16_t v;
  if (!GetData(&v)) return std::string();
  return v != 0 ? FTextTrue : FTextFalse;
}

void TBooleanField::DoSetAsString(const std::string& value) {
  std::string_view text = Trimmed(value);
  if (text.empty()) {
    Clear();
    return;
  }
  // The text may be any beginning of either display value, in any case.
  auto begins = [&](const std::string& full) {
    return !full.empty() && text.size() <= full.size() &&
           AnsiSameText(std::string_view(full).substr(0, text.size()), text);
  };
  if (begins(FTextTrue)) {
    DoSetAsBoolean(true);
  } else if (begins(FTextFalse)) {
    DoSetAsBoolean(false);
  } else {
    DatabaseErrorFmt(data_texts::kNotBoolean, {value, DisplayName()});
  }
}

int32_t TBooleanField::GetAsInteger() const { return GetAsBoolean() ? 1 : 0; }
void TBooleanField::DoSetAsInteger(int32_t value) { DoSetAsBoolean(value != 0); }

bool TBooleanField::GetAsBoolean() const {
  int16_t v;
  // A null value reads as false; any nonzero native value is true.
  return GetData(&v) && v != 0;
}

void TBooleanField::DoSetAsBoolean(bool value) {
  // True is stored as -1, with all 16 bits set, and false as 0.
  int16_t v = value ? -1 : 0;
  SetData(&v);
}

Variant TBooleanField::GetAsVariant() const { return Variant::FromBoolean(GetAsBoolean()); }

void TBooleanField::DoSetAsVariant(const Variant& value) {
  if (value.VarType() == varString || value.VarType() == varUString ||
      value.VarType() == varOleStr) {
    // String variants go through the display-value matching of DoSetAsString, so "No" sets false
    // only when it begins the false text.
    DoSetAsString(value.AsString());
  } else {
    DoSetAsBoolean(value.AsBoolean());
  }
}

}  // namespace veltra
