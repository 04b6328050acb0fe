/*
 * Parses an UPDATE statement and runs it. The constructor reads the table reference, then one of
 * two forms: a SET list of field = expression pairs, or a parenthesised field list assigned from a
 * row subquery. An optional condition follows. When tokens remain after the condition, the parsed
 * condition is dropped and the table and condition tokens are handed to a record finder instead.
 * ExecSQL clones and binds the parsed expressions, finds every target record before any change,
 * and writes them under a write scope, either in one pass of the cursor through a record changer
 * or record by record with Edit and Post.
 */
#include "engine/query/sql_update.h"

#include "engine/components/table.h"
#include "engine/core/variant.h"
#include "engine/core/zdb_exception.h"
#include "engine/local/local_cursor.h"
#include "engine/query/ao.h"
#include "engine/query/sql_query_record_finder.h"
#include "engine/query/sql_row_finder.h"
#include "engine/query/sql_union.h"
#include "engine/query/sql_write_scope.h"
#include "engine/sql/compiled_value.h"
#include "engine/tables/record_changer.h"
#include "platform/text/collation.h"

namespace veltra {

namespace {
constexpr const char* kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* kTokenExpectedAt =
    "Token '%s' expected, but '%s' found at line %d, column %d";
// Plain, quoted and bracketed names are accepted as field names, and so are reserved words, so a
// field named like a keyword still parses.
const TTokenTypes kNameKinds{tktString, tktQuotedString, tktBracketedString, tktReservedWord};
}  // namespace

TZDBSQLUpdate::TZDBSQLUpdate(TZDBLexer& Lexer, TZDBSQLQueryContext& Query)
    : TZDBSQLCommand(Lexer, Query) {
  if (Token.TokenType == tktNone) throw EZDBException(30216, "Blank SQL command");
  // The UPDATE token is kept to hand to the record finder together with the token slices below.
  const TToken update = Token;
  NextTokenOrEnd(30223);
  // The token numbers before and after the table reference bound the slice of the command that
  // names the table (with any alias or password), which the finder's query reuses.
  const int32_t table_token = LLex->GetCurrentTokenNo();
  Ref = ParseSQLTableRef(*LLex, {30217, 30210, 30223}, true);
  const int32_t set_token = LLex->GetCurrentTokenNo();
  IntoMemory = Ref.IntoMemory;
  FTablePseudonym = Ref.Alias;
  if (!CurrentToken()) {
    // Stepping back one token makes the error report the position of the last token read rather
    // than a position past the end.
    LLex->SetCurrentTokenNo(LLex->GetCurrentTokenNo() - 1);
    CurrentToken();
    throw EZDBException(30223, kUnexpectedEnd, {Token.LineNum, Token.ColumnNum});
  }
  if (!IsCurrentWord(rwSET)) RaiseExpected(30220, kTokenExpectedAt, "SET");
  // Looks ahead without consuming: a "(" right after SET selects the row-subquery form, anything
  // else is the first field of the ordinary list.
  if (TToken next; LLex->LookNextToken(next) && next.TokenType == tktLeftParenthesis) {
    // ( field {, field} ) = ( SELECT ... )
    IsFieldValuesSubquery = true;
    // Moves onto the "(" so that the loop's first NextTokenExpect lands on the first field name.
    NextToken();
    for (;;) {
      NextTokenExpect(kNameKinds, 30227,
                      "Field name expected, but '%s' found at line %d, column %d");
      FieldNames.push_back(ParseTargetField());
      NextTokenOrEnd(30223);
      // For "(a, b)" the loop pushes a, sees ",", pushes b, then sees ")" and leaves.
      if (Token.TokenType == tktRightParenthesis) break;
      if (Token.TokenType != tktComma) RaiseExpected(30494, kTokenExpectedAt, ")");
    }
    NextTokenOrEnd(30223);
    if (Token.TokenType != tktString || Token.Text != "=")
      RaiseExpected(30495, kTokenExpectedAt, "=");
    NextTokenOrEnd(30223);
    if (Token.TokenType != tktLeftParenthesis) RaiseExpected(30495, kTokenExpectedAt, "(");
    // In primary-only mode the union reads the one parenthesised query expression starting at the
    // current "(" and stops after it.
    FieldValuesSubquery = std::make_unique<TZDBSQLUnion>(*LLex, Query, true);
    // Nothing after the subquery: there is no condition, so every record of the table is a target.
    if (!CurrentToken()) return;
    if (!IsCurrentWord(rwWHERE))
      RaiseAtToken(30225, "End of SQL command expected, but '%s' found at line %d, column %d");
  } else {
    for (;;) {
      NextTokenExpect(kNameKinds, 30227,
                      "Field name expected, but '%s' found at line %d, column %d");
      FieldNames.push_back(ParseTargetField());
      NextTokenOrEnd(30223);
      if (Token.TokenType != tktString || Token.Text != "=")
        RaiseExpected(30221, kTokenExpectedAt, "=");
      NextTokenOrEnd(30223);
      const TToken start = Token;
      auto expr = std::make_unique<TZDBExpression>();
      // The parser stops at the first token that cannot continue the value, so the current token
      // afterwards is ",", WHERE, something else, or the end.
      expr->ParseForValueExpression(*LLex);
      if (expr->IsEmpty())
        throw EZDBException(30357, "Error parsing parameter '%s' at line %d, column %d",
                            {start.Text, start.LineNum, start.ColumnNum});
      FieldValues.push_back(std::move(expr));
      // The command ends after a value: Where stays null, so every record is a target.
      if (!CurrentToken()) return;
      if (Token.TokenType == tktComma) continue;
      if (IsCurrentWord(rwWHERE)) break;
      RaiseExpected(30222, kTokenExpectedAt, ",");
    }
  }
  // The slice for the finder starts at WHERE itself.
  const int32_t where_token = LLex->GetCurrentTokenNo();
  NextTokenOrEnd(30223);
  Where = std::make_unique<TZDBExpression>();
  Where->ParseForBooleanExpression(*LLex);
  // The condition reached the end of the command, which is the ordinary case: Where keeps it.
  if (!CurrentToken()) return;
  // Grouping or ordering after the condition: the records are those the query SELECT * FROM
  // table WHERE ... selects.
  Where.reset();
  const std::vector<TToken>& tokens = LLex->Command(LLex->CurrentCommandNo()).Tokens;
  // For UPDATE t SET a = 1 WHERE b > 0 ORDER BY c, the finder gets the tokens "t" followed by
  // "WHERE b > 0 ORDER BY c".
  std::vector<TToken> query(tokens.begin() + table_token, tokens.begin() + set_token);
  query.insert(query.end(), tokens.begin() + where_token, tokens.end());
  FFinder = std::make_unique<TZDBSQLQueryRecordFinder>(query, update, Query, 30217);
  // The trailing clauses were handed to the finder as tokens, so this command's lexer skips them.
  while (NextToken()) {
  }
}

TZDBSQLUpdate::~TZDBSQLUpdate() = default;

bool TZDBSQLUpdate::RerunExpressions(std::vector<TZDBExpression*>& Exprs) {
  // The row subquery's parameters live in its parsed query.
  if (FieldValuesSubquery || FFinder) return false;
  // Otherwise the SET values come first, in list order, and the condition comes last.
  for (auto& v : FieldValues) Exprs.push_back(v.get());
  if (Where) Exprs.push_back(Where.get());
  return true;
}

// Enters with the current token on the first name. With a qualifier, it consumes the dot and the
// field name. With alias x on table t, both x.a and t.a give a, while y.a raises 30218 naming
// "y.a".
std::string TZDBSQLUpdate::ParseTargetField() {
  std::string name = Token.Text;
  TToken next;
  if (LLex->LookNextToken(next) && next.TokenType == tktDot) {
    // table.field or alias.field: the qualifier must name this statement's table.
    const std::string qualifier = name;
    NextToken();
    NextTokenExpect(kNameKinds, 30227, "Field name expected, but '%s' found at line %d, column %d");
    name = Token.Text;
    if (!SameText(qualifier, Ref.TableName) && !SameText(qualifier, FTablePseudonym))
      throw EZDBException(30218, "Field '%s' not found", {qualifier + "." + name});
  }
  return name;
}

// Returns false at the first value that is empty or that reads anything the binding does not place
// on the table's cursor. An empty list gives true.
bool TZDBSQLUpdate::BoundToCursor(const TZDBSQLRowBinding& Binding,
                                  const std::vector<std::unique_ptr<TZDBExpression>>& FieldValues) {
  for (const auto& v : FieldValues)
    if (v->IsEmpty() || !Binding.BoundToCursor(v.get())) return false;
  return true;
}

namespace {

// The SET list applied to each record of a one-pass change: every value computed from the
// record as it was, before any field of it changes, then written into it. `field + constant`
// is added where the field lies in the record; the rest goes through the expression, pointed
// at the record being changed.
class TSetListChange : public TZDBRecordChanger {
 public:
  // FSums is sized once to the value count. A compiled entry may be null, and Change then always
  // takes the expression path for that value.
  TSetListChange(TZDBTable& Table, const std::vector<int32_t>& FieldNos,
                 std::vector<std::unique_ptr<TZDBExpression>>& FieldValues,
                 std::vector<std::unique_ptr<TZDBVariant>>& Values)
      : FTable(Table), FFieldNos(FieldNos), FFieldValues(FieldValues), FValues(Values),
        FSums(FieldValues.size()) {
    for (const auto& v : FieldValues)
      FCompiled.push_back(TZDBCompiledValue::Compile(*v, *Table.Handle()));
  }

  bool Change(uint8_t* Record) override {
    // Expressions are rebound only when a different record buffer arrives. While the same buffer
    // comes back, the earlier binding stands.
    if (Record != FBound) {
      for (auto& v : FFieldValues) v->AssignCursorBuffer(Record);
      FBound = Record;
    }
    for (size_t i = 0; i < FFieldValues.size(); ++i) {
      TSum& sum = FSums[i];
      // Valid is recomputed for every record, so a sum from the previous record is never reused. A
      // successful sum leaves FValues[i] untouched.
      sum.Valid = FCompiled[i] && FCompiled[i]->Sum(Record, sum.Value, sum.Type);
      if (sum.Valid) continue;
      TZDBVariant* v = FFieldValues[i]->GetValue(true);
      if (v == nullptr)
        FValues[i]->Clear(bftUnknown);
      else
        FValues[i]->Assign(*v, true);
    }
    for (size_t i = 0; i < FValues.size(); ++i) {
      const TSum& sum = FSums[i];
      if (sum.Valid) {
        // SetChangedInteger writes the sum straight into the field when the field takes it; false
        // falls through to the conversion below.
        if (FTable.SetChangedInteger(sum.Value, sum.Type, FFieldNos[i])) continue;
        // A field of another type takes the sum as a value, with the usual conversion.
        if (FValues[i]->DataType() != sum.Type) FValues[i]->Clear(sum.Type);
        if (sum.Type == bftSignedInt32)
          FValues[i]->SetAsInteger(static_cast<int32_t>(sum.Value));
        else
          FValues[i]->SetAsInt64(sum.Value);
      }
      // Both converted sums and expression values are written here.
      FTable.SetChangedField(*FValues[i], FFieldNos[i]);
    }
    return true;
  }

 private:
  struct TSum {
    bool Valid = false;
    int64_t Value = 0;
    TZDBBaseFieldType Type = bftUnknown;
  };
  TZDBTable& FTable;
  const std::vector<int32_t>& FFieldNos;
  std::vector<std::unique_ptr<TZDBExpression>>& FFieldValues;
  std::vector<std::unique_ptr<TZDBVariant>>& FValues;
  std::vector<std::unique_ptr<TZDBCompiledValue>> FCompiled;
  std::vector<TSum> FSums;
  const uint8_t* FBound = nullptr;
};

}  // namespace

// Every record passes through the one changer, so its compiled forms and buffer binding are shared
// across records. RowsAffected counts each record handed to ChangeRecord.
void TZDBSQLUpdate::ChangeInPlace(TZDBTable& Table, const std::vector<TZDBPageItemID>& Records,
                                  const std::vector<int32_t>& FieldNos,
                                  std::vector<std::unique_ptr<TZDBExpression>>& FieldValues,
                                  std::vector<std::unique_ptr<TZDBVariant>>& Values) {
  TSetListChange change(Table, FieldNos, FieldValues, Values);
  for (const TZDBPageItemID& record : Records) {
    Table.ChangeRecord(record, change);
    ++RowsAffected;
  }
}

TZDBExecResult TZDBSQLUpdate::ExecSQL(TZDBSQLQueryContext& Query, bool) {
  // Reset so that a rerun of the statement counts from zero.
  RowsAffected = 0;
  TZDBSQLTargetTable target;
  target.Prepare(Query, Ref, kQueryDatabasePrefix);
  TZDBTable& table = target.Open();
  // The field numbers follow the order of FieldNames, so field_nos[i] pairs with values[i] on both
  // write paths.
  std::vector<int32_t> field_nos = target.FieldNumbers(FieldNames);
  // The parsed expressions stay as they are for another run; this run binds copies.
  std::vector<std::unique_ptr<TZDBExpression>> field_values;
  for (const auto& v : FieldValues) field_values.push_back(CloneSQLExpression(*v));
  std::unique_ptr<TZDBExpression> where = Where ? CloneSQLExpression(*Where) : nullptr;
  TZDBSQLRowBinding binding(table, Ref.TableName, FTablePseudonym);
  for (auto& v : field_values) binding.Bind(*v, Query);
  if (where) binding.Bind(*where, Query);
  std::unique_ptr<TZDBAO> row_plan;
  if (FieldValuesSubquery) {
    // The binding's scope is passed as the outer scope, which is how the subquery reads the
    // current record's fields.
    row_plan = FieldValuesSubquery->BuildAOTree(Query, false, &binding.Scope());
    // The check runs once per execution, before any record is found or changed.
    if (row_plan->VisibleCount() != static_cast<int32_t>(FieldNames.size()))
      throw EZDBException(20259,
                          "Number of field names does not equal the number of field values: %d "
                          "<> %d. Found at line %d, column %d",
                          {static_cast<int>(FieldNames.size()), row_plan->VisibleCount(), 0, 0});
  }
  // The scope is built after planning but before the records are found, so on a stored table
  // outside a transaction the search already runs under the write lock.
  TZDBSQLWriteScope scope(table);
  // All targets are fixed before the first change, so a change cannot move a record into or out of
  // the selection.
  const std::vector<TZDBPageItemID> records =
      FFinder ? FFinder->Find(Query) : FindSQLTargetRecords(table, binding, where);
  std::vector<std::unique_ptr<TZDBVariant>> values;
  for (size_t i = 0; i < FieldNames.size(); ++i) values.push_back(std::make_unique<TZDBVariant>());
  // BoundToCursor and BeginRecordChanges are evaluated only when there is no row subquery and the
  // scope uses a batch. Any failed condition sends the statement to the per-record loop.
  if (!row_plan && !scope.Remembers() && BoundToCursor(binding, field_values) &&
      table.BeginRecordChanges()) {
    ChangeInPlace(table, records, field_nos, field_values, values);
    scope.Commit();
    return {};
  }
  for (const TZDBPageItemID& record : records) {
    table.GotoRecordID(record);
    // Every value from the record as it was, before any field of it changes.
    binding.Load();
    if (row_plan) {
      // The subquery's first row, read with this record as its outer row; none gives NULLs.
      row_plan->Execute();
      const TZDBRowSet& rows = row_plan->FResult;
      for (size_t i = 0; i < values.size(); ++i) {
        // Column i of the first row goes to field i.
        if (rows.Rows.empty())
          values[i]->Clear(bftUnknown);
        else
          values[i]->Assign(rows.Rows.front()[i], true);
      }
    }
    // In the row-subquery form FieldValues is never filled, so this loop writes nothing there.
    for (size_t i = 0; i < field_values.size(); ++i) {
      TZDBVariant* v = field_values[i]->GetValue(true);
      if (v == nullptr)
        values[i]->Clear(bftUnknown);
      else
        values[i]->Assign(*v, true);
    }
    // Called before Edit so that a remembering scope records the record's values as they were.
    scope.Updating();
    table.Edit();
    for (size_t i = 0; i < values.size(); ++i) table.SetFieldValue(*values[i], field_nos[i], false);
    table.Post();
    ++RowsAffected;
  }
  // An exception before this point leaves the scope uncommitted, and its destructor cancels the
  // batch or undoes the remembered changes.
  scope.Commit();
  return {};
}

}  // namespace veltra
