/*
 * Each typed getter reads the text through GetAsString and parses it, and each typed setter
 * formats its value and stores it through DoSetAsString, so the cut to Size and the terminating
 * zero are handled in one place. The native buffer holds Size characters plus a zero, of 8 bits in
 * TStringField and 16 bits in TWideStringField. The wide field reaches 8-bit text through
 * AnsiToWide and WideToAnsi.
 */
#include "platform/data/string_fields.h"

#include <cstring>
#include <vector>

#include "platform/text/code_page.h"
#include "platform/text/date_text.h"
#include "platform/text/number_text.h"

namespace veltra {

namespace {

// Only the first character decides: "Yes", "true" and "T" read as true; "", "False" and "1" read
// as false.
bool TextAsBoolean(std::string_view s) {
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

// Blanks around the text are ignored when it is read as a number.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

TStringField::TStringField(int32_t size, TFieldType data_type) : TField(data_type, size) {}

// The buffer has DataSize() + 1 bytes, so a field of Size 300 needs 302 and takes the heap buffer.
std::string TStringField::GetAsString() const {
  // Most fields fit the buffer on the stack; a long one gets one from the heap.
  char local[256];
  std::vector<char> heap;
  const size_t size = static_cast<size_t>(DataSize()) + 1;
  char* buffer = local;
  if (size > sizeof local) {
    heap.resize(size);
    buffer = heap.data();
  }
  std::memset(buffer, 0, size);
  // When GetData answers false, the field reads as empty text.
  if (!GetData(buffer)) return std::string();
  // strnlen stops at the first zero or after Size bytes, whichever comes first.
  std::string s(buffer, strnlen(buffer, static_cast<size_t>(FSize)));
  // With fixed-length text, "AB   " reads as "AB".
  if (FixedChar()) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
  }
  return s;
}

// The buffer is DataSize() = Size + 1 bytes of zeros and at most Size bytes are copied, so the
// last zero always stays. With Size 5, "abcdefg" is stored as "abcde".
void TStringField::DoSetAsString(const std::string& value) {
  std::vector<char> buffer(static_cast<size_t>(DataSize()), '\0');
  size_t n = std::min(value.size(), static_cast<size_t>(FSize));
  std::memcpy(buffer.data(), value.data(), n);
  SetData(buffer.data());
}

int32_t TStringField::GetAsInteger() const {
  // The text stays in a local because Trimmed returns a view into it, and that view must outlive
  // the parse.
  std::string s = GetAsString();
  return StrToInt(Trimmed(s));
}
void TStringField::DoSetAsInteger(int32_t value) { DoSetAsString(IntToStr(value)); }
int64_t TStringField::GetAsLargeInt() const {
  std::string s = GetAsString();
  return StrToInt64(Trimmed(s));
}
void TStringField::DoSetAsLargeInt(int64_t value) { DoSetAsString(IntToStr(value)); }
double TStringField::GetAsFloat() const { return static_cast<double>(StrToFloat(GetAsString())); }
void TStringField::DoSetAsFloat(double value) { DoSetAsString(FloatToStr(value)); }
TDateTime TStringField::GetAsDateTime() const { return StrToDateTime(GetAsString()); }
void TStringField::DoSetAsDateTime(TDateTime value) { DoSetAsString(DateTimeToStr(value)); }
bool TStringField::GetAsBoolean() const { return TextAsBoolean(GetAsString()); }
// Even after the cut to Size, the stored text keeps its first letter. With Size 1, "True" is
// stored as "T" and still reads back as true.
void TStringField::DoSetAsBoolean(bool value) { DoSetAsString(value ? "True" : "False"); }
Variant TStringField::GetAsVariant() const { return Variant::FromString(GetAsString()); }
void TStringField::DoSetAsVariant(const Variant& value) { DoSetAsString(value.AsString()); }

// 38 characters give a DataSize of 39 bytes.
TGuidField::TGuidField() : TStringField(38, ftGuid) {}

TWideStringField::TWideStringField(int32_t size) : TField(ftWideString, size) {}

std::u16string TWideStringField::GetAsWideString() const {
  // Size + 2 code units are more than the DataSize of (Size + 1) * 2 bytes. The count below stops
  // at the first zero or after Size units.
  std::vector<char16_t> buffer(static_cast<size_t>(FSize) + 2, u'\0');
  if (!GetData(buffer.data())) return std::u16string();
  size_t n = 0;
  while (n < static_cast<size_t>(FSize) && buffer[n] != u'\0') ++n;
  return std::u16string(buffer.data(), n);
}

void TWideStringField::DoSetAsWideString(const std::u16string& value) {
  // Size + 1 units is exactly DataSize() bytes, and at most Size units are copied, so the
  // terminating zero remains.
  std::vector<char16_t> buffer(static_cast<size_t>(FSize) + 1, u'\0');
  size_t n = std::min(value.size(), static_cast<size_t>(FSize));
  std::memcpy(buffer.data(), value.data(), n * sizeof(char16_t));
  SetData(buffer.data());
}

std::string TWideStringField::GetAsString() const { return WideToAnsi(GetAsWideString()); }
// The cut to Size happens after AnsiToWide, so Size counts UTF-16 code units.
void TWideStringField::DoSetAsString(const std::string& value) {
  DoSetAsWideString(AnsiToWide(value));
}
int32_t TWideStringField::GetAsInteger() const {
  std::string s = GetAsString();
  return StrToInt(Trimmed(s));
}
void TWideStringField::DoSetAsInteger(int32_t value) { DoSetAsString(IntToStr(value)); }
int64_t TWideStringField::GetAsLargeInt() const {
  std::string s = GetAsString();
  return StrToInt64(Trimmed(s));
}
double TWideStringField::GetAsFloat() const {
  return static_cast<double>(StrToFloat(GetAsString()));
}
void TWideStringField::DoSetAsFloat(double value) { DoSetAsString(FloatToStr(value)); }
TDateTime TWideStringField::GetAsDateTime() const { return StrToDateTime(GetAsString()); }
void TWideStringField::DoSetAsDateTime(TDateTime value) { DoSetAsString(DateTimeToStr(value)); }
bool TWideStringField::GetAsBoolean() const { return TextAsBoolean(GetAsString()); }
void TWideStringField::DoSetAsBoolean(bool value) { DoSetAsString(value ? "True" : "False"); }
// The Variant is built from the wide text itself and does not pass through WideToAnsi.
Variant TWideStringField::GetAsVariant() const { return Variant::FromUString(GetAsWideString()); }
void TWideStringField::DoSetAsVariant(const Variant& value) {
  DoSetAsWideString(value.AsUString());
}

}  // namespace veltra
