/*
 * Binds a data-changing statement's expressions to its target table and collects the identifiers
 * of the records a condition selects. TZDBSQLRowBinding sends each expression either straight to
 * the table's cursor, when its tree holds no subquery, or through a scope of the table's columns.
 * For scope-bound expressions, Load refills the scope's row from the active record, so it must run
 * on each record before one of them is evaluated. FindSQLTargetRecords hands a cursor-bound WHERE
 * to the table as its SQL filter and collects the view; otherwise it steps the data set and
 * evaluates the condition record by record. SQLRecordIDOf turns each bookmark into the page and
 * item identifier that both paths return.
 */
#include "engine/query/sql_row_finder.h"

#include <algorithm>
#include <string>

#include "engine/components/table.h"
#include "engine/local/local_cursor.h"
#include "engine/local/local_table_reader.h"
#include "engine/query/query_binder.h"
#include "engine/query/subquery_node.h"
#include "engine/sql/expression.h"
#include "platform/data/field.h"

namespace veltra {

namespace {

// Walks the whole tree depth-first, so one subquery node anywhere, even deep inside a function
// argument, sends the expression through the column scope instead of the cursor.
bool HasSubquery(const TZDBExprNode* Node) {
  if (Node == nullptr) return false;
  if (dynamic_cast<const TZDBExprNodeSubquery*>(Node) != nullptr) return true;
  for (const auto& c : Node->Children)
    if (HasSubquery(c.get())) return true;
  return false;
}

// Builds one column per advanced field definition, in definition order, so column i of the scope
// lines up with field i that Load reads through SQLFieldValue. Every column carries source number
// 0, the scope's single table.
std::vector<TZDBColumnInfo> TableColumns(TZDBTable& Table, const std::string& TableName,
                                         const std::string& Alias) {
  std::vector<TZDBColumnInfo> columns;
  for (int i = 0; i < Table.AdvFieldDefs().Count(); ++i) {
    const TZDBAdvFieldDef& d = *Table.AdvFieldDefs().Items(i);
    TZDBColumnInfo c;
    c.Name = d.Name;
    c.FieldName = d.Name;
    c.TableName = TableName;
    c.TableAlias = Alias;
    c.Type = d.DataType;
    c.Size = d.Size;
    c.SourceNo = 0;
    columns.push_back(std::move(c));
  }
  return columns;
}

}  // namespace

TZDBSQLRowBinding::TZDBSQLRowBinding(TZDBTable& Table, const std::string& TableName,
                                     const std::string& Alias)
    : LTable(Table), FScope(nullptr, TableColumns(Table, TableName, Alias)) {
  // The row is created once with the scope's column layout and reused for every record; Load
  // overwrites its values in place.
  FRow = TZDBRowSet{FScope.Columns(), {}}.NewRow();
}

void TZDBSQLRowBinding::Bind(TZDBExpression& Expr, TZDBSQLQueryContext& Query) {
  if (Expr.IsEmpty()) return;
  // Without a subquery the expression reads fields straight from the cursor. It is remembered so
  // that Load can point it at the active buffer and FindSQLTargetRecords can recognise it.
  if (!HasSubquery(Expr.Root())) {
    Expr.AssignCursor(LTable.Handle());
    LCursorBound.push_back(&Expr);
    return;
  }
  // The root is taken out and bound against the column scope with the query context, so that
  // subqueries are planned and can read the current row; then it is put back.
  std::unique_ptr<TZDBExprNode> root = Expr.TakeRoot();
  TZDBBindContext context;
  context.Query = &Query;
  FScope.Row = FRow.get();
  BindExpression(root, FScope, context);
  Expr.SetRoot(std::move(root));
  // From now on Load must copy the record's field values into the row.
  FScopeUsed = true;
}

void TZDBSQLRowBinding::Load() {
  // Each cursor-bound expression is repointed at the active buffer on every record, since the
  // buffer can change as the cursor moves.
  for (TZDBExpression* e : LCursorBound) e->AssignCursorBuffer(LTable.ActiveBuffer());
  // Copying field values is skipped while nothing was bound through the scope and Scope was never
  // asked for.
  if (!FScopeUsed) return;
  const int32_t width = static_cast<int32_t>(FScope.Columns().size());
  // Copies each column of the active record; BLOB fields are read through the field rather than
  // from the record slot.
  for (int32_t i = 0; i < width; ++i) SQLFieldValue(LTable, i, FRow[i]);
  FScope.Row = FRow.get();
}

bool TZDBSQLRowBinding::BoundToCursor(const TZDBExpression* Expr) const {
  return std::find(LCursorBound.begin(), LCursorBound.end(), Expr) != LCursorBound.end();
}

// Erases every occurrence of the pointer, so Load no longer repoints an expression whose ownership
// has moved to the table's filter.
void TZDBSQLRowBinding::Forget(const TZDBExpression* Expr) {
  LCursorBound.erase(std::remove(LCursorBound.begin(), LCursorBound.end(), Expr),
                     LCursorBound.end());
}

void SQLFieldValue(TZDBTable& Table, int32_t FieldNo, TZDBVariant& Value) {
  // FieldByNumber counts from 1, hence FieldNo + 1. A field not found, or one that is not a BLOB,
  // is read from the record slot.
  TField* field = Table.Fields().FieldByNumber(FieldNo + 1);
  if (field == nullptr || !field->IsBlob()) {
    Table.GetFieldValue(Value, FieldNo, false);
    return;
  }
  // A wide memo becomes a wide varchar and a plain memo an ANSI varchar; a null field leaves the
  // value cleared to that type.
  if (field->DataType() == ftWideMemo) {
    Value.Clear(bftWideVarchar);
    if (!field->IsNull()) Value.SetAsWideString(field->AsWideString());
  } else if (field->DataType() == ftMemo) {
    Value.Clear(bftVarchar);
    if (!field->IsNull()) Value.SetAsAnsiString(field->AsString());
  } else {
    // Bytes, which may hold zeros: with a terminator after them, which the value's text
    // leaves out again.
    Value.Clear(bftBlob);
    if (field->IsNull()) return;
    std::string bytes = field->AsString();
    bytes.push_back('\0');
    // For three stored bytes the size passed is 4, the terminator included.
    Value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob);
  }
}

// Only the cloned tree (an expression without a root stays without one) and these six settings
// carry over to the fresh expression.
std::unique_ptr<TZDBExpression> CloneSQLExpression(const TZDBExpression& Expr) {
  auto copy = std::make_unique<TZDBExpression>();
  if (Expr.Root() != nullptr) copy->SetRoot(Expr.Root()->Clone());
  copy->FCaseInsensitive = Expr.FCaseInsensitive;
  copy->FPartialKey = Expr.FPartialKey;
  copy->F3ValueLogic = Expr.F3ValueLogic;
  copy->FInMemory = Expr.FInMemory;
  copy->FDatabaseName = Expr.FDatabaseName;
  copy->FSessionName = Expr.FSessionName;
  return copy;
}

namespace {

// The records of the table's view in one pass of its cursor; false when the cursor leaves
// the view to its own walk.
bool CollectView(TZDBTable& Table, std::vector<TZDBPageItemID>& Found) {
  return TZDBLocalTableReader(*Table.Handle()).CollectView(Found);
}

}  // namespace

TZDBPageItemID SQLRecordIDOf(const TBookmark& Bookmark) {
  // The table's bookmark of a record: its page then its item, little-endian.
  TZDBPageItemID id;
  // A bookmark shorter than six bytes yields a default-constructed identifier.
  if (Bookmark.size() < 6) return id;
  // Example: bytes 01 02 00 00 05 00 give page 1 + 2·256 = 513 and item 5.
  id.PageNo = static_cast<int32_t>(
      static_cast<uint32_t>(Bookmark[0]) | static_cast<uint32_t>(Bookmark[1]) << 8 |
      static_cast<uint32_t>(Bookmark[2]) << 16 | static_cast<uint32_t>(Bookmark[3]) << 24);
  id.PageItemNo = static_cast<uint16_t>(Bookmark[4] | Bookmark[5] << 8);
  return id;
}

std::vector<TZDBPageItemID> FindSQLTargetRecords(TZDBTable& Table, TZDBSQLRowBinding& Binding,
                                                 std::unique_ptr<TZDBExpression>& Where) {
  std::vector<TZDBPageItemID> found;
  // Only a non-empty WHERE that was bound to the cursor takes the filter path; a scope-bound one
  // must be evaluated record by record after Load.
  if (Where && !Where->IsEmpty() && Binding.BoundToCursor(Where.get())) {
    // The cursor searches with the condition, through an index where one fits.
    Binding.Forget(Where.get());
    Table.SetSQLFilter(std::move(Where));
    try {
      // When the reader cannot collect the view in one pass, the filtered data set is stepped
      // instead; it already shows only matching records.
      if (!CollectView(Table, found))
        for (Table.First(); !Table.Eof(); Table.Next())
          found.push_back(SQLRecordIDOf(Table.GetBookmark()));
    } catch (...) {
      Table.SetSQLFilter(nullptr);
      throw;
    }
    Table.SetSQLFilter(nullptr);
    return found;
  }
  // A null or empty WHERE selects every record, and then the one-pass view collection is tried
  // first.
  const bool all = !Where || Where->IsEmpty();
  if (all && CollectView(Table, found)) return found;
  for (Table.First(); !Table.Eof(); Table.Next()) {
    if (!all) {
      // Load refreshes the cursor buffers and the scope row before each evaluation; a false result
      // skips the record.
      Binding.Load();
      if (!Where->GetResult()) continue;
    }
    found.push_back(SQLRecordIDOf(Table.GetBookmark()));
  }
  return found;
}

}  // namespace veltra
