/*
 * Parses an INSERT statement into a target reference plus either a list of value rows or an
 * embedded query, then runs it against an opened table component. ExecSQL opens the target, checks
 * the value counts, binds any LASTAUTOINC nodes and writes each row inside one write scope. INSERT
 * ... SELECT instead runs the query first, buffers every value and only then appends the rows. The
 * processor can run the parsed rows again with new parameter values through RerunExpressions.
 */
#include "engine/query/sql_insert.h"

#include <deque>

#include "engine/components/table.h"
#include "engine/core/variant.h"
#include "engine/core/zdb_exception.h"
#include "engine/query/last_autoinc_node.h"
#include "engine/query/sql_row_finder.h"
#include "engine/query/sql_union.h"
#include "engine/query/sql_write_scope.h"
#include "platform/text/collation.h"

namespace veltra {

namespace {

constexpr const char* kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* kTokenExpectedAt =
    "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char* kCountMismatch =
    "Number of field names does not equal the number of field values: %d <> %d. Found at line "
    "%d, column %d";

// Visits children before the node itself, so nested LASTAUTOINC nodes land in Out ahead of any
// enclosing one, and each is bound to the query's context as it is found.
void BindLastAutoIncs(TZDBExprNode& Node, TZDBSQLQueryContext& Query,
                      std::vector<TZDBExprNodeLastAutoInc*>& Out) {
  for (auto& c : Node.Children) BindLastAutoIncs(*c, Query, Out);
  if (auto* last = dynamic_cast<TZDBExprNodeLastAutoInc*>(&Node)) {
    last->Bind(Query);
    Out.push_back(last);
  }
}

}  // namespace

TZDBSQLInsert::TZDBSQLInsert(TZDBLexer& Lexer, TZDBSQLQueryContext& Query)
    : TZDBSQLCommand(Lexer, Query) {
  if (Token.TokenType == tktNone) throw EZDBException(30204, "Blank SQL command");
  NextTokenOrEnd(30205);
  if (!IsCurrentWord(rwINTO)) RaiseExpected(30206, kTokenExpectedAt, "INTO");
  NextTokenOrEnd(30209);
  Ref = ParseSQLTableRef(*LLex, {30207, 30210, 30209}, false);
  IntoMemory = Ref.IntoMemory;
  // Steps the lexer back one token and makes it current again, so the NextTokenOrEnd below
  // advances from there with 30213 as its end-of-text code.
  LLex->SetCurrentTokenNo(LLex->GetCurrentTokenNo() - 1);
  CurrentToken();
  NextTokenOrEnd(30213);
  // A "(" followed by SELECT or another "(" opens a parenthesised query, not a field list, so
  // parsing of the query starts at this "(".
  if (Token.TokenType == tktLeftParenthesis) {
    TToken next;
    LLex->LookNextToken(next);
    if (IsReservedWord(next, rwSELECT) || next.TokenType == tktLeftParenthesis) {
      ParseSelect();
      return;
    }
    for (;;) {
      // Reserved words are accepted as field names here, along with plain, quoted and bracketed
      // names.
      NextTokenExpect({tktString, tktQuotedString, tktBracketedString, tktReservedWord}, 2156,
                      "Field name expected, but '%s' found at line %d, column %d");
      FieldNames.push_back(Token.Text);
      NextTokenOrEnd(30211);
      if (Token.TokenType == tktRightParenthesis) break;
      if (Token.TokenType != tktComma)
        RaiseAtToken(30212, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
    }
    NextTokenOrEnd(30213);
  }
  // After the optional field list, SELECT or "(" starts a query source; anything else must be
  // VALUES.
  if (IsCurrentWord(rwSELECT) || Token.TokenType == tktLeftParenthesis) {
    ParseSelect();
    return;
  }
  if (!IsCurrentWord(rwVALUES)) RaiseExpected(30215, kTokenExpectedAt, "VALUES");
  ParseValues();
}

TZDBSQLInsert::~TZDBSQLInsert() = default;

// The constants collected here are what the processor refreshes from the parameters, in row order
// and then value order, when it runs the statement again.
bool TZDBSQLInsert::RerunExpressions(std::vector<TZDBExpression*>& Exprs) {
  // INSERT ... SELECT keeps its parameters in its parsed query.
  if (InternalSelecter) return false;
  for (TRow& row : FieldValues)
    for (auto& v : row.Values) Exprs.push_back(v.get());
  return true;
}

void TZDBSQLInsert::ParseSelect() {
  // The query's starting position is kept for the 20259 count error that ExecSelect raises later.
  SelectLine = Token.LineNum;
  SelectColumn = Token.ColumnNum;
  InternalSelecter = std::make_unique<TZDBSQLUnion>(*LLex, *LQuery);
  if (CurrentToken())
    RaiseAtToken(30225, "End of SQL command expected, but '%s' found at line %d, column %d");
}

void TZDBSQLInsert::ExecSelect(TZDBSQLQueryContext& Query, TZDBTable& Table,
                               const std::vector<int32_t>& FieldNos) {
  // The whole result is read before the first record is written, so that a SELECT over the
  // target itself sees none of the statement's own rows.
  InternalSelecter->ExecSQL(Query, false);
  TZDBTable* source = InternalSelecter->GetResultDataset();
  // With no result dataset the width is 0, which still fails the count check below unless the
  // table has no fields at all.
  const int width = source != nullptr ? source->FieldCount() : 0;
  const int expected =
      FieldNames.empty() ? Table.Fields().Count() : static_cast<int>(FieldNames.size());
  if (width != expected)
    throw EZDBException(20259, kCountMismatch, {expected, width, SelectLine, SelectColumn});
  // Row after row, `width` values each, kept in blocks (no allocation per value). A BLOB or
  // memo column gives its stored value, not the reference its record slot holds.
  std::deque<TZDBVariant> values;
  size_t row_count = 0;
  for (source->First(); !source->Eof(); source->Next()) {
    // The deque grows only at its end, so references to elements already written stay valid while
    // SQLFieldValue fills the new one. A row's values sit at r * width + i: with width 3, row 2
    // column 1 is element 7.
    for (int i = 0; i < width; ++i) SQLFieldValue(*source, i, values.emplace_back());
    ++row_count;
  }
  TZDBSQLWriteScope scope(Table, 20224);
  for (size_t r = 0; r < row_count; ++r) {
    Table.Append();
    for (int i = 0; i < width; ++i)
      Table.SetRowFieldValue(values[r * static_cast<size_t>(width) + static_cast<size_t>(i)],
                             FieldNames.empty() ? i : FieldNos[static_cast<size_t>(i)], FFieldMap);
    Table.Post();
    // Nothing can fail after the last row: only the rows before it may need undoing.
    if (r + 1 < row_count) scope.Inserted();
    ++RowsAffected;
  }
  scope.Commit();
}

void TZDBSQLInsert::ParseValues() {
  for (;;) {
    NextTokenExpect({tktLeftParenthesis}, 30214,
                    "'(' symbol expected, but '%s' found at line %d, column %d");
    TRow row;
    row.LineNum = Token.LineNum;
    row.ColumnNum = Token.ColumnNum;
    for (;;) {
      NextTokenOrEnd(30203);
      const TToken start = Token;
      auto expr = std::make_unique<TZDBExpression>();
      expr->ParseForValueExpression(*LLex);
      // An empty expression means no value could be read at this token, so the error names the
      // token where the value should have started.
      if (expr->IsEmpty())
        throw EZDBException(30357, "Error parsing parameter '%s' at line %d, column %d",
                            {start.Text, start.LineNum, start.ColumnNum});
      row.Values.push_back(std::move(expr));
      // Running out of tokens after a value reports the position where that value began.
      if (!CurrentToken())
        throw EZDBException(30203, kUnexpectedEnd, {start.LineNum, start.ColumnNum});
      if (Token.TokenType == tktRightParenthesis) break;
      if (Token.TokenType != tktComma)
        RaiseAtToken(30212, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
    }
    // Every row must fill the listed fields exactly, before anything is written.
    if (!FieldNames.empty() && row.Values.size() != FieldNames.size())
      throw EZDBException(20259, kCountMismatch,
                          {static_cast<int>(FieldNames.size()), static_cast<int>(row.Values.size()),
                           row.LineNum, row.ColumnNum});
    FieldValues.push_back(std::move(row));
    // The end of the statement after a row's ")" finishes the VALUES list; any other token except
    // "," is an error.
    if (!NextToken()) break;
    if (Token.TokenType != tktComma)
      RaiseAtToken(30212, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
  }
}

TZDBExecResult TZDBSQLInsert::ExecSQL(TZDBSQLQueryContext& Query, bool) {
  RowsAffected = 0;
  TZDBSQLTargetTable target;
  target.Prepare(Query, Ref, kQueryDatabasePrefix);
  // The table-locked code is 20224 for INSERT ... SELECT and 20223 for VALUES.
  TZDBTable& table = target.Open(InternalSelecter ? 20224 : 20223);
  // Target field numbers of the listed fields, or the table's leading fields.
  std::vector<int32_t> field_nos = target.FieldNumbers(FieldNames);
  if (InternalSelecter) {
    ExecSelect(Query, table, field_nos);
    return {};
  }
  const int field_count = table.Fields().Count();
  // Without a field list a row may be shorter than the table and then fills only the leading
  // fields, but it may not be longer. With 3 fields, a 4-value row raises 20259.
  for (const TRow& row : FieldValues)
    if (FieldNames.empty() && static_cast<int>(row.Values.size()) > field_count)
      throw EZDBException(
          20259, kCountMismatch,
          {field_count, static_cast<int>(row.Values.size()), row.LineNum, row.ColumnNum});
  // Values that read the statement's database (LASTAUTOINC) learn it once per context and
  // read it again on every run.
  if (LBoundQuery != &Query) {
    FLastAutoIncs.clear();
    for (const TRow& row : FieldValues)
      for (const auto& v : row.Values)
        if (v->Root() != nullptr) BindLastAutoIncs(*v->Root(), Query, FLastAutoIncs);
    LBoundQuery = &Query;
  }
  for (TZDBExprNodeLastAutoInc* n : FLastAutoIncs) n->Rearm();
  TZDBSQLWriteScope scope(table);
  for (const TRow& row : FieldValues) {
    table.Append();
    for (size_t i = 0; i < row.Values.size(); ++i) {
      // Each value is evaluated while its row is written, after Append, so a LASTAUTOINC value can
      // read autoincrements produced by earlier rows of this run.
      TZDBVariant* v = row.Values[i]->GetValue(true);
      const int32_t no = FieldNames.empty() ? static_cast<int32_t>(i) : field_nos[i];
      if (v == nullptr)
        throw EZDBException(30356, "Parameter Value undefined (FieldName='%s', Type='%s')",
                            {table.Fields()[no]->FieldName(), std::string("Unknown")});
      table.SetRowFieldValue(*v, no, FFieldMap);
    }
    table.Post();
    // Nothing can fail after the last row: only the rows before it may need undoing.
    if (&row != &FieldValues.back()) scope.Inserted();
    ++RowsAffected;
  }
  scope.Commit();
  return {};
}

}  // namespace veltra
