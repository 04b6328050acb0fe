// The two purchase reports over an in-memory ledger: every item where the layout puts it,
// groups with their totals and counts, pagination, and only the four exposed fields.
#include "app/purchase_reports.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/report/purchase_data.h"

namespace veltra {
namespace {

using test_support::ItemsOf;
using test_support::MakeLedger;
using test_support::TextsOf;
using test_support::TPurchase;

// Plain 10-point Arial, shared by the data rows and page footers of both reports, so a changed
// default font fails every expectation that uses it.
const TReportFont kPlain{"Arial", 10, false};

// "w,cc" for an amount in cents, as the Italian two-decimal format writes it.
std::string Euro(int cents) {
  // Splits a count of cents with integer division: Euro(1262) gives "12" and "62", so "12,62";
  // every caller here passes a nonnegative count.
  const std::string c = std::to_string(cents % 100);
  // A one-digit remainder gets a leading zero: Euro(700) gives "7,00" and Euro(25) gives "0,25",
  // matching the two-decimal price format of the reports.
  return std::to_string(cents / 100) + "," + (c.size() == 1 ? "0" + c : c);
}

// One printed item as the test expects it: its band and object names, position and size in
// millimetres on the page, text, font and horizontal alignment.
struct Expected {
  const char* band;
  const char* name;
  double left, top, width, height;
  std::string text;
  TReportFont font;
  TReportHAlign align;
};

// Checks a page item by item, in print order, so the expected list must follow the order in which
// the run emits bands and the objects within them.
void ExpectItems(const TReportPage& page, const std::vector<Expected>& expected) {
  // ASSERT_EQ returns from the function on a count mismatch, so Items[i] below never reads past
  // the end of the page.
  ASSERT_EQ(page.Items.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const TReportItem& item = page.Items[i];
    const Expected& e = expected[i];
    // Labels every failure with band, object and index, so a misplaced item can be found among the
    // many pushed in loops.
    SCOPED_TRACE(std::string(e.band) + "." + e.name + " #" + std::to_string(i));
    EXPECT_EQ(item.Band, e.band);
    EXPECT_EQ(item.Name, e.name);
    // Positions are sums of margins, band tops and offsets in doubles, so they are compared within
    // 1e-9 rather than exactly.
    EXPECT_NEAR(item.Left, e.left, 1e-9);
    EXPECT_NEAR(item.Top, e.top, 1e-9);
    EXPECT_NEAR(item.Width, e.width, 1e-9);
    EXPECT_NEAR(item.Height, e.height, 1e-9);
    EXPECT_EQ(item.Text, e.text);
    EXPECT_EQ(item.Font, e.font);
    EXPECT_EQ(item.HAlign, e.align);
  }
}

// Fixture for both purchase reports; each test builds a ledger, builds a report over it and
// prepares it through Run.
class PurchaseReports : public ::testing::Test {
 protected:
  // Takes day, month, year, the reverse of EncodeDate's order: Day(1, 2, 2014) is 1 February 2014,
  // printed as "01/02/2014".
  static TDateTime Day(int d, int m, int y) { return EncodeDate(y, m, d); }
  TPreparedReport Run(TReport& report) {
    // Pins the report date so the title and page footers print "12/12/2026" instead of the clock's
    // date.
    report.SetToday(EncodeDate(2026, 12, 12));
    return report.Prepare();
  }
};

TEST_F(PurchaseReports, OrderListPlacesEveryItemAsTheLayoutSays) {
  // Prices 12.5 + 3.99 + 7 add up to 23.49, the grand total expected in the footer.
  auto ledger = MakeLedger({{Day(1, 2, 2014), "amazon", "libro", 12.5},
                            {Day(15, 3, 2014), "ebay", "cavo", 3.99},
                            {Day(2, 4, 2014), "amazon", "Caff\xE8 in grani", 7}});
  // The report keeps a raw pointer to the ledger, which stays owned by the unique_ptr and must
  // outlive the run.
  auto report = BuildOrderListReport(ledger.get());
  TPreparedReport prepared = Run(*report);
  ASSERT_EQ(prepared.Pages.size(), 1u);
  const TReportPage& page = prepared.Pages[0];
  // A4 portrait in millimetres.
  EXPECT_EQ(page.Width, 210);
  EXPECT_EQ(page.Height, 297);

  // One text object holds all column titles, spaced by fixed runs of 10, 26 and 44 blanks.
  const std::string columns = "Data" + std::string(10, ' ') + "Fornitore" + std::string(26, ' ') +
                              "Prodotto" + std::string(44, ' ') + "Prezzo";
  const TReportFont bold10{"Arial", 10, true};
  // Page header at the top margin (10), rows from 10 + 19 = 29 every 6 mm, the footer after
  // the last row, the page footer at 297 - 10 - 6 = 281; x is the left margin (10) plus the
  // object's offset in its band.
  std::vector<Expected> expected = {
      {"PageHeader1",
       "Memo1",
       73,
       11,
       73,
       5,
       "Lista ordini per acquisti on line",
       {"Arial", 13, true},
       haLeft},
      {"PageHeader1", "Memo2", 13, 21, 149, 5, columns, {"Arial", 11, true}, haLeft},
  };
  // Prices print with two decimals and a comma: 12.5 becomes "12,50" and 7 becomes "7,00", unlike
  // the unformatted grand total.
  const char* rows[3][4] = {{"01/02/2014", "amazon", "libro", "12,50"},
                            {"15/03/2014", "ebay", "cavo", "3,99"},
                            {"02/04/2014", "amazon", "Caff\u00e8 in grani", "7,00"}};
  for (int r = 0; r < 3; ++r) {
    // Rows start at 29 and step by 6 mm: 29, 35 and 41.
    const double top = 29 + 6 * r;
    expected.push_back({"MasterData1", "Memo3", 11, top, 21, 5, rows[r][0], kPlain, haLeft});
    expected.push_back({"MasterData1", "Memo4", 32, top, 38, 5, rows[r][1], kPlain, haLeft});
    expected.push_back({"MasterData1", "Memo5", 78, top, 58, 5, rows[r][2], kPlain, haLeft});
    expected.push_back({"MasterData1", "Memo6", 142, top, 21, 5, rows[r][3], kPlain, haRight});
  }
  // The footer band begins right after the third row at 29 + 3 * 6 = 47, and its objects sit at
  // 49.
  expected.push_back({"Footer1", "Memo7", 59, 49, 37, 5, "Totale acquistato :", bold10, haLeft});
  // The grand total has no format: the number's own text.
  expected.push_back({"Footer1", "Memo8", 96, 49, 33, 5, "23,49", bold10, haRight});
  expected.push_back({"PageFooter1", "Memo9", 12, 281, 21, 5, "12/12/2026", kPlain, haLeft});
  expected.push_back({"PageFooter1", "Memo10", 161, 281, 15, 5, "Pag.:", kPlain, haLeft});
  // Page number of the only page.
  expected.push_back({"PageFooter1", "Memo11", 178, 281, 21, 5, "1", kPlain, haLeft});
  ExpectItems(page, expected);
}

TEST_F(PurchaseReports, OrderListPaginatesWithHeaderAndFooterOnEveryPage) {
  std::vector<TPurchase> rows;
  // Adding an integer to a TDateTime moves by days; prices 0.25 to 25.00 are multiples of 0.25,
  // exact in a double, so Euro(25 * i) matches exactly.
  for (int i = 1; i <= 100; ++i) rows.push_back({Day(1, 1, 2014) + i, "forn", "prod", i * 0.25});
  auto ledger = MakeLedger(rows);
  ledger->Last();  // the run starts from the first record wherever the dataset stands
  auto report = BuildOrderListReport(ledger.get());
  TPreparedReport prepared = Run(*report);

  // 42 rows of 6 mm fill 29..281 exactly: 42, 42 and 16 rows.
  ASSERT_EQ(prepared.Pages.size(), 3u);
  // 42 + 42 + 16 = 100 records.
  const size_t rows_on_page[] = {42, 42, 16};
  // Runs across pages, so the first price on page 2 is Euro(25 * 43), "10,75": no record is
  // repeated or skipped at a break.
  int next_price = 1;
  for (size_t p = 0; p < prepared.Pages.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    const TReportPage& page = prepared.Pages[p];
    auto header = ItemsOf(page, "PageHeader1");
    ASSERT_EQ(header.size(), 2u);
    // The page header object sits at 11 on every page, not just the first.
    EXPECT_EQ(header[0]->Top, 11);
    EXPECT_EQ(TextsOf(page, "Memo11"), std::vector<std::string>{std::to_string(p + 1)});
    EXPECT_EQ(TextsOf(page, "Memo9"), std::vector<std::string>{"12/12/2026"});
    EXPECT_EQ(ItemsOf(page, "PageFooter1")[0]->Top, 281);

    auto prices = ItemsOf(page, "MasterData1");
    // Each record prints four objects, Memo3 to Memo6.
    ASSERT_EQ(prices.size(), 4 * rows_on_page[p]);
    for (size_t r = 0; r < rows_on_page[p]; ++r) {
      // Index 4r + 3 is Memo6, the price, because a row's objects come in layout order.
      const TReportItem* price = prices[4 * r + 3];
      EXPECT_NEAR(price->Top, 29 + 6.0 * static_cast<double>(r), 1e-9);
      EXPECT_EQ(price->Text, Euro(25 * next_price++));
    }
    // Each 6 mm row ends by 281, where the page footer begins.
    for (const TReportItem* item : prices) EXPECT_LE(item->Top + 6, 281 + 1e-9);
  }
  // The grand total comes once, after the last record: 0.25 * (1 + ... + 100).
  EXPECT_TRUE(TextsOf(prepared.Pages[0], "Memo8").empty());
  EXPECT_TRUE(TextsOf(prepared.Pages[1], "Memo8").empty());
  // 0.25 * 5050 = 1262.5, printed without a format: comma separator and no trailing zero.
  EXPECT_EQ(TextsOf(prepared.Pages[2], "Memo8"), std::vector<std::string>{"1262,5"});
  // After 16 rows the footer band starts at 29 + 96 = 125, its objects 2 mm lower.
  EXPECT_EQ(ItemsOf(prepared.Pages[2], "Footer1")[0]->Top, 29 + 16 * 6 + 2);
}

// 42 rows end exactly at 29 + 42 * 6 = 281, leaving no room for the footer on the first page.
TEST_F(PurchaseReports, AFooterThatDoesNotFitGoesToANewPage) {
  // 42 copies of one purchase priced 1.
  std::vector<TPurchase> rows(42, {Day(1, 1, 2014), "forn", "prod", 1});
  auto ledger = MakeLedger(rows);
  auto report = BuildOrderListReport(ledger.get());
  TPreparedReport prepared = Run(*report);
  ASSERT_EQ(prepared.Pages.size(), 2u);
  EXPECT_EQ(ItemsOf(prepared.Pages[0], "MasterData1").size(), 42u * 4);
  EXPECT_TRUE(ItemsOf(prepared.Pages[0], "Footer1").empty());
  EXPECT_TRUE(ItemsOf(prepared.Pages[1], "MasterData1").empty());
  auto footer = ItemsOf(prepared.Pages[1], "Footer1");
  ASSERT_EQ(footer.size(), 2u);
  // footer[1] is the total; on the new page the footer begins at 29, right under the page header.
  EXPECT_EQ(footer[1]->Top, 29 + 2);
  // An integral total prints with no decimals.
  EXPECT_EQ(footer[1]->Text, "42");
  // The page holding only the footer still gets its page header and page number "2".
  EXPECT_EQ(TextsOf(prepared.Pages[1], "Memo11"), std::vector<std::string>{"2"});
  EXPECT_EQ(ItemsOf(prepared.Pages[1], "PageHeader1").size(), 2u);
}

TEST_F(PurchaseReports, AnEmptyLedgerPrintsHeadersAndAZeroTotal) {
  auto ledger = MakeLedger({});
  auto report = BuildOrderListReport(ledger.get());
  TPreparedReport prepared = Run(*report);
  ASSERT_EQ(prepared.Pages.size(), 1u);
  EXPECT_TRUE(ItemsOf(prepared.Pages[0], "MasterData1").empty());
  // A sum over no records is 0, printed "0".
  EXPECT_EQ(TextsOf(prepared.Pages[0], "Memo8"), std::vector<std::string>{"0"});
  // With no rows the footer follows the page header directly.
  EXPECT_EQ(ItemsOf(prepared.Pages[0], "Footer1")[0]->Top, 29 + 2);

  // The same ledger feeds the statistics report; the first run left it open.
  auto statistics = BuildSupplierStatisticsReport(ledger.get());
  prepared = Run(*statistics);
  ASSERT_EQ(prepared.Pages.size(), 1u);
  // No records means no group is opened, so neither group band prints.
  EXPECT_TRUE(ItemsOf(prepared.Pages[0], "GroupHeader1").empty());
  EXPECT_TRUE(ItemsOf(prepared.Pages[0], "GroupFooter1").empty());
  // The report title prints even with no data.
  EXPECT_EQ(ItemsOf(prepared.Pages[0], "ReportTitle1").size(), 1u);
}

TEST_F(PurchaseReports, StatisticsGroupEachSupplierWithItsTotalAndCount) {
  // The ledger is already ordered by supplier, so each supplier forms one run of records and one
  // group.
  auto ledger = MakeLedger({{Day(1, 2, 2014), "amazon", "libro", 10.1},
                            {Day(2, 2, 2014), "amazon", "cavo", 20.2},
                            {Day(3, 2, 2014), "amazon", "penna", 30.3},
                            {Day(4, 2, 2014), "ebay", "lampada", 5},
                            {Day(5, 2, 2014), "zeta", "tazza", 2.5},
                            {Day(6, 2, 2014), "zeta", "omaggio", 0, true}});
  auto report = BuildSupplierStatisticsReport(ledger.get());
  TPreparedReport prepared = Run(*report);
  ASSERT_EQ(prepared.Pages.size(), 1u);
  const TReportPage& page = prepared.Pages[0];
  // Group totals and counts use bold 10.
  const TReportFont bold10{"Arial", 10, true};
  // The supplier name in the group header uses bold 12.
  const TReportFont bold12{"Arial", 12, true};

  // Title at 10 (12 mm), then group header 9, rows 8, group footer 6, from 22 down.
  std::vector<Expected> expected = {
      {"ReportTitle1",
       "Memo1",
       71,
       11,
       94,
       7,
       "  Statistiche acquisti al : 12/12/2026",
       {"Arial", 14, true},
       haLeft},
  };
  // Expected texts of one group: its rows as product, date and price text, then its total and
  // count.
  struct Group {
    const char* supplier;
    std::vector<std::vector<std::string>> rows;  // product, date, price text
    const char* total;
    const char* count;
  } groups[] = {
      {"amazon",
       {{"libro", "01/02/2014", "10,10"},
        {"cavo", "02/02/2014", "20,20"},
        {"penna", "03/02/2014", "30,30"}},
       "60,60",
       "3"},
      {"ebay", {{"lampada", "04/02/2014", "5,00"}}, "5,00", "1"},
      // A purchase without a price prints no price and adds nothing, but it is counted.
      {"zeta", {{"tazza", "05/02/2014", "2,50"}, {"omaggio", "06/02/2014", ""}}, "2,50", "2"},
  };
  // The title at 10 is 12 mm tall, so the first group header starts at 22.
  double top = 22;
  for (const Group& g : groups) {
    expected.push_back({"GroupHeader1", "Memo2", 13, top, 25, 5, "Fornitore :", kPlain, haLeft});
    expected.push_back({"GroupHeader1", "Memo3", 41, top, 52, 6, g.supplier, bold12, haLeft});
    // Group header is 9 mm: amazon's header at 22, its rows' objects at 32, 40 and 48, its footer
    // at 55, ebay's header at 61.
    top += 9;
    for (const auto& row : g.rows) {
      // Data objects sit 1 mm below the top of their 8 mm row.
      expected.push_back({"MasterData1", "Memo4", 41, top + 1, 53, 5, row[0], kPlain, haLeft});
      expected.push_back({"MasterData1", "Memo5", 97, top + 1, 27, 5, row[1], kPlain, haLeft});
      expected.push_back({"MasterData1", "Memo6", 130, top + 1, 6, 5, "€ :", kPlain, haLeft});
      // The null price row expects empty text here.
      expected.push_back({"MasterData1", "Memo7", 138, top + 1, 21, 5, row[2], kPlain, haRight});
      top += 8;
    }
    expected.push_back({"GroupFooter1", "Memo8", 41, top, 17, 5, "Totale €:", kPlain, haLeft});
    expected.push_back({"GroupFooter1", "Memo9", 61, top, 25, 5, g.total, bold10, haLeft});
    expected.push_back(
        {"GroupFooter1", "Memo10", 118, top, 29, 5, "N. di transazioni :", kPlain, haLeft});
    expected.push_back({"GroupFooter1", "Memo11", 146, top, 25, 5, g.count, bold10, haLeft});
    // Group footer is 6 mm.
    top += 6;
  }
  // This report's page footer objects differ in left and width from the order list's.
  expected.push_back({"PageFooter1", "Memo12", 12, 281, 25, 5, "12/12/2026", kPlain, haLeft});
  expected.push_back({"PageFooter1", "Memo13", 162, 281, 10, 5, "Pag.:", kPlain, haLeft});
  expected.push_back({"PageFooter1", "Memo14", 175, 281, 21, 5, "1", kPlain, haLeft});
  ExpectItems(page, expected);
}

TEST_F(PurchaseReports, StatisticsTitleOnlyOnTheFirstPageAndGroupsSpanPages) {
  // 20 suppliers of 3 purchases: 9 + 24 + 6 = 39 mm a group. Six groups fill the first page
  // from 22 to 256; the seventh gets its header and two rows (to 281), its third row and its
  // footer go to the second page.
  std::vector<TPurchase> rows;
  for (int s = 0; s < 20; ++s) {
    // Supplier names f100 to f119 keep record order and distinct group conditions.
    const std::string supplier = "f" + std::to_string(100 + s);
    // Prices s + 0.5, s + 1 and s + 1.5 sum to 3s + 3, so Euro(100 * (3s + 3)); for the seventh
    // supplier, s = 6, that is "21,00".
    for (int k = 1; k <= 3; ++k) rows.push_back({Day(k, 3, 2015), supplier, "p", s + k * 0.5});
  }
  auto ledger = MakeLedger(rows);
  auto report = BuildSupplierStatisticsReport(ledger.get());
  TPreparedReport prepared = Run(*report);
  // 20 groups of 39 mm take 780 mm, more than two pages.
  ASSERT_GE(prepared.Pages.size(), 3u);

  std::vector<std::string> totals, counts, suppliers;
  for (size_t p = 0; p < prepared.Pages.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    const TReportPage& page = prepared.Pages[p];
    // The title prints only on page 1.
    EXPECT_EQ(ItemsOf(page, "ReportTitle1").size(), p == 0 ? 1u : 0u);
    EXPECT_EQ(TextsOf(page, "Memo14"), std::vector<std::string>{std::to_string(p + 1)});
    for (const TReportItem& item : page.Items) {
      if (item.Band != "PageFooter1") {
        // No band other than the page footer reaches below 281.
        EXPECT_LE(item.Top, 281);
      }
    }
    // Collecting page by page in order yields one entry per group, in group order.
    for (const auto& t : TextsOf(page, "Memo9")) totals.push_back(t);
    for (const auto& t : TextsOf(page, "Memo11")) counts.push_back(t);
    for (const auto& t : TextsOf(page, "Memo3")) suppliers.push_back(t);
  }
  // Exactly 20 totals means the split group's footer prints once, on the page where the group
  // ends.
  ASSERT_EQ(totals.size(), 20u);
  ASSERT_EQ(suppliers.size(), 20u);
  for (int s = 0; s < 20; ++s) {
    EXPECT_EQ(suppliers[static_cast<size_t>(s)], "f" + std::to_string(100 + s));
    EXPECT_EQ(totals[static_cast<size_t>(s)], Euro(100 * (3 * s + 3)));
    EXPECT_EQ(counts[static_cast<size_t>(s)], "3");
  }
  // The seventh group starts on the first page and ends on the second: its rows after the break
  // still count towards its total.
  EXPECT_EQ(TextsOf(prepared.Pages[0], "Memo3").size(), 7u);
  // Seven headers but six footers: the seventh group's footer is on page 2.
  EXPECT_EQ(TextsOf(prepared.Pages[0], "Memo9").size(), 6u);
  // Without a page header, the second page starts at the top margin with that third row.
  const TReportPage& second = prepared.Pages[1];
  // The carried row comes first on page 2; the group header is not repeated.
  EXPECT_EQ(second.Items[0].Name, "Memo4");
  EXPECT_EQ(second.Items[0].Top, 10 + 1);
  // The footer follows that row at 10 + 8 = 18.
  EXPECT_EQ(ItemsOf(second, "GroupFooter1")[0]->Top, 18);
  EXPECT_EQ(TextsOf(second, "Memo9")[0], "21,00");
}

// The order list's report dataset exposes Data, Fornitore, Prodotto and Prezzo; the other raw
// fields and the misspelled Prezzi are refused.
TEST_F(PurchaseReports, OnlyTheFourAliasedFieldsAreAvailable) {
  auto ledger = MakeLedger({{Day(1, 2, 2014), "amazon", "libro", 10}});
  for (const char* text :
       {"[frxDBDataset1.\"MezzoPag\"]", "[frxDBDataset1.\"Note\"]", "[frxDBDataset1.\"num\"]",
        "[frxDBDataset1.\"DataOrd\"]", "[frxDBDataset1.\"Prezzi\"]"}) {
    SCOPED_TRACE(text);
    // A fresh report per case keeps the added objects from piling up.
    auto report = BuildOrderListReport(ledger.get());
    // AddText takes name, left, top, width and text.
    report->FindBand("MasterData1")->AddText("Extra", 0, 0, 10, text);
    try {
      // Prepare is called directly since the date does not matter when the run throws.
      report->Prepare();
      ADD_FAILURE() << "prepared";
    } catch (const EReportError& e) {
      EXPECT_NE(e.Message().find("is not available in report dataset 'frxDBDataset1'"),
                std::string::npos)
          << e.Message();
      EXPECT_NE(e.Message().find("Object 'Extra' of the master data 'MasterData1'"),
                std::string::npos)
          << e.Message();
    }
  }
  // A sum over a hidden field is refused the same way; aliases match without regard to case.
  auto report = BuildSupplierStatisticsReport(ledger.get());
  // The SUM names the raw field num, which the dataset does not expose.
  report->FindBand("GroupFooter1")->AddText("Extra", 0, 0, 10, "[SUM(<frxDBDataset1.\"num\">)]");
  EXPECT_THROW(report->Prepare(), EReportError);
  report = BuildOrderListReport(ledger.get());
  // Both the dataset name and the field name are written in another case.
  report->FindBand("MasterData1")->AddText("Extra", 0, 0, 10, "[FRXDBDATASET1.\"prezzo\"]");
  TPreparedReport prepared = report->Prepare();
  // Price 10 prints "10" with no display format.
  EXPECT_EQ(TextsOf(prepared.Pages[0], "Extra"), std::vector<std::string>{"10"});
  // Exposed names come back in this order.
  EXPECT_EQ(report->FindDataSet("frxDBDataset1")->ExposedNames(),
            (std::vector<std::string>{"Data", "Fornitore", "Prodotto", "Prezzo"}));
}

TEST_F(PurchaseReports, TheQueryIsOpenedWhenClosedAndLeftOpen) {
  auto ledger =
      MakeLedger({{Day(1, 2, 2014), "amazon", "libro", 10}, {Day(2, 2, 2014), "ebay", "cavo", 2}});
  // The run must open a closed dataset before reading it.
  ledger->Close();
  // Closing an in-memory dataset keeps its records.
  auto report = BuildOrderListReport(ledger.get());
  TPreparedReport prepared = Run(*report);
  // The run opens the dataset and leaves it open, with controls enabled again.
  EXPECT_TRUE(ledger->Active());
  EXPECT_FALSE(ledger->ControlsDisabled());
  // 10 + 2 gives "12".
  EXPECT_EQ(TextsOf(prepared.Pages[0], "Memo8"), std::vector<std::string>{"12"});

  // A report dataset may ask for its dataset to be closed at the end, also after a failure.
  report->FindDataSet("frxDBDataset1")->SetCloseDataSource(true);
  // With SetCloseDataSource the run closes the dataset afterwards.
  EXPECT_EQ(Run(*report).Pages.size(), 1u);
  EXPECT_FALSE(ledger->Active());
  report->FindBand("MasterData1")
      ->AddText("Bad", 0, 0, 5, "[frxDBDataset1.\"Prezzo\"]")
      .SetDisplayFormat("%s");
  EXPECT_THROW(Run(*report), EReportError);
  // Even after the failure the dataset is closed and its controls enabled.
  EXPECT_FALSE(ledger->Active());
  EXPECT_FALSE(ledger->ControlsDisabled());
}

}  // namespace
}  // namespace veltra
