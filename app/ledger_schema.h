// The ledger's database file: the purchases table ordaTB and the table orda2TB of known
// suppliers and payment methods, with the fields, sizes and order the window relies on.
// Creating goes through a database component of its own (named LedgerMakerName) in the default
// session, which is closed again before returning. Raises the engine's errors.
#pragma once

#include <string>

namespace veltra {

class TZDBTable;

inline constexpr const char* kLedgerFileName = "orda.zdb";
inline constexpr const char* kBackupFileName = "orda.bkp";
inline constexpr const char* kPurchasesTable = "ordaTB";
inline constexpr const char* kListsTable = "orda2TB";

// Gives `table` (closed) the field and index definitions of ordaTB: num (auto-increment, the
// table's order), DataOrd, Fornitore(10), Prodotto(20), Prezzo, DataPag, Note(20), MezzoPag(20),
// DataSped, DataCons, delta, delta2.
void DefinePurchasesTable(TZDBTable& table);
// FRN(10) and MP(20): a supplier and a payment method.
void DefineListsTable(TZDBTable& table);

// Creates a new database file at `path` with both tables, empty. Raises when `path` exists.
void CreateLedgerFile(const std::string& path);

}  // namespace veltra
