/*
 * Builds the two purchase reports as bands of text objects over one report dataset.
 * NewPurchaseReport sets the page they share (A4 portrait, 10 mm margins), the default font and
 * the dataset with its aliases. Each builder then adds its bands and returns the report, which the
 * caller owns and runs over a query already filled with the report's statement. Bracketed texts
 * are expressions resolved per row or per page, and positions and sizes are in millimetres.
 */
#include "app/purchase_reports.h"

namespace veltra {

namespace {

// A4 portrait, 10 mm margins, Arial 10 pt for objects without their own font.
std::unique_ptr<TReport> NewPurchaseReport(const std::string& name, TDataSet* query,
                                           TReportDataSet*& dataset) {
  auto report = std::make_unique<TReport>(name);
  TReportPageSettings& page = report->Page();
  page.PaperWidth = 210;
  page.PaperHeight = 297;
  page.Orientation = poPortrait;
  page.LeftMargin = page.TopMargin = page.RightMargin = page.BottomMargin = 10;
  report->SetDefaultFont({"Arial", 10, false});
  // The dataset name is the one every bracketed expression below refers to, as in
  // frxDBDataset1."Data", so renaming it means changing each expression.
  dataset = report->AddDataSet("frxDBDataset1", query);
  // DataOrd is reachable only under its alias Data, and only these four fields are exposed to the
  // expressions.
  dataset->AddAlias("DataOrd", "Data");
  dataset->AddAlias("Fornitore", "Fornitore");
  dataset->AddAlias("Prodotto", "Prodotto");
  dataset->AddAlias("Prezzo", "Prezzo");
  return report;
}

}  // namespace

std::unique_ptr<TReport> BuildOrderListReport(TDataSet* query) {
  TReportDataSet* dataset = nullptr;
  std::unique_ptr<TReport> report = NewPurchaseReport("frxReport1", query, dataset);

  TReportBand* header = report->AddBand(btPageHeader, "PageHeader1", 19);
  header->AddText("Memo1", 63, 1, 73, "Lista ordini per acquisti on line")
      .SetFont("Arial", 13, true);
  // The column titles are one text spaced out by hand to sit over the master band's texts at 1,
  // 22, 68 and 132 mm, so moving a column means respacing this text.
  header
      ->AddText("Memo2", 3, 11, 149,
                "Data          Fornitore                          Prodotto                     "
                "                       Prezzo")
      .SetFont("Arial", 11, true);

  TReportBand* master = report->AddBand(btMasterData, "MasterData1", 6);
  master->SetDataSet(dataset);
  master->AddText("Memo3", 1, 0, 21, "[frxDBDataset1.\"Data\"]");
  master->AddText("Memo4", 22, 0, 38, "[frxDBDataset1.\"Fornitore\"]");
  master->AddText("Memo5", 68, 0, 58, "[frxDBDataset1.\"Prodotto\"]");
  // Two decimals, e.g. a price of 12.5 prints as 12.50.
  master->AddText("Memo6", 132, 0, 21, "[frxDBDataset1.\"Prezzo\"]")
      .SetHAlign(haRight)
      .SetDisplayFormat("%2.2f");

  // The footer comes once, after the last master row, so its SUM covers every record the query
  // holds.
  TReportBand* footer = report->AddBand(btFooter, "Footer1", 9);
  footer->AddText("Memo7", 49, 2, 37, "Totale acquistato :").SetFont("Arial", 10, true);
  footer->AddText("Memo8", 86, 2, 33, "[SUM(<frxDBDataset1.\"Prezzo\">)]")
      .SetHAlign(haRight)
      .SetFont("Arial", 10, true);

  TReportBand* page_footer = report->AddBand(btPageFooter, "PageFooter1", 6);
  // [Date] and [Page#] are filled in on each page.
  page_footer->AddText("Memo9", 2, 0, 21, "[Date]");
  page_footer->AddText("Memo10", 151, 0, 15, "Pag.:");
  page_footer->AddText("Memo11", 168, 0, 21, "[Page#]");
  return report;
}

std::unique_ptr<TReport> BuildSupplierStatisticsReport(TDataSet* query) {
  TReportDataSet* dataset = nullptr;
  std::unique_ptr<TReport> report = NewPurchaseReport("frxReport2", query, dataset);

  TReportBand* title = report->AddBand(btReportTitle, "ReportTitle1", 12);
  title->AddText("Memo1", 61, 1, 94, "  Statistiche acquisti al : [Date]")
      .SetHeight(7)
      .SetFont("Arial", 14, true);

  TReportBand* group_header = report->AddBand(btGroupHeader, "GroupHeader1", 9);
  // A new group starts each time Fornitore changes from one row to the next, so the query must be
  // ordered by Fornitore first, as kSupplierStatisticsSql is; otherwise one supplier would be
  // split into several groups.
  group_header->SetCondition("frxDBDataset1.\"Fornitore\"");
  group_header->AddText("Memo2", 3, 0, 25, "Fornitore :");
  group_header->AddText("Memo3", 31, 0, 52, "[frxDBDataset1.\"Fornitore\"]")
      .SetHeight(6)
      .SetFont("Arial", 12, true);

  TReportBand* master = report->AddBand(btMasterData, "MasterData1", 8);
  master->SetDataSet(dataset);
  master->AddText("Memo4", 31, 1, 53, "[frxDBDataset1.\"Prodotto\"]");
  master->AddText("Memo5", 87, 1, 27, "[frxDBDataset1.\"Data\"]");
  master->AddText("Memo6", 120, 1, 6, "€ :");
  master->AddText("Memo7", 128, 1, 21, "[frxDBDataset1.\"Prezzo\"]")
      .SetHAlign(haRight)
      .SetDisplayFormat("%2.2f");

  TReportBand* group_footer = report->AddBand(btGroupFooter, "GroupFooter1", 6);
  // The footer is tied to this header so that it closes each group.
  group_header->SetGroupFooter(group_footer);
  group_footer->AddText("Memo8", 31, 0, 17, "Totale €:");
  // SUM and COUNT are scoped to MasterData1, so they restart with each group: a supplier with
  // purchases of 10.00 and 5.50 shows 15.50 and 2.
  group_footer->AddText("Memo9", 51, 0, 25, "[SUM(<frxDBDataset1.\"Prezzo\">,MasterData1)]")
      .SetDisplayFormat("%2.2f")
      .SetFont("Arial", 10, true);
  group_footer->AddText("Memo10", 108, 0, 29, "N. di transazioni :");
  group_footer->AddText("Memo11", 136, 0, 25, "[COUNT(MasterData1)]").SetFont("Arial", 10, true);

  TReportBand* page_footer = report->AddBand(btPageFooter, "PageFooter1", 6);
  page_footer->AddText("Memo12", 2, 0, 25, "[Date]");
  page_footer->AddText("Memo13", 152, 0, 10, "Pag.:");
  page_footer->AddText("Memo14", 165, 0, 21, "[Page#]");
  return report;
}

}  // namespace veltra
