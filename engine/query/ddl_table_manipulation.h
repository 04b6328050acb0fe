// TZDBDDLTableManipulation: the base of the data-definition statements on one table: the
// table reference, the column descriptions (TSQLFieldDef, each attribute with a flag telling
// whether the statement gave it) and index descriptions that CREATE TABLE and ALTER TABLE
// ADD / MODIFY parse from a column list, and how they become the table component's
// definitions. Statements act through a table component (TZDBSQLTargetTable) made for the
// execution. Native codes of the column list: 2011, 30226 to 30236, 30267, 30269, 30274,
// 30290 to 30300, 30488, 30489 (see the parser); 30161 at an unexpected end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/adv_field_defs.h"
#include "engine/core/compression.h"
#include "engine/core/data_types.h"
#include "engine/core/variant.h"
#include "engine/query/sql_command.h"
#include "engine/query/sql_table_ref.h"

namespace veltra {

struct TSQLFieldDef {
  std::string FieldName;
  bool CreateIfNotExists = false;
  TZDBAdvancedFieldType FieldType = aftUnknown;
  int32_t Length = 0;
  bool Required = false;
  TZDBVariant DefaultValue;
  TZDBVariant MinValue;
  TZDBVariant MaxValue;
  int64_t AutoincIncrement = 1;
  int64_t AutoincLastValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = 0;
  bool AutoincCycled = false;
  int32_t BlobBlockSize = 0;
  uint8_t BlobCompressionMode = 0;
  TZDBCompressionAlgorithm BlobCompressionAlgorithm = acaNone;
  bool newFieldType = false, newLength = false, newRequired = false, newDefaultValue = false,
       newMinValue = false, newMaxValue = false, newAutoincIncrement = false,
       newAutoincLastValue = false, newAutoincMinValue = false, newAutoincMaxValue = false,
       newAutoincCycled = false, newBlobBlockSize = false, newBlobCompressionMode = false,
       newBlobCompressionAlgorithm = false;

  // Writes every attribute the statement gave into a component field definition.
  void ApplyTo(TZDBAdvFieldDef& Def) const;
};

struct TSQLIndexField {
  std::string FieldName;
  bool Descending = false;
  bool CaseInsensitive = false;
};

struct TSQLIndexDef {
  std::string IndexName;
  bool Unique = false;
  bool Primary = false;
  std::vector<TSQLIndexField> IndexFields;

  // Field names joined by `Separator`; the descending and case-insensitive ones likewise.
  std::string Fields(char Separator) const;
  std::string DescFields(char Separator) const;
  std::string CaseInsFields(char Separator) const;
};

class TZDBDDLTableManipulation : public TZDBSQLCommand {
 public:
  TZDBDDLTableManipulation(TZDBLexer& Lexer, TZDBSQLQueryContext& Query);

  TZDBSQLTableRef Ref;
  std::vector<std::unique_ptr<TSQLFieldDef>> SQLFieldDefs;
  std::vector<TSQLIndexDef> Indexes;

 protected:
  // Reads the table reference from the current token, with the table-name code of the
  // statement; afterwards the current token is the one after the reference.
  void ParseTableRef(int32_t TableNameCode, int32_t PasswordCode, int32_t EndCode);
  // Parses "(" entries ")" from the current token, which must be "("; afterwards the
  // current token is the one after ")".
  void ParseColumnList();
  // Replaces the index definitions of `Defs` by the parsed ones (named as the statement says,
  // or C_PK$f, C_Unique$f, i$f... from their fields).
  void FillIndexDefs(TZDBAdvIndexDefs& Defs) const;

 private:
  void ParseColumn();
  void ParseFieldType(TSQLFieldDef& Def);
  void ParseAutoincOptions(TSQLFieldDef& Def);
  void ParseAttributes(TSQLFieldDef& Def);
  void ParseDefault(TSQLFieldDef& Def);
  // The 64-bit integer token after the current one (a leading "-" allowed).
  int64_t NextInteger(int32_t Code);
  // "(" index fields ")" from the current token "(".
  void ParseIndexFields(TSQLIndexDef& Index);
};

// Text of an error raised while a statement ran, for the wrappers "Error ...: '%s'".
std::string SQLInnerMessage(const std::exception& Error);

}  // namespace veltra
