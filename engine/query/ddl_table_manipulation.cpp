/*
 * Holds the parsing shared by the table DDL statements and turns what is parsed into field and
 * index definitions. ParseTableRef reads the target and ParseColumnList reads a parenthesised
 * list. In that list each item is an index clause stored in Indexes or a column stored in
 * SQLFieldDefs, read as name, type, autoinc options and attributes. Every parser leaves Token on
 * the first token after what it read, and the next parser starts from there. ApplyTo writes only
 * the flagged attributes of a column into a field definition. FillIndexDefs replaces a table's
 * index definitions with the parsed ones and makes up names for unnamed indexes.
 */
#include "engine/query/ddl_table_manipulation.h"

#include <limits>

#include "engine/core/zdb_exception.h"
#include "engine/sql/expression.h"
#include "platform/data/index_defs.h"
#include "platform/text/collation.h"
#include "platform/text/number_text.h"

namespace veltra {

namespace {

constexpr const char* kFieldNameExpected =
    "Field name expected, but '%s' found at line %d, column %d";
constexpr const char* kTokenExpectedAt =
    "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char* kOpenExpected = "'(' symbol expected, but '%s' found at line %d, column %d";
constexpr const char* kCloseOrComma =
    "')' or ',' symbol expected, but '%s' found at line %d, column %d";
constexpr const char* kIntegerExpected = "Integer expected, but '%s' found at line %d, column %d";
constexpr const char* kUnexpectedToken = "Unexpected token '%s' found at line %d, column %d";

const TTokenTypes kNameKinds{tktString, tktQuotedString, tktBracketedString, tktReservedWord,
                             tktParameter};

bool IsAutoincType(TZDBAdvancedFieldType t) { return IsAdvancedAutoIncType(t); }

// The words a DEFAULT keeps as they are: the record gets their value when it is created.
bool IsDateDefaultWord(const std::string& Text) {
  // These words stay as text so that the value is taken when each record is created, not when the
  // table is defined.
  for (const char* w : {"NOW", "CURRENT_TIMESTAMP", "CURRENT_TIME", "CURRENT_DATE", "SYSDATE"})
    if (SameText(Text, w)) return true;
  return false;
}

// Joins only the names Keep accepts and puts the separator only between kept names. For [a desc,
// b, c desc] with the descending filter this gives "a;c", and an empty string when none is kept.
std::string Join(const std::vector<TSQLIndexField>& Fields, char Separator,
                 bool (*Keep)(const TSQLIndexField&)) {
  std::string out;
  for (const TSQLIndexField& f : Fields) {
    if (!Keep(f)) continue;
    if (!out.empty()) out += Separator;
    out += f.FieldName;
  }
  return out;
}

}  // namespace

std::string SQLInnerMessage(const std::exception& Error) { return Error.what(); }

// Each attribute is copied only when its new flag is set; every other attribute keeps the value
// Def already had.
void TSQLFieldDef::ApplyTo(TZDBAdvFieldDef& Def) const {
  Def.Name = FieldName;
  if (newFieldType) Def.DataType = FieldType;
  // A type given without a length also sets Size, to the 0 ParseFieldType stores, so an unsized
  // type clears an older size.
  if (newLength || newFieldType) Def.Size = Length;
  if (newRequired) Def.Required = Required;
  if (newDefaultValue) Def.DefaultValue().Assign(DefaultValue, true);
  if (newMinValue) Def.MinValue().Assign(MinValue, true);
  if (newMaxValue) Def.MaxValue().Assign(MaxValue, true);
  if (newAutoincIncrement) Def.AutoincIncrement = AutoincIncrement;
  // The parsed INITIALVALUE or STARTVALUE becomes the field's initial autoinc value.
  if (newAutoincLastValue) Def.AutoincInitialValue = AutoincLastValue;
  if (newAutoincMinValue) Def.AutoincMinValue = AutoincMinValue;
  if (newAutoincMaxValue) Def.AutoincMaxValue = AutoincMaxValue;
  if (newAutoincCycled) Def.AutoincCycled = AutoincCycled;
  if (newBlobBlockSize) Def.BLOBBlockSize = BlobBlockSize;
  if (newBlobCompressionMode) Def.BLOBCompressionMode = BlobCompressionMode;
  if (newBlobCompressionAlgorithm) Def.BLOBCompressionAlgorithm = BlobCompressionAlgorithm;
}

std::string TSQLIndexDef::Fields(char Separator) const {
  return Join(IndexFields, Separator, [](const TSQLIndexField&) { return true; });
}
std::string TSQLIndexDef::DescFields(char Separator) const {
  return Join(IndexFields, Separator, [](const TSQLIndexField& f) { return f.Descending; });
}
std::string TSQLIndexDef::CaseInsFields(char Separator) const {
  return Join(IndexFields, Separator, [](const TSQLIndexField& f) { return f.CaseInsensitive; });
}

TZDBDDLTableManipulation::TZDBDDLTableManipulation(TZDBLexer& Lexer, TZDBSQLQueryContext& Query)
    : TZDBSQLCommand(Lexer, Query) {}

// The codes are passed in the order table name, password, end of text. The closing CurrentToken
// call keeps Token on the token after the reference, which callers such as CREATE INDEX check
// next.
void TZDBDDLTableManipulation::ParseTableRef(int32_t TableNameCode, int32_t PasswordCode,
                                             int32_t EndCode) {
  Ref = ParseSQLTableRef(*LLex, {TableNameCode, PasswordCode, EndCode}, false);
  IntoMemory = Ref.IntoMemory;
  CurrentToken();
}

// Expects the current '(' and reads items up to ')'. Reserved words are accepted as item starts,
// so PRIMARY, UNIQUE, INDEX and IF reach ParseColumn. An empty "()" fails with 30227 because ')'
// is no name. On return Token is past ')'.
void TZDBDDLTableManipulation::ParseColumnList() {
  ExpectCurrent({tktLeftParenthesis}, 30226, kOpenExpected);
  for (;;) {
    NextTokenExpect(kNameKinds, 30227, kFieldNameExpected);
    ParseColumn();
    // ParseColumn leaves the token on the separator, which must be ',' or ')'.
    ExpectCurrent({tktComma, tktRightParenthesis}, 30229, kCloseOrComma);
    if (Token.TokenType == tktRightParenthesis) break;
  }
  NextToken();
}

// Three item forms: PRIMARY [KEY] [name] (fields); [UNIQUE] INDEX [name] (fields); [IF NOT EXISTS]
// name type attributes.
void TZDBDDLTableManipulation::ParseColumn() {
  if (IsCurrentWord(rwPRIMARY)) {
    TSQLIndexDef index;
    index.Primary = true;
    index.Unique = true;
    NextTokenExpect(kNameKinds + TTokenTypes{tktLeftParenthesis}, 30269,
                    "index name expected, but '%s' found at line %d, column %d");
    // KEY is optional. What follows is either an index name or the '(' of an unnamed index;
    // "PRIMARY KEY (id)" has no name.
    if (IsCurrentWord(rwKEY))
      NextTokenExpect(kNameKinds + TTokenTypes{tktLeftParenthesis}, 30269,
                      "index name expected, but '%s' found at line %d, column %d");
    if (Token.TokenType != tktLeftParenthesis) {
      index.IndexName = NameFromToken(Token);
      NextTokenExpect({tktLeftParenthesis}, 30273, kOpenExpected);
    }
    ParseIndexFields(index);
    Indexes.push_back(std::move(index));
    return;
  }
  if (IsCurrentWord(rwUNIQUE) || IsCurrentWord(rwINDEX)) {
    {
      TSQLIndexDef index;
      if (IsCurrentWord(rwUNIQUE)) {
        index.Unique = true;
        NextToken();
        if (!IsCurrentWord(rwINDEX)) {
          if (Token.TokenType == tktNone) NextTokenExpect({tktReservedWord}, 30267, "");
          RaiseExpected(30267, kTokenExpectedAt, "INDEX");
        }
      }
      // Plain INDEX and UNIQUE INDEX both reach this point standing on INDEX.
      NextTokenExpect(kNameKinds + TTokenTypes{tktLeftParenthesis}, 30269,
                      "index name expected, but '%s' found at line %d, column %d");
      if (Token.TokenType != tktLeftParenthesis) {
        index.IndexName = NameFromToken(Token);
        NextTokenExpect({tktLeftParenthesis}, 30273, kOpenExpected);
      }
      ParseIndexFields(index);
      Indexes.push_back(std::move(index));
      return;
    }
  }
  // A column item. IF NOT EXISTS is only recorded in the definition here; the caller decides what
  // it means.
  auto def = std::make_unique<TSQLFieldDef>();
  if (IsCurrentWord(rwIF)) {
    NextToken();
    if (!IsCurrentWord(rwNOT)) RaiseExpected(30488, kTokenExpectedAt, "NOT");
    NextToken();
    if (!IsCurrentWord(rwEXISTS)) RaiseExpected(30489, kTokenExpectedAt, "EXISTS");
    def->CreateIfNotExists = true;
    NextTokenExpect(kNameKinds, 30227, kFieldNameExpected);
  }
  def->FieldName = NameFromToken(Token);
  // Quoted strings are not accepted as type names.
  NextTokenExpect({tktString, tktBracketedString, tktReservedWord}, 30228,
                  "Field type expected, but '%s' found at line %d, column %d");
  ParseFieldType(*def);
  ParseAttributes(*def);
  SQLFieldDefs.push_back(std::move(def));
}

void TZDBDDLTableManipulation::ParseFieldType(TSQLFieldDef& Def) {
  const TZDBAdvancedFieldType type = SqlNameToAdvancedFieldType(Token.Text);
  if (type == aftUnknown)
    throw EZDBException(30232, "Unknown field type '%s' at line %d, column %d",
                        {Token.Text, Token.LineNum, Token.ColumnNum});
  Def.FieldType = type;
  Def.newFieldType = true;
  Def.Length = 0;
  // String types other than GUID, and byte types, need a length: VARCHAR(20) gives Length 20. A
  // length of 0, below 0 or above 2147483647 raises 30235. All other types keep Length 0 and
  // newLength unset.
  const bool sized = (IsAdvancedStringType(type) && type != aftGuid) || IsAdvancedBytesType(type);
  if (sized) {
    NextTokenExpect({tktLeftParenthesis}, 30233, kOpenExpected);
    NextTokenExpect({tktInt}, 30235,
                    "Decimal constant expected, but '%s' found at line %d, column %d");
    int64_t length = -1;
    if (!TryStrToInt64(Token.Text, length) || length <= 0 ||
        length > std::numeric_limits<int32_t>::max())
      RaiseAtToken(30235, "Decimal constant expected, but '%s' found at line %d, column %d");
    Def.Length = static_cast<int32_t>(length);
    Def.newLength = true;
    NextTokenExpect({tktRightParenthesis}, 30236, kCloseOrComma);
  }
  NextToken();
  // Only autoinc types take a '(' option list straight after the type; for every other type the
  // '(' is left to the attributes and refused there.
  if (IsAutoincType(type) && Token.TokenType == tktLeftParenthesis) ParseAutoincOptions(Def);
}

// Entered on '(' and reads items up to ')'. Commas are skipped, so empty items such as
// "(,INCREMENT 2,)" are accepted. Returns with Token after ')'.
void TZDBDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& Def) {
  const bool plain_autoinc = Def.FieldType == aftAutoInc;
  for (;;) {
    TToken last = Token;
    if (!NextToken())
      throw EZDBException(30290, "Unexpected end of SQL command found at line %d, column %d",
                          {last.LineNum, last.ColumnNum});
    if (Token.TokenType == tktRightParenthesis) break;
    if (Token.TokenType == tktComma) continue;
    const std::string word = Token.Text;
    if (IsCurrentWord(rwINCREMENT)) {
      Def.AutoincIncrement = NextInteger(30292);
      Def.newAutoincIncrement = true;
    } else if (IsCurrentWord(rwMAXVALUE)) {
      Def.AutoincMaxValue = NextInteger(30292);
      Def.newAutoincMaxValue = true;
    } else if (IsCurrentWord(rwMINVALUE)) {
      Def.AutoincMinValue = NextInteger(30292);
      Def.newAutoincMinValue = true;
    } else if (IsCurrentWord(rwINITIALVALUE) || IsCurrentWord(rwSTARTVALUE)) {
      // Start values report 30291 when the number is bad; the other numeric options report 30292.
      Def.AutoincLastValue = NextInteger(30291);
      Def.newAutoincLastValue = true;
    } else if (IsCurrentWord(rwCYCLED) || IsCurrentWord(rwNOCYCLED)) {
      Def.AutoincCycled = IsCurrentWord(rwCYCLED);
      Def.newAutoincCycled = true;
    } else if (IsCurrentWord(rwNOMAXVALUE)) {
      Def.AutoincMaxValue = std::numeric_limits<int64_t>::max();
      Def.newAutoincMaxValue = true;
    } else if (IsCurrentWord(rwNOMINVALUE)) {
      // NOMINVALUE sets 0, while NOMAXVALUE sets the int64 maximum.
      Def.AutoincMinValue = 0;
      Def.newAutoincMinValue = true;
    } else if (Token.TokenType == tktString || Token.TokenType == tktReservedWord) {
      const TZDBAdvancedFieldType t = SqlNameToAdvancedFieldType(word);
      if (t == aftUnknown) RaiseAtToken(plain_autoinc ? 30294 : 30293, kUnexpectedToken);
      if (!plain_autoinc) RaiseAtToken(30293, kUnexpectedToken);
      TZDBAdvancedFieldType variant = aftUnknown;
      switch (t) {
        case aftShortint:
          variant = aftAutoIncShortint;
          break;
        case aftSmallint:
          variant = aftAutoIncSmallint;
          break;
        case aftInteger:
          variant = aftAutoInc;
          break;
        case aftLargeint:
          variant = aftAutoIncLargeint;
          break;
        case aftByte:
          variant = aftAutoIncByte;
          break;
        case aftWord:
          variant = aftAutoIncWord;
          break;
        case aftCardinal:
          variant = aftAutoIncCardinal;
          break;
        default:
          throw EZDBException(30295,
                              "Unsupported Autoinc DataType (%s) found at line %d, column %d",
                              {word, Token.LineNum, Token.ColumnNum});
      }
      Def.FieldType = variant;
    } else {
      RaiseAtToken(30294, kUnexpectedToken);
    }
  }
  NextToken();
}

// Reads the next token as an integer; a separate "-" token before it negates it, so "- 5" gives
// -5. Token is left on the number, so callers move on themselves.
int64_t TZDBDDLTableManipulation::NextInteger(int32_t Code) {
  TToken last = Token;
  if (!NextToken())
    throw EZDBException(30290, "Unexpected end of SQL command found at line %d, column %d",
                        {last.LineNum, last.ColumnNum});
  bool negative = false;
  if (Token.TokenType == tktString && Token.Text == "-") {
    negative = true;
    NextToken();
  }
  if (Token.TokenType != tktInt) RaiseAtToken(Code, kIntegerExpected);
  int64_t value = 0;
  if (!TryStrToInt64(Token.Text, value)) RaiseAtToken(Code, kIntegerExpected);
  return negative ? -value : value;
}

// Reads attributes until ',' or ')', which it leaves for ParseColumnList; running out of text
// raises 30229. A later attribute overwrites an earlier one ("NULL NOT NULL" makes the column
// required), except that a second DEFAULT raises 30299.
void TZDBDDLTableManipulation::ParseAttributes(TSQLFieldDef& Def) {
  for (;;) {
    if (Token.TokenType == tktComma || Token.TokenType == tktRightParenthesis) return;
    if (Token.TokenType == tktNone)
      ExpectCurrent({tktComma, tktRightParenthesis}, 30229, kCloseOrComma);
    if (IsCurrentWord(rwNOT)) {
      NextToken();
      if (!IsCurrentWord(rwNULL))
        RaiseAtToken(2011, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d");
      Def.Required = true;
      Def.newRequired = true;
      NextToken();
    } else if (IsCurrentWord(rwNULL)) {
      Def.Required = false;
      Def.newRequired = true;
      NextToken();
    } else if (IsCurrentWord(rwBLOBBLOCKSIZE)) {
      const int64_t v = NextInteger(30300);
      // A block size may be 0 to 2147483647; a compression mode below may be 0 to 9.
      if (v < 0 || v > std::numeric_limits<int32_t>::max()) RaiseAtToken(30300, kIntegerExpected);
      Def.BlobBlockSize = static_cast<int32_t>(v);
      Def.newBlobBlockSize = true;
      NextToken();
    } else if (IsCurrentWord(rwBLOBCOMPRESSIONMODE)) {
      const int64_t v = NextInteger(30300);
      if (v < 0 || v > 9) RaiseAtToken(30300, kIntegerExpected);
      Def.BlobCompressionMode = static_cast<uint8_t>(v);
      Def.newBlobCompressionMode = true;
      NextToken();
    } else if (IsCurrentWord(rwBLOBCOMPRESSIONALGORITHM)) {
      NextTokenExpect(kNameKinds, 30300, kUnexpectedToken);
      const std::string name = NameFromToken(Token);
      bool known = false;
      // Only these four names are allowed before the name is turned into an algorithm.
      for (const char* n : {"NONE", "ZLIB", "BZIP", "PPM"}) known = known || SameText(name, n);
      if (!known) RaiseAtToken(30300, kUnexpectedToken);
      Def.BlobCompressionAlgorithm = CompressionAlgorithmByName(name);
      Def.newBlobCompressionAlgorithm = true;
      NextToken();
    } else if (IsCurrentWord(rwDEFAULT)) {
      if (Def.newDefaultValue)
        throw EZDBException(30299, "default value for column '%s' declared twice", {Def.FieldName});
      ParseDefault(Def);
    } else if (IsCurrentWord(rwMINVALUE) || IsCurrentWord(rwMAXVALUE)) {
      const bool min = IsCurrentWord(rwMINVALUE);
      const int64_t v = NextInteger(30300);
      TZDBVariant& target = min ? Def.MinValue : Def.MaxValue;
      // MINVALUE and MAXVALUE limits are stored as signed 64-bit values.
      target.Clear(bftSignedInt64);
      target.SetAsInt64(v);
      (min ? Def.newMinValue : Def.newMaxValue) = true;
      NextToken();
    } else if (IsCurrentWord(rwNOMINVALUE) || IsCurrentWord(rwNOMAXVALUE)) {
      const bool min = IsCurrentWord(rwNOMINVALUE);
      (min ? Def.MinValue : Def.MaxValue).Clear(bftUnknown);
      (min ? Def.newMinValue : Def.newMaxValue) = true;
      NextToken();
    } else if (IsCurrentWord(rwPRIMARY) || IsCurrentWord(rwUNIQUE)) {
      // An inline PRIMARY KEY or UNIQUE makes an unnamed one-field index; FillIndexDefs later
      // names it, as "C_PK$id" for a column id.
      TSQLIndexDef index;
      index.Primary = IsCurrentWord(rwPRIMARY);
      index.Unique = true;
      index.IndexFields.push_back({Def.FieldName, false, false});
      Indexes.push_back(std::move(index));
      NextToken();
      if (IsCurrentWord(rwKEY)) NextToken();
    } else {
      RaiseAtToken(30229, kCloseOrComma);
    }
  }
}

// Cases are tried in order: date words, quoted text for a typed non-string, non-blob column, empty
// quoted text, other quoted text, and finally any expression, which is evaluated at once.
void TZDBDDLTableManipulation::ParseDefault(TSQLFieldDef& Def) {
  TToken last = Token;
  if (!NextToken())
    throw EZDBException(30297, "Error parsing parameter '%s' at line %d, column %d",
                        {Def.FieldName, last.LineNum, last.ColumnNum});
  Def.newDefaultValue = true;
  if ((Token.TokenType == tktQuotedString || Token.TokenType == tktString ||
       Token.TokenType == tktReservedWord) &&
      IsDateDefaultWord(Token.Text)) {
    Def.DefaultValue.Clear(bftVarchar);
    Def.DefaultValue.SetAsAnsiString(Token.Text);
    NextToken();
    return;
  }
  const TZDBBaseFieldType base =
      Def.newFieldType ? AdvancedToBaseFieldType(Def.FieldType) : bftUnknown;
  if (Token.TokenType == tktQuotedString && base != bftUnknown && !IsBaseStringType(base) &&
      !IsBaseBlobType(base)) {
    // A quoted date, time or number for a column of that type is its value: converted now,
    // so that a text the column cannot hold is refused here rather than at every insert.
    TZDBVariant value(bftVarchar);
    value.SetAsAnsiString(Token.Text);
    try {
      value.Cast(base);
    } catch (const std::exception&) {
      throw EZDBException(30297, "Error parsing parameter '%s' at line %d, column %d",
                          {Token.Text, Token.LineNum, Token.ColumnNum});
    }
    Def.DefaultValue.Clear(bftUnknown);
    Def.DefaultValue.Assign(value, true);
    NextToken();
    return;
  }
  if (Token.TokenType == tktQuotedString && Token.Text.empty()) {
    // An empty text is no value (as everywhere in the engine): no default.
    Def.DefaultValue.Clear(bftUnknown);
    NextToken();
    return;
  }
  if (Token.TokenType == tktQuotedString) {
    // Kept as a string literal, so that the text is never read as an expression.
    Def.DefaultValue.Clear(bftVarchar);
    // Text that already holds a double quote is stored unchanged; abc is stored as "abc" with the
    // quotes added.
    const bool plain = Token.Text.find('"') != std::string::npos;
    Def.DefaultValue.SetAsAnsiString(plain ? Token.Text : "\"" + Token.Text + "\"");
    NextToken();
    return;
  }
  // An expression that fails to parse leaves the expression empty and raises 30297 at its first
  // token. DEFAULT 5 stores 5, while DEFAULT NULL stores no default.
  const TToken start = Token;
  TZDBExpression expr;
  try {
    expr.ParseForValueExpression(*LLex);
  } catch (const EZDBException&) {
    expr.SetRoot(nullptr);
  }
  if (expr.IsEmpty())
    throw EZDBException(30297, "Error parsing parameter '%s' at line %d, column %d",
                        {start.Text, start.LineNum, start.ColumnNum});
  TZDBVariant* v = expr.GetValue(true);
  if (v == nullptr || v->IsNull())
    Def.DefaultValue.Clear(bftUnknown);
  else
    Def.DefaultValue.Assign(*v, true);
  // The expression parser read tokens from the lexer itself, so Token is taken again from there.
  CurrentToken();
}

// Entered on '('. Each field name may carry ASC, DESC, CASE or NOCASE, and the last one wins.
// Returns with Token after ')'.
void TZDBDDLTableManipulation::ParseIndexFields(TSQLIndexDef& Index) {
  for (;;) {
    NextTokenExpect(kNameKinds, 30274, kFieldNameExpected);
    TSQLIndexField f;
    f.FieldName = NameFromToken(Token);
    for (;;) {
      TToken last = Token;
      // Running out of text after a field is passed to NextTokenExpect with code 30274.
      if (!NextToken()) NextTokenExpect({tktComma}, 30274, kCloseOrComma);
      if (IsCurrentWord(rwDESC)) {
        f.Descending = true;
      } else if (IsCurrentWord(rwASC)) {
        f.Descending = false;
      } else if (IsCurrentWord(rwNOCASE)) {
        f.CaseInsensitive = true;
      } else if (IsCurrentWord(rwCASE)) {
        f.CaseInsensitive = false;
      } else {
        break;
      }
    }
    Index.IndexFields.push_back(f);
    ExpectCurrent({tktComma, tktRightParenthesis}, 30236, kCloseOrComma);
    if (Token.TokenType == tktRightParenthesis) break;
  }
  NextToken();
}

void TZDBDDLTableManipulation::FillIndexDefs(TZDBAdvIndexDefs& Defs) const {
  // The target's index definitions are cleared first, so only the indexes parsed from the
  // statement remain.
  Defs.Clear();
  for (const TSQLIndexDef& index : Indexes) {
    std::string name = index.IndexName;
    if (name.empty()) {
      // Unnamed indexes are named from their fields: a primary key over a, b gives "C_PK$a$b",
      // UNIQUE (a) gives "C_Unique$a" and INDEX (x) gives "i$x".
      name = index.Primary ? "C_PK" : index.Unique ? "C_Unique" : "i";
      for (const TSQLIndexField& f : index.IndexFields) name += "$" + f.FieldName;
    }
    uint8_t options = 0;
    if (index.Unique) options |= ixUnique;
    if (index.Primary) options |= ixPrimary;
    TZDBAdvIndexDef* d = Defs.Add(name, index.Fields(';'), options);
    d->DescFields = index.DescFields(';');
    d->CaseInsFields = index.CaseInsFields(';');
  }
}

}  // namespace veltra
