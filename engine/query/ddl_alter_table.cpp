/*
 * Parses and runs ALTER TABLE. The constructor reads the tokens into an action (add, drop, modify
 * or rename columns, or rename the table) together with its names and field definitions, and
 * Execute applies that action. Every action except renaming the table copies the table's field and
 * index definitions into its restructure definitions, edits the copies and has RestructureTable
 * rebuild the table. ExecSQL wraps any failure from Execute into one error.
 */
#include "engine/query/ddl_alter_table.h"

#include "engine/components/table.h"
#include "engine/core/zdb_exception.h"
#include "engine/query/ddl_table_statements.h"
#include "platform/data/index_defs.h"
#include "platform/text/collation.h"

namespace veltra {

namespace {
constexpr const char* kActionExpected =
    "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d";
constexpr const char* kEndExpected =
    "End of SQL command expected, but '%s' found at line %d, column %d";
// Token kinds accepted wherever a table or field name is expected, parameters included.
const TTokenTypes kNameKinds{tktString, tktQuotedString, tktBracketedString, tktReservedWord,
                             tktParameter};

// The field list "A;B" with Old replaced by New (names compare without regard to case).
std::string RenameInFieldList(const std::string& List, const std::string& Old,
                              const std::string& New) {
  std::string out;
  size_t start = 0;
  // Example: List "A;b;C", Old "B", New "X" gives "A;X;C"; an empty List gives an empty string.
  while (start <= List.size() && !List.empty()) {
    size_t end = List.find(';', start);
    if (end == std::string::npos) end = List.size();
    const std::string name = List.substr(start, end - start);
    if (!out.empty()) out += ';';
    out += SameText(name, Old) ? New : name;
    start = end + 1;
  }
  return out;
}
}  // namespace

TZDBDDLAlterTable::TZDBDDLAlterTable(TZDBLexer& Lexer, TZDBSQLQueryContext& Query)
    : TZDBDDLTableManipulation(Lexer, Query) {
  // Checked before the name is read, so an empty command reports 30261 rather than a missing table
  // name.
  if (Token.TokenType == tktNone) throw EZDBException(30261, "Blank SQL command");
  NextTokenExpect(kNameKinds, 30238, "Table name expected, but '%s' found at line %d, column %d");
  ParseTableRef(30238, 30231, 30161);
  if (Token.TokenType == tktNone) {
    // With nothing after the table reference, the cursor steps back one token so the error points
    // at the last token read, with an empty string as the token found.
    LLex->SetCurrentTokenNo(LLex->GetCurrentTokenNo() - 1);
    CurrentToken();
    throw EZDBException(30253, kActionExpected, {std::string(), Token.LineNum, Token.ColumnNum});
  }
  if (IsCurrentWord(rwADD) || IsCurrentWord(rwMODIFY)) {
    AlterType = IsCurrentWord(rwADD) ? atAdd : atModify;
    NextTokenExpect({tktLeftParenthesis}, 30226,
                    "'(' symbol expected, but '%s' found at line %d, column %d");
    ParseColumnList();
  } else if (IsCurrentWord(rwDROP)) {
    AlterType = atDrop;
    NextTokenExpect(kNameKinds + TTokenTypes{tktLeftParenthesis}, 30227,
                    "Field name expected, but '%s' found at line %d, column %d");
    // DROP takes names in parentheses, after COLUMN, or bare.
    const bool bracketed = Token.TokenType == tktLeftParenthesis;
    if (bracketed || IsCurrentWord(rwCOLUMN))
      NextTokenExpect(kNameKinds, 30227,
                      "Field name expected, but '%s' found at line %d, column %d");
    // The loop ends at the end of the command, at the ')' of a bracketed list (consumed), or at
    // any token other than a comma, which the end check below then reports.
    for (;;) {
      DropColumnNamesList.push_back(NameFromToken(Token));
      if (!NextToken()) break;
      if (bracketed && Token.TokenType == tktRightParenthesis) {
        NextToken();
        break;
      }
      if (Token.TokenType != tktComma) break;
      NextTokenExpect(kNameKinds, 30227,
                      "Field name expected, but '%s' found at line %d, column %d");
    }
  } else if (IsCurrentWord(rwRENAME)) {
    if (!NextToken()) {
      // Stepping back makes the error point at RENAME itself.
      LLex->SetCurrentTokenNo(LLex->GetCurrentTokenNo() - 1);
      CurrentToken();
      throw EZDBException(30161, "Unexpected end of SQL command found at line %d, column %d",
                          {Token.LineNum, Token.ColumnNum});
    }
    if (!kNameKinds.Contains(Token.TokenType))
      RaiseExpected(30352, "Token '%s' expected, but '%s' found at line %d, column %d", "TO");
    // TO renames the table. This branch and the column rename below return before the
    // end-of-command check.
    if (IsCurrentWord(rwTO)) {
      AlterType = atRenameTable;
      NewTableName = ParseSQLNewTableName(*LLex, 30352);
      return;
    }
    AlterType = atRenameColumn;
    // Otherwise a column is renamed: an optional COLUMN, the old name, then, one token on, the new
    // name, read by the same routine; only this one pair is recorded.
    if (IsCurrentWord(rwCOLUMN))
      NextTokenExpect(kNameKinds, 30227,
                      "Field name expected, but '%s' found at line %d, column %d");
    RenameColumnOldNamesList.push_back(NameFromToken(Token));
    NextToken();
    RenameColumnNewNamesList.push_back(ParseSQLNewTableName(*LLex, 30352));
    return;
  } else {
    RaiseAtToken(30252, kActionExpected);
  }
  // Any token left after a complete ADD, DROP or MODIFY fails with 30225.
  if (CurrentToken()) RaiseAtToken(30225, kEndExpected);
}

TZDBExecResult TZDBDDLAlterTable::ExecSQL(TZDBSQLQueryContext& Query, bool) {
  RowsAffected = 0;
  // Any failure while executing, engine errors included, becomes 30265 with the inner message.
  try {
    Execute(Query);
  } catch (const std::exception& e) {
    throw EZDBException(30265, "Error altering table: '%s'", {SQLInnerMessage(e)});
  }
  return {};
}

void TZDBDDLAlterTable::Execute(TZDBSQLQueryContext& Query) {
  TZDBSQLTargetTable target;
  target.Prepare(Query, Ref, kDefinitionDatabasePrefix);
  TZDBTable& table = target.Table();
  // Renaming the table needs neither the table opened nor its structure copied.
  if (AlterType == atRenameTable) {
    table.RenameTable(NewTableName);
    return;
  }
  table.Open();
  // The table's structure as it is, to be changed and rebuilt.
  TZDBAdvFieldDefs& fields = table.RestructureFieldDefs();
  TZDBAdvIndexDefs& indexes = table.RestructureIndexDefs();
  fields.Assign(table.AdvFieldDefs());
  indexes.Clear();
  // Each index is copied with its descending and case-insensitive field lists so the rebuild keeps
  // them; the table is closed before restructuring.
  for (int i = 0; i < table.IndexDefs().Count(); ++i) {
    const TIndexDef& d = *table.IndexDefs()[i];
    TZDBAdvIndexDef* a = indexes.Add(d.Name, d.Fields, d.Options);
    a->DescFields = d.DescFields;
    a->CaseInsFields = d.CaseInsFields;
  }
  table.Close();
  switch (AlterType) {
    case atAdd: {
      for (const auto& def : SQLFieldDefs) {
        if (fields.Find(def->FieldName) != nullptr) {
          // An existing name is skipped under IF NOT EXISTS and fails with 30351 otherwise.
          if (def->CreateIfNotExists) continue;
          throw EZDBException(30351, "Field by name '%s' already exists", {def->FieldName});
        }
        def->ApplyTo(*fields.AddFieldDef());
      }
      TZDBAdvIndexDefs added;
      FillIndexDefs(added);
      // A listed index replaces the table's index of the same name; the table's other
      // indexes stay (replacing them all would drop a primary key the statement never names).
      TZDBAdvIndexDefs merged;
      auto keep = [&merged](const TZDBAdvIndexDef& d) {
        TZDBAdvIndexDef* a = merged.Add(d.Name, d.Fields, d.Options);
        a->DescFields = d.DescFields;
        a->CaseInsFields = d.CaseInsFields;
      };
      // Example: table indexes PK and IX1, statement lists IX1 and IX2: merged holds PK, then the
      // listed IX1 and IX2, the table's surviving indexes first in their own order.
      for (int i = 0; i < indexes.Count(); ++i) {
        bool replaced = false;
        for (int j = 0; j < added.Count(); ++j)
          replaced = replaced || SameText(added.Items(j)->Name, indexes.Items(i)->Name);
        if (!replaced) keep(*indexes.Items(i));
      }
      for (int j = 0; j < added.Count(); ++j) keep(*added.Items(j));
      indexes.Assign(merged);
      break;
    }
    case atDrop:
      for (const std::string& name : DropColumnNamesList) {
        // Each name is checked against the copy after earlier deletions, so naming a field twice
        // fails with 30259 on the second.
        if (fields.Find(name) == nullptr)
          throw EZDBException(30259, "Field '%s' not found", {name});
        fields.DeleteFieldDef(name);
      }
      break;
    case atModify:
      for (const auto& def : SQLFieldDefs) {
        // MODIFY changes existing definitions in place and never adds one.
        TZDBAdvFieldDef* existing = fields.Find(def->FieldName);
        if (existing == nullptr)
          throw EZDBException(30259, "Field '%s' not found", {def->FieldName});
        def->ApplyTo(*existing);
      }
      break;
    case atRenameColumn: {
      // The field keeps its identity (and so its values) under the new name; indexes follow.
      const std::string& old_name = RenameColumnOldNamesList[0];
      const std::string& new_name = RenameColumnNewNamesList[0];
      TZDBAdvFieldDef* def = fields.Find(old_name);
      if (def == nullptr) throw EZDBException(30345, "Field '%s' not found", {old_name});
      // The new name may find the same field, as when only letter case changes; any other field
      // with that name fails with 30346.
      if (fields.Find(new_name) != nullptr && fields.Find(new_name) != def)
        throw EZDBException(30346, "Cannot rename field '%s'. Field '%s' already exists",
                            {old_name, new_name});
      def->Name = new_name;
      // Each index's field, descending and case-insensitive lists are rewritten so they still name
      // the renamed field.
      for (int i = 0; i < indexes.Count(); ++i) {
        TZDBAdvIndexDef& d = *indexes.Items(i);
        for (std::string* list : {&d.Fields, &d.DescFields, &d.CaseInsFields})
          *list = RenameInFieldList(*list, old_name, new_name);
      }
      break;
    }
    default:
      throw EZDBException(30350, "Not implemented yet");
  }
  std::string log;
  // RestructureTable reports failure by its result, with its message in log, turned into 30347
  // here; any error thrown above leaves it uncalled.
  if (!table.RestructureTable(log))
    throw EZDBException(30347, "Restructure table error: '%s'", {log});
}

}  // namespace veltra
