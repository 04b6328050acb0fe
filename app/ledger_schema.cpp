/*
 * Builds a new, empty ledger file. CreateLedgerFile refuses an existing path, then creates and
 * opens the database under the component name LEDGER_MAKER. It gives each of two fresh tables
 * their definitions from DefinePurchasesTable or DefineListsTable before calling CreateTable, and
 * closes the database at the end.
 */
#include "app/ledger_schema.h"

#include <filesystem>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "platform/data/db_error.h"

namespace veltra {

void DefinePurchasesTable(TZDBTable& table) {
  TFieldDefs& f = table.FieldDefs();
  // Field and index definitions are cleared first, so definitions left on a reused table do not
  // end up in the new one.
  f.Clear();
  f.Add("num", ftAutoInc);
  f.Add("DataOrd", ftDate, 0, true);
  f.Add("Fornitore", ftString, 10, true);
  f.Add("Prodotto", ftString, 20, true);
  f.Add("Prezzo", ftFloat);
  f.Add("DataPag", ftDate);
  f.Add("Note", ftString, 20);
  f.Add("MezzoPag", ftString, 20);
  f.Add("DataSped", ftDate);
  f.Add("DataCons", ftDate);
  f.Add("delta", ftSmallint);
  f.Add("delta2", ftSmallint);
  table.IndexDefs().Clear();
  // num is the only index: primary and unique, so each purchase keeps a distinct number.
  table.IndexDefs().Add("idxNum", "num", ixPrimary | ixUnique);
}

void DefineListsTable(TZDBTable& table) {
  TFieldDefs& f = table.FieldDefs();
  f.Clear();
  f.Add("FRN", ftString, 10);
  f.Add("MP", ftString, 20);
  // orda2TB gets no index at all; clearing still drops any index definitions the table already
  // had.
  table.IndexDefs().Clear();
}

void CreateLedgerFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    DatabaseErrorFmt("The file '%s' already exists", {path});
  }
  // A name of its own, so that a window with its "orda.zdb" database may be open meanwhile.
  TZDBDatabase db;
  db.SetDatabaseName("LEDGER_MAKER");
  db.SetDatabaseFileName(path);
  db.CreateDatabase();
  db.Open();
  TZDBTable purchases;
  purchases.SetDatabaseName("LEDGER_MAKER");
  purchases.SetTableName(kPurchasesTable);
  DefinePurchasesTable(purchases);
  purchases.CreateTable();
  TZDBTable lists;
  lists.SetDatabaseName("LEDGER_MAKER");
  lists.SetTableName(kListsTable);
  DefineListsTable(lists);
  lists.CreateTable();
  db.Close();
}

}  // namespace veltra
