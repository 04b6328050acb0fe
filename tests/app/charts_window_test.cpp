// The charts window over a ledger with known numbers: spending per month with its average, per
// supplier and per payment method (largest first, the rest as "Altri"), delivery times per
// supplier, the undelivered orders and the jump to one of them in the grid; the period
// selector; the chart exported as PNG and PDF.
#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QHorizontalBarSeries>
#include <QImage>
#include <QLineEdit>
#include <QLineSeries>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest/QTest>
#include <cmath>

#include "app/charts_window.h"
#include "app_fixture.h"
#include "engine/components/table.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"

namespace spesario_test {
namespace {

using spesario::TChartsWindow;

// Today is 15 June 2024 (WindowTest::FixedNow).
std::vector<TPurchase> Ledger() {
  // Totals per month: May 2023 10,10, July 20,20, December 5,55, January 2024 9,99 + 100,01 =
  // 110,00, March 0,35, June 49,90; C and G have no delivery date.
  std::vector<TPurchase> l = {
      {D(2023, 5, 10), "Amazon", "A", 10.10, D(2023, 5, 12), D(2023, 5, 15), "PayPal", 5, 3},
      {D(2023, 7, 3), "Amazon", "B", 20.20, D(2023, 7, 9), D(2023, 7, 13), "PayPal", 10, 4},
      {D(2023, 12, 24), "eBay", "C", 5.55, 0, 0, "Bonifico"},
      {D(2024, 1, 10), "Amazon", "D", 9.99, D(2024, 1, 12), D(2024, 1, 13), "PayPal", 3, 1},
      {D(2024, 1, 31), "Zalando", "E", 100.01, D(2024, 2, 5), D(2024, 2, 7), "Carta", 7, 2},
      {D(2024, 3, 2), "eBay", "F", 0.35, D(2024, 3, 7), D(2024, 3, 22), "Bonifico", 20, 15},
      {D(2024, 6, 1), "Ikea", "G", 49.90, 0, 0, "Carta"},
  };
  // Six small suppliers in February, delivered without day counts: S1 1,01 ... S6 1,06.
  for (int i = 1; i <= 6; ++i) {
    // These rows have a delivery date but no day counts, so February becomes 6 × 1 + 0,21 = 6,21
    // and the S suppliers stay out of the delivery-time table.
    l.push_back({D(2024, 2, 10), "S" + std::to_string(i), "P", 1.0 + i / 100.0, 0,
                 D(2024, 2, 12), "PayPal"});
  }
  return l;
}

class ChartsWindowTest : public WindowTest {
 protected:
  // Every test starts on the charts window opened by the main window's button; c_ is what
  // ChartsWindow() returns, checked to be shown.
  void SetUp() override {
    MakeLedger(Ledger());
    w_ = OpenWindow();
    QTest::mouseClick(w_->ButtonCharts, Qt::LeftButton);
    c_ = w_->ChartsWindow();
    ASSERT_NE(c_, nullptr);
    ASSERT_TRUE(c_->isVisible());
  }
  // The bars of the monthly chart in cents, and its average line's level in cents.
  std::vector<int64_t> MonthBars() {
    std::vector<int64_t> cents;
    for (QAbstractSeries* s : c_->MonthsView->chart()->series()) {
      if (auto* bars = qobject_cast<QBarSeries*>(s)) {
        QBarSet* set = bars->barSets().front();
        // Euros times 100, rounded with llround, so a bar held as 110.00 plus a float error still
        // compares as 11000.
        for (int i = 0; i < set->count(); ++i) cents.push_back(std::llround(set->at(i) * 100));
      }
    }
    return cents;
  }
  int64_t AverageLine() {
    for (QAbstractSeries* s : c_->MonthsView->chart()->series()) {
      if (auto* line = qobject_cast<QLineSeries*>(s)) {
        // Reads only the first point of the first line series; -1 stands for no line or an empty
        // one.
        if (line->count() == 0) return -1;
        return std::llround(line->at(0).y() * 100);
      }
    }
    return -1;
  }
  QStringList MonthNames() {
    auto* axis = qobject_cast<QBarCategoryAxis*>(
        c_->MonthsView->chart()->axes(Qt::Horizontal).front());
    return axis != nullptr ? axis->categories() : QStringList();
  }
  // The horizontal bars of a share chart, top first: "name  money €" and cents.
  std::vector<std::pair<std::string, int64_t>> SharesOf(QChartView* view) {
    auto* bars = qobject_cast<QHorizontalBarSeries*>(view->chart()->series().front());
    auto* axis = qobject_cast<QBarCategoryAxis*>(view->chart()->axes(Qt::Vertical).front());
    std::vector<std::pair<std::string, int64_t>> out;
    QBarSet* set = bars->barSets().front();
    // Walks the set backwards, because the last category is drawn at the top of a horizontal bar
    // chart; the result lists the top bar first.
    for (int i = set->count() - 1; i >= 0; --i)
      out.push_back({axis->at(i).toStdString(), std::llround(set->at(i) * 100)});
    return out;
  }
  void ChoosePeriod(Qt::Key key) {
    // Sends the key to the focused period box, so its selection moves as it would for a user.
    c_->PeriodBox->setFocus();
    QTest::keyClick(c_->PeriodBox, key);
  }

  std::unique_ptr<spesario::TForm1> w_;
  TChartsWindow* c_ = nullptr;
};

TEST_F(ChartsWindowTest, MonthlySpendingFollowsThePeriodChosen) {
  struct Case {
    const char* name;
    std::vector<Qt::Key> keys;  // pressed on the period selector
    std::vector<int64_t> cents;
    int64_t average;
    const char* first;
    const char* last;
  };
  // The cases share one window, so each key acts on the previous case's choice: Down moves from
  // the default to everything, Home then goes to the first entry.
  const Case cases[] = {
      {"last twelve months (the default)",
       {},
       {2020, 0, 0, 0, 0, 555, 11000, 621, 35, 0, 0, 4990},
       1602,  // 19221 / 12
       "lug 2023",
       "giu 2024"},
      {"everything",
       {Qt::Key_Down},
       {1010, 0, 2020, 0, 0, 0, 0, 555, 11000, 621, 35, 0, 0, 4990},
       1445,  // 20231 / 14
       "mag 2023",
       "giu 2024"},
      {"this year",
       {Qt::Key_Home},
       {11000, 621, 35, 0, 0, 4990, 0, 0, 0, 0, 0, 0},
       1387,  // 16646 / 12
       "gen 2024",
       "dic 2024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Qt::Key k : c.keys) ChoosePeriod(k);
    EXPECT_EQ(MonthBars(), c.cents);
    // Every month in range counts, empty ones included: 19221 over 12 rounds 1601,75 to 1602, and
    // this year divides by 12 although July to December are still 0.
    EXPECT_EQ(AverageLine(), c.average);
    EXPECT_EQ(c_->AverageCents(), c.average);
    const QStringList names = MonthNames();
    // One category name per bar, from the first month to the last.
    ASSERT_EQ(names.size(), static_cast<qsizetype>(c.cents.size()));
    EXPECT_EQ(names.front(), c.first);
    EXPECT_EQ(names.back(), c.last);
  }
}

TEST_F(ChartsWindowTest, APeriodTypedIntoTheDateEditsNarrowsEveryChart) {
  ChoosePeriod(Qt::Key_End);  // "Dal ... al ..."
  ASSERT_TRUE(c_->FromEdit->isEnabled());
  // Typing into the day section moves on through month and year, so 01012024 is 1 January 2024 and
  // 29022024 is valid in a leap year.
  for (auto [edit, text] : {std::pair{c_->FromEdit, "01012024"}, std::pair{c_->ToEdit, "29022024"}}) {
    edit->setFocus();
    edit->setSelectedSection(QDateTimeEdit::DaySection);
    QTest::keyClicks(edit, text);
  }
  ASSERT_EQ(c_->FromEdit->date(), QDate(2024, 1, 1));
  ASSERT_EQ(c_->ToEdit->date(), QDate(2024, 2, 29));
  EXPECT_EQ(MonthBars(), (std::vector<int64_t>{11000, 621}));
  EXPECT_EQ(AverageLine(), 5811);  // 11621 / 2, rounded to the cent
  using Shares = std::vector<std::pair<std::string, int64_t>>;
  // Eight suppliers in range fit without an Altri bar: Zalando, Amazon with only its 9,99, and S6
  // down to S1.
  EXPECT_EQ(SharesOf(c_->SuppliersView),
            (Shares{{"Zalando  100,01 €", 10001},
                    {"Amazon  9,99 €", 999},
                    {"S6  1,06 €", 106},
                    {"S5  1,05 €", 105},
                    {"S4  1,04 €", 104},
                    {"S3  1,03 €", 103},
                    {"S2  1,02 €", 102},
                    {"S1  1,01 €", 101}}));
  // Only Zalando and Amazon have day counts in January and February; Amazon's single order makes 3
  // its worst.
  ASSERT_EQ(c_->Delivery().size(), 2u);
  EXPECT_EQ(c_->Delivery()[0].Supplier, "Zalando");
  EXPECT_EQ(c_->Delivery()[1].Supplier, "Amazon");
  EXPECT_EQ(c_->Delivery()[1].WorstTot, 3);
}

TEST_F(ChartsWindowTest, SuppliersAndPaymentMethodsLargestFirstWithTheRestAsAltri) {
  ChoosePeriod(Qt::Key_Down);  // "Tutto"
  using Shares = std::vector<std::pair<std::string, int64_t>>;
  // Ten suppliers over everything: the eight largest are named and the two smallest, S2 and S1,
  // are summed as Altri, 1,02 + 1,01 = 2,03; Amazon is 10,10 + 20,20 + 9,99 = 40,29.
  EXPECT_EQ(SharesOf(c_->SuppliersView),
            (Shares{{"Zalando  100,01 €", 10001},
                    {"Ikea  49,90 €", 4990},
                    {"Amazon  40,29 €", 4029},
                    {"eBay  5,90 €", 590},
                    {"S6  1,06 €", 106},
                    {"S5  1,05 €", 105},
                    {"S4  1,04 €", 104},
                    {"S3  1,03 €", 103},
                    {"Altri  2,03 €", 203}}));
  // Carta 100,01 + 49,90; PayPal 10,10 + 20,20 + 9,99 + the six S rows' 6,21; Bonifico 5,55 +
  // 0,35.
  EXPECT_EQ(SharesOf(c_->PaymentsView), (Shares{{"Carta  149,91 €", 14991},
                                              {"PayPal  46,50 €", 4650},
                                              {"Bonifico  5,90 €", 590}}));
}

TEST_F(ChartsWindowTest, DeliveryTimesPerSupplierAndTheUndeliveredOrders) {
  ChoosePeriod(Qt::Key_Down);  // "Tutto"
  const auto& d = c_->Delivery();
  // In order of average GG Tot, largest first: eBay 20 (F only, C is undelivered), Zalando 7,
  // Amazon (5 + 10 + 3) / 3 = 6, whose GG Sped average is (3 + 4 + 1) / 3.
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].Supplier, "eBay");
  EXPECT_DOUBLE_EQ(d[0].AverageTot, 20);
  EXPECT_EQ(d[0].WorstSped, 15);
  EXPECT_EQ(d[1].Supplier, "Zalando");
  EXPECT_EQ(d[2].Supplier, "Amazon");
  EXPECT_DOUBLE_EQ(d[2].AverageTot, 6);
  EXPECT_EQ(d[2].WorstTot, 10);
  EXPECT_NEAR(d[2].AverageSped, 8.0 / 3, 1e-9);
  EXPECT_EQ(d[2].WorstSped, 4);
  // The chart's first set is the average "GG Tot" per supplier, in the same order.
  auto* bars = qobject_cast<QBarSeries*>(c_->DeliveryView->chart()->series().front());
  ASSERT_NE(bars, nullptr);
  ASSERT_EQ(bars->barSets().size(), 4);
  // Index 2 is Amazon: set 0 holds its average of 6 and set 1 its worst of 10.
  EXPECT_DOUBLE_EQ(bars->barSets()[0]->at(2), 6);
  EXPECT_DOUBLE_EQ(bars->barSets()[1]->at(2), 10);

  // Undelivered for more than 30 days: C (174 days); more than 10: G (14 days) too.
  QTabWidget* pages = c_->Pages;
  QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {},
                    pages->tabBar()->tabRect(spesario::cgDelivery).center());
  ASSERT_EQ(pages->currentIndex(), spesario::cgDelivery);
  // Days count from the order date to 15 June 2024: C from 24 December is 7 + 31 + 29 + 31 + 30 +
  // 31 + 15 = 174, and G from 1 June is 14, under the default 30.
  ASSERT_EQ(c_->UndeliveredList->rowCount(), 1);
  EXPECT_EQ(c_->UndeliveredList->item(0, 3)->text(), "C");
  EXPECT_EQ(c_->UndeliveredList->item(0, 4)->text(), "174");
  c_->DaysBox->setFocus();
  c_->DaysBox->selectAll();
  // Replacing the threshold with 10 brings G in as the second row.
  QTest::keyClicks(c_->DaysBox, "10");
  ASSERT_EQ(c_->UndeliveredList->rowCount(), 2);
  EXPECT_EQ(c_->UndeliveredList->item(1, 3)->text(), "G");

  // A double click shows the order in the grid.
  QTableWidget* list = c_->UndeliveredList;
  // Lets the list lay out before its cell rectangle is read; the assertion makes sure the click
  // lands inside the viewport.
  QApplication::processEvents();
  const QPoint at = list->visualItemRect(list->item(1, 2)).center();
  ASSERT_TRUE(list->viewport()->rect().contains(at)) << at.x() << "," << at.y();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  // The grid's data source is switched to ZDBTable1, and its current record is G's order.
  EXPECT_EQ(w_->DataSource1->DataSet(), w_->ZDBTable1.get());
  EXPECT_EQ(w_->ZDBTable1->FieldByName("Prodotto")->AsString(), "G");
}

TEST_F(ChartsWindowTest, TheChartShownIsExportedAsPngAndPdf) {
  c_->resize(900, 560);
  QApplication::processEvents();
  const QImage shot = c_->ShownChart()->grab().toImage();
  // An image filled with the grab's own corner pixel: a chart that drew nothing would equal it.
  QImage blank(shot.size(), shot.format());
  blank.fill(shot.pixel(0, 0));
  ASSERT_FALSE(shot.isNull());
  EXPECT_NE(shot, blank);

  const QString png = Folder() + "/grafico.png";
  dialogs_.save_paths.push_back(png);
  QTest::mouseClick(c_->PngButton, Qt::LeftButton);
  EXPECT_EQ(dialogs_.Count("message: Grafico salvato in " + png), 1);
  QImage saved(png);
  ASSERT_FALSE(saved.isNull());
  // The exported PNG has the size of the chart on screen and is not blank either.
  EXPECT_EQ(saved.size(), shot.size());
  QImage saved_blank(saved.size(), saved.format());
  saved_blank.fill(saved.pixel(0, 0));
  EXPECT_NE(saved, saved_blank);

  const QString pdf = Folder() + "/grafico.pdf";
  dialogs_.save_paths.push_back(pdf);
  QTest::mouseClick(c_->PdfButton, Qt::LeftButton);
  QFile file(pdf);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.read(5).startsWith("%PDF"));
  // The month names and the title are text in the PDF.
  QProcess p;
  // Runs the program named by SPESARIO_PDFTOTEXT on the file and reads its standard output,
  // waiting up to 60 seconds.
  p.start(SPESARIO_PDFTOTEXT, {pdf, "-"});
  ASSERT_TRUE(p.waitForFinished(60000));
  const QString text = QString::fromUtf8(p.readAllStandardOutput());
  EXPECT_TRUE(text.contains("giu 2024")) << text.toStdString();
  EXPECT_TRUE(text.contains("Spesa per mese")) << text.toStdString();
}

TEST_F(ChartsWindowTest, TheChartsFollowAChangeOfTheLedger) {
  ChoosePeriod(Qt::Key_Down);  // "Tutto"
  // The statement typed into Edit6 and run by Button4 removes Zalando's only order.
  w_->Edit6->setText("delete from ordaTB where Fornitore = 'Zalando'");
  QTest::mouseClick(w_->Button4, Qt::LeftButton);
  QTest::mouseClick(w_->ButtonCharts, Qt::LeftButton);
  // The charts button brings back the same window, recomputed; under Tutto, index 8 is January
  // 2024, counting from May 2023 at 0.
  ASSERT_EQ(w_->ChartsWindow(), c_);
  EXPECT_EQ(MonthBars()[8], 999);  // January 2024 without Zalando's 100,01
}

}  // namespace
}  // namespace spesario_test
