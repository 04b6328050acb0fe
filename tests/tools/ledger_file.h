// A small purchases table in a database file, made through the components: an autoincrement
// key, text with accents, quotes, commas and line breaks, NULLs, an empty text, numbers, dates
// and date-times, booleans, with a primary key and two more indexes.
#pragma once

#include <memory>
#include <string>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "platform/data/field.h"
#include "platform/text/code_page.h"
#include "platform/text/date_utils.h"

namespace veltra::shell_test {

// The database is created and opened under the name LEDGER_MAKER, and the table finds it by that
// same name; the database is closed only after the table's scope ends.
inline void MakeLedger(const std::string& path, const std::string& password = "") {
  auto db = std::make_unique<TZDBDatabase>();
  db->SetDatabaseName("LEDGER_MAKER");
  db->SetDatabaseFileName(path);
  db->SetPassword(password);
  db->CreateDatabase();
  db->Open();
  {
    TZDBTable t;
    t.SetDatabaseName("LEDGER_MAKER");
    t.SetTableName("acquisti");
    t.AdvFieldDefs().Add("id", aftAutoInc);
    t.AdvFieldDefs().Add("fornitore", aftString, 40, true);
    t.AdvFieldDefs().Add("prezzo", aftDouble);
    t.AdvFieldDefs().Add("data", aftDate);
    t.AdvFieldDefs().Add("consegna", aftDateTime);
    t.AdvFieldDefs().Add("pagato", aftBoolean);
    t.AdvFieldDefs().Add("nota", aftString, 60);
    t.AdvIndexDefs().Add("pk", "id", ixPrimary);
    // idx_fornitore compares the supplier name without regard to case; idx_data sorts by date
    // descending, with price as the second key.
    TZDBAdvIndexDef* by_name = t.AdvIndexDefs().Add("idx_fornitore", "fornitore", 0);
    by_name->CaseInsFields = "fornitore";
    TZDBAdvIndexDef* by_date = t.AdvIndexDefs().Add("idx_data", "data;prezzo", 0);
    by_date->DescFields = "data";
    t.CreateTable();
    t.Open();
    // Each row follows Append, then set fields, then Post; id is never set, so the autoincrement
    // key fills it.
    t.Append();
    t.FieldByName("fornitore")->SetAsString("Amazon");
    t.FieldByName("prezzo")->SetAsFloat(12.5);
    t.FieldByName("data")->SetAsDateTime(EncodeDate(2024, 3, 31));
    t.FieldByName("consegna")->SetAsDateTime(EncodeDate(2024, 4, 2) + EncodeTime(10, 30, 0, 0));
    t.FieldByName("pagato")->SetAsBoolean(true);
    t.Post();
    t.Append();
    // The text is converted from UTF-8 to the single-byte code page before it is stored, so the
    // accented e takes one byte.
    t.FieldByName("fornitore")->SetAsString(Utf8ToAnsi("Caff\u00E8 \"Roma\", Srl"));
    t.FieldByName("prezzo")->SetAsFloat(1234.75);
    t.FieldByName("data")->SetAsDateTime(EncodeDate(2023, 12, 31));
    // This row leaves consegna unset, and the next sets only fornitore and nota, which leaves the
    // other fields NULL.
    t.FieldByName("pagato")->SetAsBoolean(false);
    t.FieldByName("nota")->SetAsString("riga uno\nriga due");
    t.Post();
    t.Append();
    t.FieldByName("fornitore")->SetAsString("Zalando");
    // The third row's note is set to an empty text, unlike the first row, which never sets it.
    t.FieldByName("nota")->SetAsString("");
    t.Post();
    t.Close();
  }
  db->Close();
}

}  // namespace veltra::shell_test
