/*
 * Writes a table's definition back as text from an open cursor. CreateTableText builds a CREATE
 * TABLE statement with one line per field, carrying its type, NOT NULL, range checks, default and
 * blob storage options, followed by one line per lasting index. IndexLines lists the same indexes
 * in brief. Names go through SqlName and values through ValueText, so the output quotes what needs
 * it. Options equal to those of a freshly made field definition are left out.
 */
#include "tools/veltra/schema_text.h"

#include "engine/core/data_types.h"
#include "engine/core/variant.h"
#include "engine/local/local_cursor.h"
#include "engine/tables/constraint_def.h"
#include "engine/tables/field_def.h"
#include "engine/tables/index_def.h"
#include "platform/text/collation.h"
#include "platform/text/number_text.h"
#include "platform/csv/value_text.h"

namespace veltra::shell {

namespace {

// Doubles each single quote inside: it's becomes 'it''s'.
std::string Quoted(const std::string& Text) {
  std::string s = "'";
  for (char c : Text) {
    if (c == '\'') s += '\'';
    s += c;
  }
  return s + "'";
}

// The words a default may name that are evaluated when a record is made.
bool IsDefaultWord(const std::string& Text) {
  for (const char* w : {"NOW", "CURRENT_TIMESTAMP", "CURRENT_TIME", "CURRENT_DATE", "SYSDATE"})
    if (SameText(Text, w)) return true;
  return false;
}

std::string ValueText(const TZDBVariant& Value) {
  if (Value.IsNumericDataType()) {
    // Float and currency values go through FloatToStr with PointSettings; every other numeric type
    // is written as a whole number.
    if (IsBaseFloatType(Value.DataType()) || Value.DataType() == bftCurrency)
      return FloatToStr(Value.AsDouble(), PointSettings());
    return IntToStr(Value.AsInt64());
  }
  std::string text = Value.AsAnsiString();
  // Text types only: a value stored as "abc", with its double quotes, comes out as 'abc'; a
  // default word comes out bare and in upper case, so it stays a word to evaluate. Any other value
  // is single-quoted.
  if (Value.IsStringDataType()) {
    // A quoted default keeps its quotes in the stored text.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
      return Quoted(text.substr(1, text.size() - 2));
    if (IsDefaultWord(text)) return UpperCase(text);
  }
  return Quoted(text);
}

std::string ColumnType(const TZDBFieldDef& f) {
  const TZDBAdvancedFieldType t = f.AdvancedFieldType();
  std::string s = AdvancedFieldTypeName(t);
  // Only text-like types carry a size, written in parentheses after the type name.
  if (IsAdvancedTextLikeType(t)) s += "(" + IntToStr(f.FieldSize()) + ")";
  if (f.IsAutoinc()) {
    // Each autoincrement option is written only when it differs from a default-made field
    // definition: an increment of 5 with the rest unchanged adds " (INCREMENT 5)".
    const TZDBFieldDef fresh;
    std::string opts;
    auto add = [&](const std::string& o) { opts += (opts.empty() ? "" : ", ") + o; };
    if (f.AutoincIncrement() != fresh.AutoincIncrement())
      add("INCREMENT " + IntToStr(f.AutoincIncrement()));
    if (f.AutoincInitialValue() != fresh.AutoincInitialValue())
      add("INITIALVALUE " + IntToStr(f.AutoincInitialValue()));
    if (f.AutoincMinValue() != fresh.AutoincMinValue())
      add("MINVALUE " + IntToStr(f.AutoincMinValue()));
    if (f.AutoincMaxValue() != fresh.AutoincMaxValue())
      add("MAXVALUE " + IntToStr(f.AutoincMaxValue()));
    if (f.AutoincCycled()) add("CYCLED");
    if (!opts.empty()) s += " (" + opts + ")";
  }
  return s;
}

const char* AlgorithmName(TZDBCompressionAlgorithm a) {
  switch (a) {
    case acaZLIB:
      return "ZLIB";
    case acaBZIP:
      return "BZIP";
    case acaPPM:
      return "PPM";
    default:
      // Any algorithm not listed, acaNone included, is named NONE.
      return "NONE";
  }
}

std::string IndexColumns(const TZDBIndexDef& ix) {
  std::string s = "(";
  for (int32_t k = 0; k < ix.ColumnCount(); ++k) {
    const TZDBIndexColumn& c = ix.GetIndexColumn(k);
    s += (k ? ", " : "") + SqlName(c.FieldName);
    if (c.Descending) s += " DESC";
    if (c.CaseInsensitive) s += " NOCASE";
  }
  return s + ")";
}

}  // namespace

std::string SqlName(const std::string& Name) {
  // A name is plain when it is not empty, does not start with a digit and holds only ASCII
  // letters, digits, _ and $. An empty name comes out as [], and a]b gives [a]]b].
  bool plain = !Name.empty() && !(Name[0] >= '0' && Name[0] <= '9');
  for (unsigned char c : Name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '$'))
      plain = false;
  if (plain) return Name;
  // Inside brackets a "]" is written twice, so a name can never end the quotes early.
  std::string quoted = "[";
  for (char c : Name) {
    quoted += c;
    if (c == ']') quoted += ']';
  }
  return quoted + "]";
}

std::string CreateTableText(const std::string& TableName, const TZDBLocalCursor& Cursor) {
  const TZDBFieldDefs& fields = Cursor.FieldDefs();
  // Only NOT NULL and check constraints are written, each matched to its field by column name
  // through SameText.
  const TZDBConstraintDefs& constraints = Cursor.FConstraintDefs;
  std::vector<std::string> lines;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TZDBFieldDef& f = *fields.GetFieldDef(i);
    std::string line = SqlName(f.Name()) + " " + ColumnType(f);
    for (int32_t k = 0; k < constraints.Count(); ++k) {
      const TZDBConstraintDef* c = constraints.GetConstraintDef(k);
      if (c->ConstraintType() != ctNotNull && c->ConstraintType() != ctCheck) continue;
      const auto* col = static_cast<const TZDBConstraintDefColumn*>(c);
      if (!SameText(col->ColumnName(), f.Name())) continue;
      if (c->ConstraintType() == ctNotNull) {
        // NOT NULL is left off autoincrement columns.
        if (!f.IsAutoinc()) line += " NOT NULL";
        continue;
      }
      const auto* check = static_cast<const TZDBConstraintDefCheck*>(c);
      // A bound is written only when it is set; a check with both gives MINVALUE, then MAXVALUE.
      if (!check->MinValue().IsNull()) line += " MINVALUE " + ValueText(check->MinValue());
      if (!check->MaxValue().IsNull()) line += " MAXVALUE " + ValueText(check->MaxValue());
    }
    if (!f.DefaultValue().IsNull()) line += " DEFAULT " + ValueText(f.DefaultValue());
    // Compression is named only for blob fields that use an algorithm, and the mode then always
    // follows it.
    if (f.IsBlob() && f.BLOBCompressionAlgorithm() != acaNone) {
      line +=
          std::string(" BLOBCOMPRESSIONALGORITHM ") + AlgorithmName(f.BLOBCompressionAlgorithm());
      line += " BLOBCOMPRESSIONMODE " + IntToStr(f.BLOBCompressionMode());
    }
    // The block size appears only when it differs from that of a default-made field.
    if (f.IsBlob() && f.BLOBBlockSize() != TZDBFieldDef().BLOBBlockSize())
      line += " BLOBBLOCKSIZE " + IntToStr(f.BLOBBlockSize());
    lines.push_back(line);
  }
  const TZDBIndexDefs& indexes = Cursor.IndexDefs();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TZDBIndexDef& ix = *indexes.GetIndexDef(i);
    // Temporary indexes are left out of both listings.
    if (ix.Temporary()) continue;
    // A primary index is written as PRIMARY KEY even when it is also unique.
    std::string kind = ix.Primary() ? "PRIMARY KEY " : ix.Unique() ? "UNIQUE INDEX " : "INDEX ";
    lines.push_back(kind + SqlName(ix.Name()) + " " + IndexColumns(ix));
  }
  std::string s = "CREATE TABLE " + SqlName(TableName) + " (\n";
  // Every line but the last ends with a comma.
  for (size_t i = 0; i < lines.size(); ++i)
    s += "  " + lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
  return s + ");";
}

std::vector<std::string> IndexLines(const TZDBLocalCursor& Cursor) {
  std::vector<std::string> out;
  const TZDBIndexDefs& indexes = Cursor.IndexDefs();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TZDBIndexDef& ix = *indexes.GetIndexDef(i);
    if (ix.Temporary()) continue;
    // Here the index name is given as stored, not passed through SqlName.
    std::string line = ix.Name();
    if (ix.Primary())
      line += " PRIMARY";
    else if (ix.Unique())
      line += " UNIQUE";
    out.push_back(line + " " + IndexColumns(ix));
  }
  return out;
}

}  // namespace veltra::shell
