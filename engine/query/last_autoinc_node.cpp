/*
 * Evaluates LASTAUTOINC for one table column. Bind keeps the query context, opens the table
 * read-only to find the column and takes its type. The first evaluation after Bind or Rearm opens
 * the table again, caches the value and reuses it until the next Bind or Rearm. Each opening uses
 * a new table component that is dropped when its function returns.
 */
#include "engine/query/last_autoinc_node.h"

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/core/zdb_exception.h"
#include "platform/text/collation.h"
#include "engine/tables/memory_database.h"

namespace veltra {

TZDBExprNodeLastAutoInc::TZDBExprNodeLastAutoInc(std::string Table, bool InMemory,
                                                 std::string Column)
    : FTableName(std::move(Table)), FColumnName(std::move(Column)), FInMemory(InMemory) {
  Operator = doLASTAUTOINC;
}

std::unique_ptr<TZDBExprNode> TZDBExprNodeLastAutoInc::Clone() const {
  // The copy keeps the binding (context and column type), but its FRead keeps its default false,
  // so the copy reads the value again when first evaluated.
  auto n = std::make_unique<TZDBExprNodeLastAutoInc>(FTableName, FInMemory, FColumnName);
  CopyBaseTo(*n);
  n->LQuery = LQuery;
  n->FColumnType = FColumnType;
  return n;
}

int32_t TZDBExprNodeLastAutoInc::GetDataSize() {
  // Before Bind, FColumnType is aftLargeint, so the size is that type's size.
  return BaseFieldTypeDataSize(AdvancedToBaseFieldType(FColumnType));
}

std::unique_ptr<TZDBTable> TZDBExprNodeLastAutoInc::OpenTable() const {
  auto t = std::make_unique<TZDBTable>();
  if (LQuery->Database != nullptr) t->SetSessionName(LQuery->Database->SessionName());
  // With neither a memory request nor a database, no database name is set.
  if (FInMemory || LQuery->InMemory)
    t->SetDatabaseName(kMemoryDatabaseName);
  else if (LQuery->Database != nullptr)
    t->SetDatabaseName(LQuery->Database->DatabaseName());
  t->SetTableName(FTableName);
  t->SetReadOnly(true);
  try {
    t->Open();
  } catch (const std::exception& e) {
    throw EZDBException(10303, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                        {FTableName, FInMemory ? 1 : 0, std::string(e.what())});
  }
  return t;
}

void TZDBExprNodeLastAutoInc::Bind(TZDBSQLQueryContext& Query) {
  LQuery = &Query;
  // Rebinding clears the cache, so the next evaluation reads the current value.
  FRead = false;
  std::unique_ptr<TZDBTable> t = OpenTable();
  TZDBAdvFieldDefs& defs = t->AdvFieldDefs();
  // The first definition that matches gives the type; a column with no match raises 30337.
  for (int i = 0; i < defs.Count(); ++i)
    if (SameText(defs.Items(i)->Name, FColumnName)) {
      FColumnType = defs.Items(i)->DataType;
      return;
    }
  throw EZDBException(30337, "Field '%s' not found", {FColumnName});
}

TZDBVariant& TZDBExprNodeLastAutoInc::GetDataValue() {
  if (LQuery == nullptr)
    throw EZDBException(30534, "LASTAUTOINC(%s, %s) cannot be used in this statement",
                        {FTableName, FColumnName});
  if (!FRead) {
    std::unique_ptr<TZDBTable> t = OpenTable();
    // The value is cleared to a 64-bit integer before it is set, whatever the column's type.
    Value.Clear(bftSignedInt64);
    Value.SetAsInt64(t->LastAutoincValue(FColumnName));
    FRead = true;
  }
  return Value;
}

}  // namespace veltra
