/*
 * Creates, opens and reads the ledger file for the window tests. MakeLedger creates orda.zdb, then
 * appends each purchase to table ordaTB inside one transaction. OpenWindow shows the main window
 * on the test folder, the fixed clock and the scripted dialogs. Column reads one field of every
 * row back as text. Each method opens and closes its own connection, so Column reads the file as
 * stored rather than through the window's table.
 */
#include "app_fixture.h"

#include "app/ledger_schema.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "platform/data/field.h"

namespace spesario_test {

void WindowTest::MakeLedger(const std::vector<TPurchase>& purchases) {
  veltra::CreateLedgerFile(LedgerPath());
  veltra::TZDBDatabase db;
  db.SetDatabaseName("FIXTURE");
  db.SetDatabaseFileName(LedgerPath());
  db.Open();
  veltra::TZDBTable t;
  t.SetDatabaseName("FIXTURE");
  t.SetTableName("ordaTB");
  t.Open();
  db.StartTransaction();
  for (const TPurchase& p : purchases) {
    t.Append();
    t.FieldByName("DataOrd")->SetAsDateTime(p.DataOrd);
    t.FieldByName("Fornitore")->SetAsString(p.Fornitore);
    t.FieldByName("Prodotto")->SetAsString(p.Prodotto);
    t.FieldByName("Prezzo")->SetAsFloat(p.Prezzo);
    t.FieldByName("MezzoPag")->SetAsString(p.MezzoPag);
    // A zero date or a negative day count is not written, so that field stays empty.
    if (p.DataSped != 0) t.FieldByName("DataSped")->SetAsDateTime(p.DataSped);
    if (p.DataCons != 0) t.FieldByName("DataCons")->SetAsDateTime(p.DataCons);
    if (p.Delta >= 0) t.FieldByName("delta")->SetAsInteger(p.Delta);
    if (p.Delta2 >= 0) t.FieldByName("delta2")->SetAsInteger(p.Delta2);
    t.Post();
  }
  db.Commit(true);
  t.Close();
  db.Close();
}

std::unique_ptr<spesario::TForm1> WindowTest::OpenWindow() {
  spesario::TLedgerEnvironment env;
  env.DatabaseFolder = Folder();
  env.Now = &FixedNow;
  env.Dialogs = &dialogs_;
  auto w = std::make_unique<spesario::TForm1>(env);
  w->show();
  return w;
}

std::vector<std::string> WindowTest::Column(const std::string& field) {
  veltra::TZDBDatabase db;
  db.SetDatabaseName("CHECK");
  db.SetDatabaseFileName(LedgerPath());
  db.Open();
  veltra::TZDBTable t;
  t.SetDatabaseName("CHECK");
  t.SetTableName("ordaTB");
  t.Open();
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName(field)->Text());
  t.Close();
  db.Close();
  return out;
}

}  // namespace spesario_test
