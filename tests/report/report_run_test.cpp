// The run of a band layout: layout errors, band order, groups inside groups, page scopes,
// orientation and the date source.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/report/report.h"
#include "tests/report/purchase_data.h"

namespace veltra {
namespace {

using test_support::ItemsOf;
using test_support::MakeLedger;
using test_support::TextsOf;
using test_support::TPurchase;

// All rows fall in May 2020; d is the day.
TDateTime Day(int d) { return EncodeDate(2020, 5, d); }

// A report over the ledger with every field exposed under its own name, a master data band
// "Rows" of `row_height` printing the supplier, and nothing else.
std::unique_ptr<TReport> SimpleReport(TDataSet* data, double row_height = 10) {
  // Date fixed to 2 January 2021 so date output is stable.
  auto report = std::make_unique<TReport>();
  report->SetToday(EncodeDate(2021, 1, 2));
  // Dataset L has no aliases, so every ledger field is reachable under its own name.
  TReportDataSet* ds = report->AddDataSet("L", data);
  TReportBand* rows = report->AddBand(btMasterData, "Rows", row_height);
  rows->SetDataSet(ds);
  // Field written without quotes, accepted like the quoted form.
  rows->AddText("Sup", 0, 0, 20, "[L.Fornitore]");
  return report;
}

// Each case changes a fresh SimpleReport once; Prepare must throw EReportError whose message
// contains message_part, and the ledger's controls must be enabled again afterwards.
TEST(ReportRun, RefusesLayoutsThatCannotRun) {
  auto ledger = MakeLedger({{Day(1), "a", "p", 1}});
  struct Case {
    const char* what;
    std::function<void(TReport&)> change;
    const char* message_part;
  } cases[] = {
      {"second master", [](TReport& r) { r.AddBand(btMasterData, "More", 5); },
       "Only one master data band is allowed: 'Rows' and 'More'"},
      {"second page footer",
       [](TReport& r) {
         // Adding two page footers raises the error at Prepare.
         r.AddBand(btPageFooter, "F1", 5);
         r.AddBand(btPageFooter, "F2", 5);
       },
       "Only one page footer band"},
      {"master without dataset", [](TReport& r) { r.FindBand("Rows")->SetDataSet(nullptr); },
       "The master data 'Rows' has no dataset"},
      {"lone group footer", [](TReport& r) { r.AddBand(btGroupFooter, "GF", 5); },
       "The group footer 'GF' belongs to no group header"},
      {"group without condition", [](TReport& r) { r.AddBand(btGroupHeader, "GH", 5); },
       "The group header 'GH' has no condition"},
      {"group footer of the wrong type",
       [](TReport& r) {
         // The group footer is a footer band, so the link is refused at Prepare.
         TReportBand* gh = r.AddBand(btGroupHeader, "GH", 5);
         gh->SetCondition("L.Fornitore");
         gh->SetGroupFooter(r.AddBand(btFooter, "Foot", 5));
       },
       "is not a group footer"},
      {"band taller than the page", [](TReport& r) { r.FindBand("Rows")->SetHeight(278); },
       "The master data 'Rows' does not fit on a page"},
      {"title and footer fill the page",
       [](TReport& r) {
         // Title and page footer take 270 of the 277 mm between margins, leaving 7 mm for 10 mm
         // rows.
         r.AddBand(btReportTitle, "T", 200);
         r.AddBand(btPageFooter, "PF", 70);
       },
       "The master data 'Rows' does not fit on a page"},
      {"negative height", [](TReport& r) { r.FindBand("Rows")->SetHeight(-1); },
       "The master data 'Rows' has no valid height"},
      {"height not a number", [](TReport& r) { r.FindBand("Rows")->SetHeight(std::nan("")); },
       "The master data 'Rows' has no valid height"},
      {"negative width", [](TReport& r) { r.FindBand("Rows")->AddText("W", 0, 0, -3, "x"); },
       "Object 'W' of the master data 'Rows' has no valid position or size"},
      {"sum of text",
       [](TReport& r) {
         // Prodotto is a string field, so SUM of it fails.
         r.AddBand(btFooter, "F", 5)->AddText("S", 0, 0, 5, "[SUM(<L.\"Prodotto\">)]");
       },
       "SUM of field 'Prodotto': "},
      {"margins", [](TReport& r) { r.Page().LeftMargin = r.Page().RightMargin = 105; },
       "The margins leave no room on the page"},
      {"aggregate in a data band",
       [](TReport& r) { r.FindBand("Rows")->AddText("S", 0, 0, 5, "[COUNT(Rows)]"); },
       "Object 'S' of the master data 'Rows': 'COUNT(Rows)' in the master data 'Rows': "
       "aggregates are allowed in group footers, footers and page footers"},
      {"unknown band",
       [](TReport& r) { r.AddBand(btFooter, "F", 5)->AddText("S", 0, 0, 5, "[COUNT(Nope)]"); },
       "Unknown band 'Nope' in 'COUNT(Nope)'"},
      {"count of a non-data band",
       [](TReport& r) { r.AddBand(btFooter, "F", 5)->AddText("S", 0, 0, 5, "[COUNT(F)]"); },
       "counts the footer 'F', which is not the master data band"},
      {"unknown dataset",
       [](TReport& r) { r.FindBand("Rows")->AddText("S", 0, 0, 5, "[X.\"Prezzo\"]"); },
       "Unknown report dataset 'X' in 'X.\"Prezzo\"'"},
      {"unknown field",
       [](TReport& r) { r.FindBand("Rows")->AddText("S", 0, 0, 5, "[L.\"Colore\"]"); },
       "Field 'Colore' is not available in report dataset 'L'"},
      {"unclosed bracket",
       [](TReport& r) { r.FindBand("Rows")->AddText("S", 0, 0, 5, "Pag. [Page#"); },
       "Unclosed '['"},
      {"aggregate as group condition",
       [](TReport& r) {
         // COUNT(Rows) used as a group condition.
         TReportBand* gh = r.AddBand(btGroupHeader, "GH", 5);
         gh->SetCondition("COUNT(Rows)");
       },
       "Condition of the group header 'GH': an aggregate cannot be a group condition"},
      {"bad display format",
       [](TReport& r) {
         // "%s" refused as a price format.
         r.FindBand("Rows")->AddText("S", 0, 0, 5, "[L.Prezzo]").SetDisplayFormat("%s");
       },
       "Object 'S' of the master data 'Rows': Invalid display format '%s'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh report per case so changes do not combine.
    auto report = SimpleReport(ledger.get());
    c.change(*report);
    try {
      report->Prepare();
      ADD_FAILURE() << "prepared";
    } catch (const EReportError& e) {
      EXPECT_NE(e.Message().find(c.message_part), std::string::npos) << e.Message();
    }
    // Failed runs must not leave the dataset's controls disabled.
    EXPECT_FALSE(ledger->ControlsDisabled());
  }
}

// Names compare case-insensitively: "rows" clashes with "Rows", "l" with "L", "COSTO" with
// "Costo".
TEST(ReportRun, RefusesDuplicateNames) {
  auto ledger = MakeLedger({});
  auto report = SimpleReport(ledger.get());
  EXPECT_THROW(report->AddBand(btFooter, "rows", 5), EReportError);
  // A negative height is refused when the band is added; a later SetHeight(-1) is caught at
  // Prepare.
  EXPECT_THROW(report->AddBand(btFooter, "Neg", -1), EReportError);
  EXPECT_THROW(report->AddDataSet("l", ledger.get()), EReportError);
  TReportDataSet* ds = report->AddDataSet("M", ledger.get());
  ds->AddAlias("Prezzo", "Costo");
  EXPECT_THROW(ds->AddAlias("Prodotto", "COSTO"), EReportError);
}

TEST(ReportRun, TitleThenPageHeaderOnTheFirstPageAndHeaderAloneAfter) {
  std::vector<TPurchase> rows(30, {Day(1), "a", "p", 1});
  auto ledger = MakeLedger(rows);
  auto report = SimpleReport(ledger.get());
  report->AddBand(btReportTitle, "Title", 20)->AddText("T", 0, 0, 50, "Titolo");
  // [Page#] and [Page] both expand to the page number.
  report->AddBand(btPageHeader, "Head", 7)->AddText("H", 0, 1, 50, "Intestazione [Page#]");
  report->AddBand(btPageFooter, "Foot", 8)->AddText("P", 0, 2, 50, "[Page]");
  TPreparedReport prepared = report->Prepare();
  // First page: 10 + 20 + 7 = 37 to 297 - 10 - 8 = 279: 24 rows; then 10 + 7 = 17 on: 6 rows.
  ASSERT_EQ(prepared.Pages.size(), 2u);
  // Title at the top margin 10; the header follows at 10 + 20 = 31.
  EXPECT_EQ(ItemsOf(prepared.Pages[0], "Title")[0]->Top, 10);
  EXPECT_EQ(ItemsOf(prepared.Pages[0], "Head")[0]->Top, 31);
  EXPECT_EQ(ItemsOf(prepared.Pages[0], "Rows").size(), 24u);
  EXPECT_EQ(ItemsOf(prepared.Pages[0], "Rows")[0]->Top, 37);
  EXPECT_TRUE(ItemsOf(prepared.Pages[1], "Title").empty());
  // On page 2 the header band starts at 10, its object 1 mm lower at 11.
  EXPECT_EQ(ItemsOf(prepared.Pages[1], "Head")[0]->Top, 11);
  EXPECT_EQ(TextsOf(prepared.Pages[1], "H"), std::vector<std::string>{"Intestazione 2"});
  EXPECT_EQ(ItemsOf(prepared.Pages[1], "Rows").size(), 6u);
  EXPECT_EQ(ItemsOf(prepared.Pages[1], "Rows")[0]->Top, 17);
  // Foot band starts at 279, its object 2 mm lower.
  EXPECT_EQ(ItemsOf(prepared.Pages[1], "Foot")[0]->Top, 279 + 2);
  EXPECT_EQ(TextsOf(prepared.Pages[1], "P"), std::vector<std::string>{"2"});
}

// Days 1 and 2, suppliers a and b, prices 1, 2, 4, 8 and 16, so every total shows which records it
// covers.
TEST(ReportRun, GroupsInsideGroupsCloseInnermostFirst) {
  auto ledger = MakeLedger({{Day(1), "a", "x", 1},
                            {Day(1), "a", "y", 2},
                            {Day(2), "a", "z", 4},
                            {Day(2), "b", "w", 8},
                            {Day(2), "b", "v", 16}});
  auto report = SimpleReport(ledger.get(), 5);
  TReportBand* outer = report->AddBand(btGroupHeader, "ByDay", 5);
  // Bracketed, quoted form, while the inner condition uses the bare form; both are accepted.
  outer->SetCondition("[L.\"DataOrd\"]");
  outer->AddText("D", 0, 0, 20, "[L.DataOrd]");
  TReportBand* inner = report->AddBand(btGroupHeader, "BySupplier", 5);
  inner->SetCondition("L.Fornitore");
  TReportBand* inner_footer = report->AddBand(btGroupFooter, "SupplierEnd", 5);
  // Inner footer prints sum and count of its supplier group.
  inner_footer->AddText("IS", 0, 0, 20, "[SUM(<L.\"Prezzo\">,Rows)]/[COUNT(Rows)]");
  inner->SetGroupFooter(inner_footer);
  TReportBand* outer_footer = report->AddBand(btGroupFooter, "DayEnd", 5);
  outer_footer->AddText("OS", 0, 0, 20, "[SUM(<L.\"Prezzo\">)]/[COUNT(Rows)]");
  outer->SetGroupFooter(outer_footer);
  report->AddBand(btFooter, "End", 5)->AddText("ES", 0, 0, 20, "[SUM(<L.\"Prezzo\">)]");
  TPreparedReport prepared = report->Prepare();
  ASSERT_EQ(prepared.Pages.size(), 1u);

  std::vector<std::string> sequence;
  for (const TReportItem& item : prepared.Pages[0].Items)
    sequence.push_back(item.Name + "=" + item.Text);
  // At the day change the inner group closes too: day 2 starts a new "a" group, so its total is
  // 4/1, not merged with 3/2.
  EXPECT_EQ(sequence, (std::vector<std::string>{"D=01/05/2020", "Sup=a", "Sup=a", "IS=3/2",
                                                "OS=3/2", "D=02/05/2020", "Sup=a", "IS=4/1",
                                                "Sup=b", "Sup=b", "IS=24/2", "OS=28/3", "ES=31"}));
  // Bands without items (the inner group header) still take their place: 15 bands of 5 mm
  // come before the footer.
  EXPECT_EQ(prepared.Pages[0].Items.back().Top, 10 + 5 * 15);
}

TEST(ReportRun, PageFooterAggregatesCoverTheirPage) {
  std::vector<TPurchase> rows;
  for (int i = 1; i <= 60; ++i) rows.push_back({Day(1), "a", "p", static_cast<double>(i)});
  auto ledger = MakeLedger(rows);
  auto report = SimpleReport(ledger.get(), 10);
  report->AddBand(btPageFooter, "Foot", 7)
      ->AddText("PS", 0, 0, 50, "[COUNT(Rows)] righe, [SUM(<L.\"Prezzo\">, Rows)]");
  TPreparedReport prepared = report->Prepare();
  // 10 .. 297 - 10 - 7 = 280: 27 rows a page.
  ASSERT_EQ(prepared.Pages.size(), 3u);
  // 1 + ... + 27 = 378; rows 28 to 54 give 1107; rows 55 to 60 give 345.
  EXPECT_EQ(TextsOf(prepared.Pages[0], "PS"), std::vector<std::string>{"27 righe, 378"});
  EXPECT_EQ(TextsOf(prepared.Pages[1], "PS"), std::vector<std::string>{"27 righe, 1107"});
  EXPECT_EQ(TextsOf(prepared.Pages[2], "PS"), std::vector<std::string>{"6 righe, 345"});
}

TEST(ReportRun, ALongColumnOfPricesAddsUpWithoutBinaryNoise) {
  // A plain double sum of 1000 prices of 0.1 drifts to 99.9999999999986, which an unformatted
  // total prints digit for digit; after a large amount (cancelled at the end) even an extended
  // sum loses the small prices. The compensated sum keeps them all.
  std::vector<TPurchase> rows = {{Day(1), "a", "p", 1e16}};
  rows.insert(rows.end(), 1000, {Day(1), "a", "p", 0.1});
  rows.push_back({Day(1), "a", "p", -1e16});
  auto ledger = MakeLedger(rows);
  // Row height 0 puts all 1002 rows on one page.
  auto report = SimpleReport(ledger.get(), 0);
  report->AddBand(btFooter, "F", 5)->AddText("S", 0, 0, 50, "[SUM(<L.\"Prezzo\">)]");
  // 1e16 and -1e16 cancel, leaving the thousand tenths: 100.
  EXPECT_EQ(TextsOf(report->Prepare().Pages[0], "S"), std::vector<std::string>{"100"});
}

TEST(ReportRun, LandscapeTurnsThePage) {
  std::vector<TPurchase> rows(30, {Day(1), "a", "p", 1});
  auto ledger = MakeLedger(rows);
  auto report = SimpleReport(ledger.get(), 10);
  // Landscape swaps width and height to 297 by 210.
  report->Page().Orientation = poLandscape;
  report->Page().TopMargin = 5;
  report->Page().LeftMargin = 20;
  // Rows run from 5 to 210 - 10 = 200: 19 rows of 10 mm, then 11.
  TPreparedReport prepared = report->Prepare();
  // 5 .. 200: 19 rows, then 11.
  ASSERT_EQ(prepared.Pages.size(), 2u);
  EXPECT_EQ(prepared.Pages[0].Width, 297);
  EXPECT_EQ(prepared.Pages[0].Height, 210);
  EXPECT_EQ(prepared.Pages[0].Items.size(), 19u);
  // Left margin 20 plus object offset 0.
  EXPECT_EQ(prepared.Pages[0].Items[0].Left, 20);
  EXPECT_EQ(prepared.Pages[0].Items[0].Top, 5);
  EXPECT_EQ(prepared.Pages[1].Items.size(), 11u);
}

// 0.75 adds a time of day; only the date part prints.
TDateTime FixedNow() { return EncodeDate(2019, 7, 4) + 0.75; }

TEST(ReportRun, DateComesFromTheClockUnlessSet) {
  auto ledger = MakeLedger({});
  auto report = SimpleReport(ledger.get());
  report->AddBand(btFooter, "F", 5)->AddText("D", 0, 0, 20, "[Date]");
  // The 0.5 fraction is dropped: "02/01/2021".
  report->SetToday(EncodeDate(2021, 1, 2) + 0.5);
  EXPECT_EQ(TextsOf(report->Prepare().Pages[0], "D"), std::vector<std::string>{"02/01/2021"});
  // Clearing the fixed date makes Prepare read the now provider.
  report->SetToday(std::nullopt);
  SetNowProvider(&FixedNow);
  TPreparedReport prepared = report->Prepare();
  // Reset right after Prepare so the fixed clock stays within this test.
  SetNowProvider(nullptr);
  EXPECT_EQ(TextsOf(prepared.Pages[0], "D"), std::vector<std::string>{"04/07/2019"});
}

// Without aliases num, MezzoPag and Note print too; 1.5 prints "1,5" with no format.
TEST(ReportRun, WithoutAliasesEveryFieldIsExposed) {
  auto ledger = MakeLedger({{Day(3), "a", "p", 1.5}});
  auto report = SimpleReport(ledger.get());
  report->FindBand("Rows")->AddText("All", 0, 0, 90,
                                    "[L.num] [L.DataOrd] [L.MezzoPag] [L.Note] [L.Prezzo]");
  EXPECT_EQ(TextsOf(report->Prepare().Pages[0], "All"),
            std::vector<std::string>{"1 03/05/2020 carta nota 1,5"});
}

}  // namespace
}  // namespace veltra
