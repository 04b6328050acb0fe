// The two printable reports of the purchase ledger, built in code: the list of orders with a
// grand total, and the purchases grouped by supplier with a total and a count per supplier.
// Both read the ledger query (not owned) through the report dataset "frxDBDataset1", which
// exposes only the fields DataOrd, Fornitore, Prodotto and Prezzo, as Data, Fornitore,
// Prodotto and Prezzo. The caller fills the query with the statement of the report first.
#pragma once

#include <memory>

#include "platform/report/report.h"

namespace veltra {

// The statements that feed the two reports.
inline constexpr const char* kOrderListSql = "select * from ordaTB ORDER BY DataOrd ASC";
inline constexpr const char* kSupplierStatisticsSql =
    "select * from ordaTB ORDER BY Fornitore,DataOrd ASC";

// "Lista ordini per acquisti on line": page header, one row per purchase, the grand total
// after the last one, date and page number at the foot of every page.
std::unique_ptr<TReport> BuildOrderListReport(TDataSet* query);

// "Statistiche acquisti al": a title on the first page, one group per supplier with its rows,
// its total and its number of purchases, date and page number at the foot of every page.
std::unique_ptr<TReport> BuildSupplierStatisticsReport(TDataSet* query);

}  // namespace veltra
