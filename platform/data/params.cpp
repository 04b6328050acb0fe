/*
 * Implements the parameter list declared alongside. Each TParam holds a Variant plus a field type
 * and a Bound flag, and a parameter that is still ftUnknown takes its type from the first value
 * given to it. TParams owns its parameters through unique_ptr, finds them by name ignoring case,
 * and deep-copies and compares them. ParseSQL makes one left-to-right pass over the statement. It
 * copies quoted spans whole, turns each marker into "?" and, on request, rebuilds the list from
 * the marker names.
 */
#include "platform/data/params.h"

#include "platform/data/db_error.h"
#include "platform/data/field.h"
#include "platform/text/collation.h"
#include "platform/text/number_text.h"

namespace veltra {

namespace {

// The field type a variant's value stands for.
TFieldType TypeOfVariant(TVarType type) {
  // Single-byte and 16-bit signed variants all become ftSmallint. LongWord goes to ftLargeint
  // because an unsigned 32-bit value can exceed int32. Any kind not listed gives ftUnknown, so
  // SetValue then leaves the parameter untyped.
  switch (type) {
    case varSmallint:
    case varShortInt:
    case varByte:
      return ftSmallint;
    case varInteger:
      return ftInteger;
    case varWord:
      return ftWord;
    case varLongWord:
    case varInt64:
    case varUInt64:
      return ftLargeint;
    case varSingle:
    case varDouble:
      return ftFloat;
    case varCurrency:
      return ftCurrency;
    case varDate:
      return ftDateTime;
    case varBoolean:
      return ftBoolean;
    case varString:
      return ftString;
    case varOleStr:
    case varUString:
      return ftWideString;
    default:
      return ftUnknown;
  }
}

// Besides ASCII letters, digits and _ $ # @, any byte at or above 0x80 counts, so the bytes of a
// multi-byte UTF-8 character never end a name.
bool IsNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '#' || c == '@' || c >= 0x80;
}

}  // namespace

// Only the value is dropped; DataType and Bound keep what they had.
void TParam::Clear() { FValue = Variant(); }

void TParam::SetValue(const Variant& value) {
  // Only the first value types the parameter: an integer variant gives ftInteger, and a later
  // string variant leaves it ftInteger.
  if (DataType == ftUnknown) DataType = TypeOfVariant(value.VarType());
  FValue = value;
  Bound = true;
}

// Shared by every SetAs setter, so each types an untyped parameter, replaces the value and sets
// Bound.
void TParam::Set(TFieldType type, const Variant& value) {
  if (DataType == ftUnknown) DataType = type;
  FValue = value;
  Bound = true;
}

void TParam::SetAsString(const std::string& value) { Set(ftString, Variant::FromString(value)); }
void TParam::SetAsWideString(const std::u16string& value) {
  Set(ftWideString, Variant::FromUString(value));
}
void TParam::SetAsMemo(const std::string& value) { Set(ftMemo, Variant::FromString(value)); }
void TParam::SetAsBlob(const std::string& bytes) { Set(ftBlob, Variant::FromString(bytes)); }
void TParam::SetAsInteger(int32_t value) { Set(ftInteger, Variant::FromInteger(value)); }
void TParam::SetAsSmallint(int16_t value) { Set(ftSmallint, Variant::FromSmallint(value)); }
void TParam::SetAsLargeInt(int64_t value) { Set(ftLargeint, Variant::FromInt64(value)); }
void TParam::SetAsFloat(double value) { Set(ftFloat, Variant::FromDouble(value)); }
void TParam::SetAsCurrency(double value) { Set(ftCurrency, Variant::FromCurrency(value)); }
void TParam::SetAsBoolean(bool value) { Set(ftBoolean, Variant::FromBoolean(value)); }
// DateOf drops the time of day before storing, and TimeOf in SetAsTime keeps only the time of day.
void TParam::SetAsDate(TDateTime value) { Set(ftDate, Variant::FromDate(DateOf(value))); }
void TParam::SetAsTime(TDateTime value) { Set(ftTime, Variant::FromDate(TimeOf(value))); }
void TParam::SetAsDateTime(TDateTime value) { Set(ftDateTime, Variant::FromDate(value)); }

std::string TParam::AsString() const { return IsNull() ? std::string() : FValue.AsString(); }
std::u16string TParam::AsWideString() const {
  return IsNull() ? std::u16string() : FValue.AsUString();
}
int32_t TParam::AsInteger() const {
  if (IsNull()) return 0;
  // Read as int64 first, so a stored 3000000000 raises EConvertError instead of wrapping to a
  // negative int32.
  int64_t v = FValue.AsInt64();
  if (v < INT32_MIN || v > INT32_MAX) {
    throw EConvertError(Format("'%s' is not a valid integer value", {IntToStr(v)}));
  }
  return static_cast<int32_t>(v);
}
int64_t TParam::AsLargeInt() const { return IsNull() ? 0 : FValue.AsInt64(); }
double TParam::AsFloat() const { return IsNull() ? 0.0 : FValue.AsDouble(); }
// A null value answers false without calling the Variant conversion.
bool TParam::AsBoolean() const { return !IsNull() && FValue.AsBoolean(); }

void TParam::AssignField(const TField* field) {
  Name = field->FieldName();
  AssignFieldValue(field, field->AsVariant());
}

void TParam::AssignFieldValue(const TField* field, const Variant& value) {
  // Unlike the setters, this overwrites DataType even when the parameter is already typed, and it
  // leaves Name alone.
  DataType = field->DataType();
  FValue = value;
  Bound = true;
}

TParam* TParams::CreateParam(TFieldType data_type, const std::string& name, TParamType param_type) {
  // No duplicate check is made; with two equal names, lookups return the earlier one.
  FItems.push_back(std::make_unique<TParam>(name, data_type, param_type));
  return FItems.back().get();
}

TParam* TParams::Items(int index) const {
  if (index < 0 || index >= Count()) DatabaseError(data_texts::kFieldIndexError);
  return FItems[static_cast<size_t>(index)].get();
}

int TParams::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    // Linear scan that compares names ignoring case; the lowest index wins.
    if (SameText(FItems[i]->Name, name)) return static_cast<int>(i);
  }
  return -1;
}

TParam* TParams::FindParam(std::string_view name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].get();
}

TParam* TParams::ParamByName(std::string_view name) const {
  TParam* p = FindParam(name);
  if (p == nullptr) DatabaseErrorFmt(data_texts::kParamNotFound, {name});
  return p;
}

void TParams::Assign(const TParams& source) {
  // Without this guard, clearing FItems would destroy the very parameters about to be copied.
  if (&source == this) return;
  FItems.clear();
  // Each parameter is copied into a new TParam, so the two lists never share objects.
  for (const auto& p : source.FItems) FItems.push_back(std::make_unique<TParam>(*p));
}

void TParams::AssignValues(const TParams& source) {
  for (const auto& p : FItems) {
    TParam* from = source.FindParam(p->Name);
    // The whole TParam is copied, Name included, so a match found ignoring case takes the source's
    // spelling. The pointer test skips a parameter matched against itself when source is this
    // list.
    if (from != nullptr && from != p.get()) *p = *from;
  }
}

bool TParams::IsEqual(const TParams& other) const {
  if (Count() != other.Count()) return false;
  for (size_t i = 0; i < FItems.size(); ++i) {
    const TParam& a = *FItems[i];
    const TParam& b = *other.FItems[i];
    // Comparison goes by position, and names compare case-sensitively here, unlike FindParam.
    if (a.Name != b.Name || a.DataType != b.DataType || a.ParamType != b.ParamType ||
        a.Bound != b.Bound || !(a.Value() == b.Value())) {
      return false;
    }
  }
  return true;
}

std::string TParams::ParseSQL(std::string_view sql, bool do_create) {
  // Rebuilding starts from an empty list, so earlier values and types are lost.
  if (do_create) Clear();
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      // Quoted text goes through untouched (a doubled quote stays inside).
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == c) {
          // A doubled quote is an escaped quote, so 'it''s' stays one span.
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // An unterminated quote copies the rest of the text unchanged.
      const size_t end = j < n ? j + 1 : n;
      out.append(sql.substr(i, end - i));
      i = end;
      continue;
    }
    if (c != ':') {
      out.push_back(c);
      ++i;
      continue;
    }
    // "::" gives one colon: "a::int" becomes "a:int".
    if (i + 1 < n && sql[i + 1] == ':') {
      out.push_back(':');
      i += 2;
      continue;
    }
    std::string name;
    size_t next = i + 1;
    if (next < n && (sql[next] == '\'' || sql[next] == '"' || sql[next] == '[')) {
      const char close = sql[next] == '[' ? ']' : sql[next];
      size_t j = next + 1;
      while (j < n && sql[j] != close) ++j;
      // The colon and everything after it are copied as they are, and parsing ends.
      if (j >= n) {  // unterminated: not a marker
        out.append(sql.substr(i));
        break;
      }
      name.assign(sql.substr(next + 1, j - next - 1));
      next = j + 1;
    } else {
      size_t j = next;
      while (j < n && IsNameChar(static_cast<unsigned char>(sql[j]))) ++j;
      name.assign(sql.substr(next, j - next));
      next = j;
    }
    // A colon followed by no name stays literal: "a := b" is unchanged. For ":''" the colon is
    // kept, and the next pass copies '' as quoted text.
    if (name.empty()) {
      out.push_back(':');
      ++i;
      continue;
    }
    // A repeated name makes one parameter but still becomes a "?" at each place. Without
    // do_create, markers are replaced and the list is left as it is.
    if (do_create && FindParam(name) == nullptr) CreateParam(ftUnknown, name, ptInput);
    out.push_back('?');
    i = next;
  }
  return out;
}

}  // namespace veltra
