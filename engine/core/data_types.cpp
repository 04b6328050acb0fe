// The SQL type table, type classes, sizes and the rules that combine two base types.
#include "engine/core/data_types.h"

#include "engine/core/zdb_exception.h"
#include "platform/text/collation.h"
#include "platform/text/number_text.h"

namespace veltra {

// Each row ties an SQL name to a declared type, a storage type and a dataset field type. Every
// lookup below takes the first matching row, so row order decides the answer for any key that
// appears more than once. The second "FLOAT" row is reached only by its field type ftBCD, and the
// later "BLOB" rows only by their field types.
const std::array<TSQLFieldType, 62> SQLFieldTypes = {{
    {"CHAR", aftChar, bftChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, ftFixedChar},
    {"STRING", aftString, bftVarchar, ftString},
    {"VARCHAR", aftString, bftVarchar, ftString},
    {"VARCHAR2", aftString, bftVarchar, ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"WIDESTRING", aftWideString, bftWideVarchar, ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, ftWideString},
    {"SMALLINT", aftSmallint, bftSignedInt16, ftSmallint},
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, ftSmallint},
    {"SHORTINT", aftShortint, bftSignedInt8, ftSmallint},
    {"SIGNEDINT8", aftShortint, bftSignedInt8, ftSmallint},
    {"INTEGER", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, ftInteger},
    {"LARGEINT", aftLargeint, bftSignedInt64, ftLargeint},
    {"INT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"WORD", aftWord, bftUnsignedInt16, ftWord},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, ftWord},
    {"BYTE", aftByte, bftUnsignedInt8, ftWord},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, ftWord},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"AUTOINC", aftAutoInc, bftSignedInt32, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc},
    {"FLOAT", aftDouble, bftDouble, ftFloat},
    {"FLOAT", aftDouble, bftDouble, ftBCD},
    {"SINGLE", aftSingle, bftSingle, ftFloat},
    {"DOUBLE", aftDouble, bftDouble, ftFloat},
    {"EXTENDED", aftExtended, bftExtended, ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, ftBoolean},
    {"BOOL", aftBoolean, bftLogical, ftBoolean},
    {"BIT", aftBoolean, bftLogical, ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, ftCurrency},
    {"DATE", aftDate, bftDate, ftDate},
    {"TIME", aftTime, bftTime, ftTime},
    {"DATETIME", aftDateTime, bftDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, ftTimeStamp},
    {"BYTES", aftBytes, bftBytes, ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, ftVarBytes},
    {"BLOB", aftBlob, bftBlob, ftBlob},
    {"BLOB", aftBlob, bftBlob, ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, ftDBaseOle},
    {"BLOB", aftBlob, bftBlob, ftOraBlob},
    {"BLOB", aftBlob, bftBlob, ftOraClob},
    {"GRAPHIC", aftGraphic, bftBlob, ftGraphic},
    {"MEMO", aftMemo, bftClob, ftMemo},
    {"CLOB", aftMemo, bftClob, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideClob, ftWideMemo},
    {"WIDECLOB", aftWideMemo, bftWideClob, ftWideMemo},
    {"GUID", aftGuid, bftChar, ftGuid},
}};

namespace {

// Linear scan in table order that returns the first row satisfying `pred`, or nullptr when none
// does; all conversions below are built on it.
template <typename Pred>
const TSQLFieldType* FindRow(Pred pred) {
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (pred(row)) return &row;
  return nullptr;
}

}  // namespace

TZDBBaseFieldType AdvancedToBaseFieldType(TZDBAdvancedFieldType type) {
  auto row = FindRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == type; });
  return row ? row->BaseFieldType : bftUnknown;
}

// Several rows share a storage type, so the first one wins: bftSignedInt32 gives aftInteger
// (INTEGER precedes SIGNEDINT32 and AUTOINC), bftBlob gives aftBlob and bftDateTime gives
// aftDateTime.
TZDBAdvancedFieldType BaseToAdvancedFieldType(TZDBBaseFieldType type) {
  auto row = FindRow([&](const TSQLFieldType& r) { return r.BaseFieldType == type; });
  return row ? row->AdvancedFieldType : aftUnknown;
}

// Unlike the other conversions, a miss raises instead of answering an unknown value. ftBCD finds
// the second "FLOAT" row and gives aftDouble; ftAutoInc finds AUTOINC first.
TZDBAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType type) {
  auto row = FindRow([&](const TSQLFieldType& r) { return r.FieldType == type; });
  if (!row)
    throw EZDBException(30289, "Unknown DataType: '%s'", {IntToStr(static_cast<int>(type))});
  return row->AdvancedFieldType;
}

TFieldType AdvancedFieldTypeToFieldType(TZDBAdvancedFieldType type) {
  auto row = FindRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == type; });
  return row ? row->FieldType : ftUnknown;
}

// The first row's name is answered, so aftDouble gives "FLOAT", not "DOUBLE".
std::string AdvancedFieldTypeName(TZDBAdvancedFieldType type) {
  auto row = FindRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == type; });
  return row ? std::string(row->SqlName) : "Unknown";
}

std::string BaseFieldTypeName(TZDBBaseFieldType type) {
  auto row = FindRow([&](const TSQLFieldType& r) { return r.BaseFieldType == type; });
  return row ? std::string(row->SqlName) : "Unknown";
}

// Table names are all upper case, so upper-casing the input makes the match case-insensitive:
// "float" gives aftDouble through the first FLOAT row.
TZDBAdvancedFieldType SqlNameToAdvancedFieldType(std::string_view name) {
  std::string upper = UpperCase(name);
  auto row = FindRow([&](const TSQLFieldType& r) { return r.SqlName == upper; });
  return row ? row->AdvancedFieldType : aftUnknown;
}

// String and byte sizes add one byte for the terminator, and wide strings double that. A length of
// 10 gives 11 bytes for bftChar and 22 for bftWideVarchar. Other types ignore `length`.
int32_t BaseFieldTypeDataSize(TZDBBaseFieldType type, int32_t length) {
  switch (type) {
    case bftChar:
    case bftVarchar:
    case bftBytes:
    case bftVarBytes:
      return length + 1;
    case bftWideChar:
    case bftWideVarchar:
      return (length + 1) * 2;
    case bftSignedInt8:
    case bftUnsignedInt8:
      return 1;
    case bftSignedInt16:
    case bftUnsignedInt16:
    case bftLogical:
      return 2;
    case bftSignedInt32:
    case bftUnsignedInt32:
    case bftSingle:
    case bftDate:
    case bftTime:
      return 4;
    case bftSignedInt64:
    case bftDouble:
    case bftDateTime:
    case bftCurrency:
      return 8;
    case bftExtended:
    case bftBlob:
    case bftClob:
    case bftWideClob:
      return 10;
    default:
      // No table row has bftBFile, so its message shows 'Unknown' rather than a type name.
      throw EZDBException(30050, "Unknown DataType: '%s'", {BaseFieldTypeName(type)});
  }
}

bool IsBaseIntegerType(TZDBBaseFieldType t) { return t >= bftSignedInt8 && t <= bftUnsignedInt32; }
bool IsBaseFloatType(TZDBBaseFieldType t) { return t >= bftSingle && t <= bftExtended; }
// These range tests depend on the enum ordinals. Numeric covers bftSignedInt8 through bftExtended
// (5..14) plus bftCurrency (22), which sits outside that run.
bool IsBaseNumericType(TZDBBaseFieldType t) {
  return (t >= bftSignedInt8 && t <= bftExtended) || t == bftCurrency;
}
bool IsBaseDateTimeType(TZDBBaseFieldType t) { return t >= bftDate && t <= bftDateTime; }

bool IsAdvancedStringType(TZDBAdvancedFieldType t) {
  return (t >= aftChar && t <= aftWideString) || t == aftGuid;
}
bool IsAdvancedWideStringType(TZDBAdvancedFieldType t) {
  return t == aftWideChar || t == aftWideString;
}
bool IsAdvancedAutoIncType(TZDBAdvancedFieldType t) {
  return t >= aftAutoInc && t <= aftAutoIncCardinal;
}
bool IsAdvancedBytesType(TZDBAdvancedFieldType t) { return t == aftBytes || t == aftVarBytes; }
bool IsAdvancedBlobType(TZDBAdvancedFieldType t) { return t >= aftBlob && t <= aftWideMemo; }
bool IsAdvancedTextLikeType(TZDBAdvancedFieldType t) {
  return (t >= aftChar && t <= aftWideString) || t == aftBytes || t == aftVarBytes;
}
// The range aftChar..aftTimeStamp also takes in every auto-increment type, and the memo types are
// added singly, so aftBlob and aftGraphic are not castable.
bool IsAdvancedCastableType(TZDBAdvancedFieldType t) {
  return (t >= aftChar && t <= aftTimeStamp) || t == aftMemo || t == aftFormattedMemo ||
         t == aftWideMemo;
}

namespace {

using B = TZDBBaseFieldType;
bool IsSigned(B t) { return t >= bftSignedInt8 && t <= bftSignedInt64; }
bool IsUnsigned(B t) { return t >= bftUnsignedInt8 && t <= bftUnsignedInt32; }
// bftClob and bftWideClob are not in this set, so text types still combine with text BLOB
// contents, for example bftChar with bftClob gives bftChar.
bool IsNoCombine(B t) {  // unknown, binary BLOB, bytes and above
  return t == bftUnknown || t == bftBlob || t >= bftBytes;
}

}  // namespace

// The result is chosen by the left type first and the right type second, so the rules are not
// symmetric. bftSignedInt8 with bftUnsignedInt16 gives bftUnsignedInt16. bftUnsignedInt16 with
// bftSignedInt8 gives bftSignedInt32. Anything that no case names falls to bftUnknown.
TZDBBaseFieldType CommonBaseFieldType(TZDBBaseFieldType l, TZDBBaseFieldType r, bool date_wins) {
  const bool r_str = IsBaseStringType(r), r_int = IsBaseIntegerType(r), r_flt = IsBaseFloatType(r),
             r_dt = IsBaseDateTimeType(r);
  // Used only when a text type on the left meets a date or time type on the right. It answers the
  // right-hand date type when date_wins is set, else the text type passed in.
  auto date_or = [&](B keep) { return date_wins ? r : keep; };
  switch (l) {
    case bftChar:
      if (r == bftWideChar || r == bftWideClob) return bftWideChar;
      if (r == bftVarchar || r == bftWideVarchar) return r;
      if (r_dt) return date_or(bftChar);
      if (IsNoCombine(r)) return bftUnknown;
      return bftChar;
    case bftWideChar:
      if (r == bftWideVarchar) return bftWideVarchar;
      if (r_dt) return date_or(bftWideChar);
      if (IsNoCombine(r)) return bftUnknown;
      return bftWideChar;
    case bftVarchar:
      if (r == bftWideChar) return bftWideChar;
      if (r == bftWideVarchar || r == bftWideClob) return bftWideVarchar;
      if (r_dt) return date_or(bftVarchar);
      if (IsNoCombine(r)) return bftUnknown;
      return bftVarchar;
    case bftWideVarchar:
      if (r_dt) return date_or(bftWideVarchar);
      if (r_str || r_int || r_flt || r == bftClob || r == bftWideClob || r == bftLogical ||
          r == bftCurrency)
        return bftWideVarchar;
      return bftUnknown;
    case bftSignedInt8:
    case bftSignedInt16:
      if (r_str) return r;
      // A narrower or equal signed type or a boolean keeps the left type, so bftSignedInt16 with
      // bftSignedInt8 stays bftSignedInt16.
      if (r == bftSignedInt8 || r == bftLogical) return l;
      // An unsigned 8-bit value (0..255) does not fit in 8 signed bits, so bftSignedInt8 with
      // bftUnsignedInt8 widens to bftSignedInt16.
      if (r == bftSignedInt16 || r == bftUnsignedInt8) return bftSignedInt16;
      if (r == bftSignedInt32 || r == bftSignedInt64 || r == bftUnsignedInt16 ||
          r == bftUnsignedInt32 || r_flt || r_dt || r == bftCurrency)
        return r;
      return bftUnknown;
    case bftSignedInt32:
      if (r_str) return r;
      // Unsigned 32-bit values exceed the signed 32-bit range, so both this pair and the 64-bit
      // pair go to bftSignedInt64.
      if (r == bftSignedInt64 || r == bftUnsignedInt32) return bftSignedInt64;
      if (r_flt || r_dt || r == bftCurrency) return r;
      // What remains here is the narrower integers and bftLogical, which all fit in
      // bftSignedInt32.
      if (IsNoCombine(r) || IsBaseBlobType(r)) return bftUnknown;
      return bftSignedInt32;
    case bftSignedInt64:
      if (r_str) return r;
      if (r_int || r == bftLogical) return bftSignedInt64;
      if (r_flt || r_dt || r == bftCurrency) return r;
      return bftUnknown;
    case bftUnsignedInt8:
      if (r_str) return r;
      if (r == bftSignedInt8 || r == bftSignedInt16) return bftSignedInt16;
      if (r == bftUnsignedInt8 || r == bftLogical) return bftUnsignedInt8;
      if (r_int || r_flt || r_dt || r == bftCurrency) return r;
      return bftUnknown;
    case bftUnsignedInt16:
      if (r_str) return r;
      // A signed type up to 32 bits meeting an unsigned 16-bit value needs bftSignedInt32, because
      // 65535 exceeds the signed 16-bit range.
      if (r >= bftSignedInt8 && r <= bftSignedInt32) return bftSignedInt32;
      if (r == bftSignedInt64) return r;
      if (r == bftUnsignedInt8 || r == bftUnsignedInt16 || r == bftLogical) return bftUnsignedInt16;
      if (r == bftUnsignedInt32 || r_flt || r_dt || r == bftCurrency) return r;
      return bftUnknown;
    case bftUnsignedInt32:
      if (r_str) return r;
      // No signed type of 32 bits or fewer holds every unsigned 32-bit value, so any signed
      // partner moves both to bftSignedInt64.
      if (IsSigned(r)) return bftSignedInt64;
      if (IsUnsigned(r) || r == bftLogical) return bftUnsignedInt32;
      if (r_flt || r_dt || r == bftCurrency) return r;
      return bftUnknown;
    case bftSingle:
      if (r_str) return r;
      if (r_int || r == bftSingle || r == bftLogical) return bftSingle;
      if (r == bftDouble || r == bftExtended || r_dt || r == bftCurrency) return r;
      return bftUnknown;
    case bftDouble:
      if (r_str) return r;
      if (r_int || r == bftSingle || r == bftDouble || r == bftLogical) return bftDouble;
      if (r == bftExtended || r_dt || r == bftCurrency) return r;
      return bftUnknown;
    case bftExtended:
      if (r_str) return r;
      if (r_int || r_flt || r == bftLogical) return bftExtended;
      if (r_dt || r == bftCurrency) return r;
      return bftUnknown;
    case bftDate:
    case bftTime:
      // Text meeting a date keeps the date when date_wins is set, else takes the text type. The
      // same date type on both sides stays as it is.
      if (r_str) return date_wins ? l : r;
      if (r_int || r_flt || r == l) return l;
      // Reached only when the right side is the other of date and time, or bftDateTime, so bftDate
      // with bftTime gives bftDateTime.
      if (r_dt) return bftDateTime;
      return bftUnknown;
    case bftDateTime:
      if (r_str) return date_wins ? l : r;
      if (r_int || r_flt || r_dt) return bftDateTime;
      return bftUnknown;
    case bftClob:
      // Two 8-bit text BLOB values combine as bftChar, and a wide partner makes the result wide.
      if (r == bftChar || r == bftClob) return bftChar;
      if (r == bftWideChar || r == bftWideClob) return bftWideChar;
      if (r == bftVarchar || r == bftWideVarchar) return r;
      return bftUnknown;
    case bftWideClob:
      if (r == bftChar || r == bftWideChar || r == bftClob || r == bftWideClob) return bftWideChar;
      if (r == bftVarchar || r == bftWideVarchar) return bftWideVarchar;
      return bftUnknown;
    case bftLogical:
      // A boolean yields to any string or numeric partner except bftCurrency, which gives
      // bftUnknown.
      if (r_str || r_int || r_flt) return r;
      if (r == bftLogical) return bftLogical;
      return bftUnknown;
    case bftCurrency:
      if (r_str) return r;
      // Integers fold into bftCurrency, but a float partner wins, so bftCurrency with bftDouble
      // gives bftDouble.
      if (r_int || r == bftCurrency) return bftCurrency;
      if (r_flt) return r;
      return bftUnknown;
    default:
      return bftUnknown;
  }
}

// A declared type survives when its storage type is the result. aftAutoInc with aftSmallint
// combines bftSignedInt32 and bftSignedInt16 into bftSignedInt32, so aftAutoInc is answered.
// aftByte with aftShortint gives bftSignedInt16, which neither has, so the first bftSignedInt16
// row answers aftSmallint.
TZDBAdvancedFieldType CommonAdvancedFieldType(TZDBAdvancedFieldType a, TZDBAdvancedFieldType b,
                                              bool date_wins) {
  TZDBBaseFieldType common =
      CommonBaseFieldType(AdvancedToBaseFieldType(a), AdvancedToBaseFieldType(b), date_wins);
  if (AdvancedToBaseFieldType(a) == common) return a;
  if (AdvancedToBaseFieldType(b) == common) return b;
  return BaseToAdvancedFieldType(common);
}

}  // namespace veltra
