// The searches over a small ledger: "Cerca" with every combination of edits, an apostrophe, the
// date range and the case of the text; "Filtra" with a decimal comma, a column list and a
// statement without rows; both Resets, "Query>Table", exit with a result open, and the lists of
// suppliers and payment methods.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <algorithm>

#include "app/db_grid.h"
#include "app/search_text.h"
#include "app_fixture.h"
#include "engine/components/table.h"
#include "engine/query/query.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"

namespace spesario_test {
namespace {

// Five purchases. The last one, from 2013, falls before the 01/01/2014 start that Search uses by
// default, so it shows only when the unfiltered table or a Filtra statement is on screen. The two
// zeros leave the shipping and delivery dates empty. "D'Amico" exercises the doubling of the
// apostrophe, and the payments give three distinct methods.
const std::vector<TPurchase> kLedger = {
    {D(2024, 1, 10), "Amazon", "Cuffie Bluetooth", 9, 0, 0, "PayPal"},
    {D(2024, 2, 15), "D'Amico", "Crema viso", 12.5, 0, 0, "Bonifico"},
    {D(2024, 3, 20), "Amazon", "Cavo USB", 10, 0, 0, "Carta di credito"},
    {D(2024, 4, 5), "eBay", "Cuffie vintage", 30, 0, 0, "PayPal"},
    {D(2013, 2, 1), "Amazon", "Cuffie vecchie", 5, 0, 0, "PayPal"},
};

// Each test starts on a fresh kLedger file with the window already open, and w_ keeps that window
// for the whole test.
class SearchTest : public WindowTest {
 protected:
  void SetUp() override {
    MakeLedger(kLedger);
    w_ = OpenWindow();
  }
  // The Prodotto of every row DataSource1 shows, sorted (or in order).
  std::vector<std::string> Shown(bool sorted = true) {
    // Reads through whichever dataset DataSource1 points at now, table or query, so it follows the
    // switches the buttons make. The walk from First to Eof leaves that dataset's cursor at its
    // end.
    veltra::TDataSet* ds = w_->DataSource1->DataSet();
    std::vector<std::string> out;
    // A closed dataset, as after a failed statement, yields an empty list instead of being walked.
    if (!ds->Active()) return out;
    for (ds->First(); !ds->Eof(); ds->Next())
      out.push_back(ds->FieldByName("Prodotto")->AsString());
    // Sorting lets the cases compare sets regardless of the result's order; Shown(false) is used
    // where the order itself is under test.
    if (sorted) std::sort(out.begin(), out.end());
    return out;
  }
  std::string Sql() const {
    // Only the first line of the query's SQL is compared, and an empty list gives an empty string.
    const auto& lines = w_->ZDBQuery1->SQL();
    return lines.empty() ? std::string() : lines.front();
  }
  // Fills the supplier, product and payment edits, puts the range into Edit5 (from) and Edit1
  // (to), then presses Cerca. An empty text leaves its condition out of the statement. The default
  // end, 15/06/2024, is the date the window starts with.
  void Search(const char* supplier, const char* product, const char* payment,
              const char* from = "01/01/2014", const char* to = "15/06/2024") {
    w_->Edit2->setText(QString::fromUtf8(supplier));
    w_->Edit3->setText(QString::fromUtf8(product));
    w_->Edit4->setText(QString::fromUtf8(payment));
    w_->Edit5->setText(from);
    w_->Edit1->setText(to);
    w_->Button1->click();
  }

  std::unique_ptr<spesario::TForm1> w_;
};

// One Cerca input, the exact statement it must build, and the sorted products it must find.
struct SearchCase {
  const char* supplier;
  const char* product;
  const char* payment;
  const char* sql;
  std::vector<std::string> found;
};

TEST_F(SearchTest, CercaBuildsItsConditionsFromTheFilledEdits) {
  // The expected statements are compared character for character, including the double space after
  // each AND and the different spacing around "=" for Fornitore and MezzoPag, so any change in how
  // the text is built breaks these cases.
  const SearchCase cases[] = {
      {"Amazon",
       "",
       "",
       "select * from ordaTB where Fornitore ='Amazon'",
       {"Cavo USB", "Cuffie Bluetooth"}},
      {"",
       "Cuffie",
       "",
       "select * from ordaTB where Prodotto LIKE '%Cuffie%'",
       {"Cuffie Bluetooth", "Cuffie vintage"}},
      {"",
       "",
       "PayPal",
       "select * from ordaTB where MezzoPag= 'PayPal'",
       {"Cuffie Bluetooth", "Cuffie vintage"}},
      {"Amazon",
       "Cuffie",
       "",
       "select * from ordaTB where Fornitore ='Amazon' AND  Prodotto LIKE '%Cuffie%'",
       {"Cuffie Bluetooth"}},
      {"eBay",
       "",
       "PayPal",
       "select * from ordaTB where Fornitore ='eBay' AND  MezzoPag= 'PayPal'",
       {"Cuffie vintage"}},
      {"",
       "Cavo",
       "Carta di credito",
       "select * from ordaTB where Prodotto LIKE '%Cavo%' AND  MezzoPag= 'Carta di credito'",
       {"Cavo USB"}},
      {"Amazon",
       "Cuffie",
       "PayPal",
       "select * from ordaTB where Fornitore ='Amazon' AND  Prodotto LIKE '%Cuffie%' AND  "
       "MezzoPag= 'PayPal'",
       {"Cuffie Bluetooth"}},
      {"",
       "",
       "",
       "select * from ordaTB",
       {"Cavo USB", "Crema viso", "Cuffie Bluetooth", "Cuffie vintage"}},
      // An apostrophe is doubled inside the quotes.
      {"D'Amico", "", "", "select * from ordaTB where Fornitore ='D''Amico'", {"Crema viso"}},
      // Text compares with regard to case.
      {"amazon", "", "", "select * from ordaTB where Fornitore ='amazon'", {}},
      {"", "cuffie", "", "select * from ordaTB where Prodotto LIKE '%cuffie%'", {}},
  };
  // All cases run on the same window, each search replacing the one before, so every case also
  // checks that nothing carries over.
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.sql);
    Search(c.supplier, c.product, c.payment);
    EXPECT_TRUE(dialogs_.shown.empty()) << dialogs_.shown.back().toStdString();
    EXPECT_EQ(w_->DataSource1->DataSet(), w_->ZDBQuery1.get());
    EXPECT_EQ(Sql(), c.sql);
    // The date range is never part of the SQL; it goes into the query's Filter, upper bound first.
    // That filter is what keeps the 2013 purchase out of every found list, including the case with
    // no conditions.
    EXPECT_EQ(w_->ZDBQuery1->Filter(), "DataOrd <= '15/06/2024' AND DataOrd >= '01/01/2014'");
    EXPECT_EQ(Shown(), c.found);
  }
}

TEST_F(SearchTest, CercaKeepsTheOrderDatesOfTheRange) {
  // 01/02/2024 to 31/03/2024 takes the 15 February and 20 March purchases; those of 10 January and
  // 5 April fall outside.
  Search("", "", "", "01/02/2024", "31/03/2024");
  EXPECT_EQ(Shown(), (std::vector<std::string>{"Cavo USB", "Crema viso"}));
  // Search results are read-only and show the price with two decimals.
  EXPECT_FALSE(w_->ZDBQuery1->CanModify());
  w_->ZDBQuery1->First();
  // The first row of the result is the February purchase, 12.5, shown with a comma and two
  // decimals.
  EXPECT_EQ(w_->ZDBQuery1->FieldByName("Prezzo")->DisplayText(), "12,50");
  EXPECT_EQ(w_->DBGrid1->Model()->rowCount(), 2);
}

TEST_F(SearchTest, ResetAndQueryToTableGoBackToTheLedger) {
  Search("Amazon", "Cavo", "");
  // The search's Reset puts DataSource1 back on the table and closes the query. It sets the start
  // date to 01/02/2014, which is not the 01/01/2014 Search types, sets the end to the fixed today,
  // and empties the text edits.
  w_->Button2->click();
  EXPECT_EQ(w_->DataSource1->DataSet(), w_->ZDBTable1.get());
  EXPECT_FALSE(w_->ZDBQuery1->Active());
  EXPECT_EQ(w_->Edit5->text(), "01/02/2014");
  EXPECT_EQ(w_->Edit1->text(), "15/06/2024");
  EXPECT_EQ(w_->Edit2->text(), "");
  EXPECT_EQ(w_->Edit3->text(), "");
  EXPECT_TRUE(w_->ZDBTable1->Eof());  // on the last purchase
  // All five purchases, the 2013 one included, because the table itself carries no date filter.
  EXPECT_EQ(w_->DBGrid1->Model()->rowCount(), 5);

  Search("eBay", "", "");
  // Query>Table goes back to the ledger in the same way as Reset, but it leaves every edit as it
  // was.
  w_->Button3->click();
  EXPECT_EQ(w_->DataSource1->DataSet(), w_->ZDBTable1.get());
  EXPECT_FALSE(w_->ZDBQuery1->Active());
  EXPECT_EQ(w_->Edit2->text(), "eBay");  // the edits stay
}

TEST_F(SearchTest, FiltraTurnsDecimalCommasIntoPointsOnly) {
  // Prices above 9.5 are 12.5, 10 and 30. The 9 and the 2013 purchase at 5 stay out; no date range
  // applies to Filtra.
  w_->Edit6->setText("select * from ordaTB where Prezzo > 9,5");
  w_->Button4->click();
  EXPECT_TRUE(dialogs_.shown.empty());
  // The converted statement is written back into Edit6, so what ran is what the edit shows.
  EXPECT_EQ(w_->Edit6->text(), "select * from ordaTB where Prezzo > 9.5");
  EXPECT_EQ(Sql(), "select * from ordaTB where Prezzo > 9.5");
  EXPECT_EQ(Shown(), (std::vector<std::string>{"Cavo USB", "Crema viso", "Cuffie vintage"}));

  // A column list keeps its commas; the grid shows the columns of the result.
  w_->Edit6->setText("select Prodotto,Prezzo from ordaTB where Prezzo >= 10,0 and Note <> '1,5'");
  w_->Button4->click();
  EXPECT_TRUE(dialogs_.shown.empty()) << dialogs_.shown.back().toStdString();
  EXPECT_EQ(w_->Edit6->text(),
            "select Prodotto,Prezzo from ordaTB where Prezzo >= 10.0 and Note <> '1,5'");
  spesario::TGridModel* model = w_->DBGrid1->Model();
  ASSERT_EQ(model->columnCount(), 2);
  EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Prodotto");
  EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Prezzo");
  // Back on the ledger, its own columns return.
  w_->Button3->click();
  EXPECT_EQ(model->columnCount(), 11);
}

TEST_F(SearchTest, TextsOfTheSearchesAreBuiltAsTheDatabaseExpects) {
  // Only a comma with a digit right before it and right after it, outside quotes, becomes a point:
  // "1,5" changes, while " ,2", "3, 4", "4,'" and the quoted '7,8' do not.
  EXPECT_EQ(spesario::DecimalCommasToPoints("a,b, 1,5 ,2 3, 4,'7,8'"), "a,b, 1.5 ,2 3, 4,'7,8'");
  EXPECT_EQ(spesario::QuotedSql("it's"), "'it''s'");
  // Leading spaces, an opening parenthesis and capital letters still count as a row-yielding
  // statement, but "select" must stand as a whole word, so "selection" does not count.
  EXPECT_TRUE(spesario::YieldsRows("  SELECT 1"));
  EXPECT_TRUE(spesario::YieldsRows("(select 1)"));
  EXPECT_FALSE(spesario::YieldsRows("insert into t values (1)"));
  EXPECT_FALSE(spesario::YieldsRows("selection"));
}

TEST_F(SearchTest, ResetOfFiltraShowsTheNewestFirst) {
  // Filtra's Reset shows the plain statement in Edit6 but runs it with ORDER by DataOrd Desc
  // appended. The unsorted list checks that order, 5 April first and the 2013 purchase last, with
  // no date range.
  w_->Button5->click();
  EXPECT_EQ(w_->Edit6->text(), "select * from ordaTB");
  EXPECT_EQ(Sql(), "select * from ordaTB ORDER by DataOrd Desc");
  EXPECT_EQ(Shown(false), (std::vector<std::string>{"Cuffie vintage", "Cavo USB", "Crema viso",
                                                    "Cuffie Bluetooth", "Cuffie vecchie"}));
}

TEST_F(SearchTest, AStatementWithoutRowsRunsOnce) {
  // A statement that yields no rows goes back to the table. "99,9" before the closing parenthesis
  // has digits on both sides, so it is turned into 99.9.
  w_->Edit6->setText(
      "insert into ordaTB (DataOrd, Fornitore, Prodotto, Prezzo) values ('01/05/2024', 'Yoox', "
      "'Borsa', 99,9)");
  w_->Button4->click();
  EXPECT_TRUE(dialogs_.shown.empty()) << dialogs_.shown.back().toStdString();
  EXPECT_EQ(w_->DataSource1->DataSet(), w_->ZDBTable1.get());
  const std::vector<std::string> products = Column("Prodotto");
  // A count of exactly one Borsa shows the insert was executed a single time, not once more when
  // the result was opened.
  EXPECT_EQ(std::count(products.begin(), products.end(), "Borsa"), 1);
  // The stored price reads back as "99,9", so the converted point reached the database as a
  // decimal.
  EXPECT_EQ(Column("Prezzo").back(), "99,9");
  EXPECT_EQ(w_->DBGrid1->Model()->rowCount(), 6);
}

TEST_F(SearchTest, AStatementThatStartsWithACommentIsKnownByItsFirstKeyword) {
  // A leading line comment or block comment is skipped when the first keyword is looked for.
  // Prezzo > 10 takes 12.5 and 30; the 10 itself stays out.
  for (const char* text : {"-- la mia ricerca\nselect * from ordaTB where Prezzo > 10",
                           "/* la mia ricerca */ select * from ordaTB where Prezzo > 10"}) {
    SCOPED_TRACE(text);
    w_->Edit6->setText(QString::fromUtf8(text));
    w_->Button4->click();
    EXPECT_TRUE(dialogs_.shown.empty()) << dialogs_.shown.back().toStdString();
    EXPECT_EQ(w_->DataSource1->DataSet(), w_->ZDBQuery1.get());
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Crema viso", "Cuffie vintage"}));
  }
}

TEST_F(SearchTest, ABadStatementIsShownAndLeavesTheQueryClosed) {
  w_->Edit6->setText("select * from nessuna_tabella");
  w_->Button4->click();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_TRUE(dialogs_.shown[0].startsWith("error: "));
  // After the error dialog the grid stays bound to the query, which is closed, so it shows no rows
  // until Query>Table brings back the five purchases.
  EXPECT_EQ(w_->DataSource1->DataSet(), w_->ZDBQuery1.get());
  EXPECT_FALSE(w_->ZDBQuery1->Active());
  EXPECT_EQ(w_->DBGrid1->Model()->rowCount(), 0);
  w_->Button3->click();
  EXPECT_EQ(w_->DBGrid1->Model()->rowCount(), 5);
}

TEST_F(SearchTest, DoneClosesTheSearchResult) {
  Search("Amazon", "", "");
  // The single queued Yes answers the exit question.
  dialogs_.answers = {true};
  w_->Button7->click();
  EXPECT_TRUE(w_->Terminated());
  EXPECT_FALSE(w_->ZDBQuery1->Active());
  EXPECT_EQ(w_->DataSource1->DataSet(), w_->ZDBTable1.get());
}

TEST_F(SearchTest, EnteringTheSupplierColumnRebuildsTheLists) {
  // The list table starts empty; nothing fills it until the supplier column is entered.
  EXPECT_EQ(w_->ZDBTable2->RecordCount(), 0);
  // A search result shown in the grid survives the rebuild.
  Search("Amazon", "", "");
  // Selecting column 2 rebuilds the lists from every purchase. The distinct (Fornitore, MezzoPag)
  // pairs are Amazon/PayPal, D'Amico/Bonifico, Amazon/Carta di credito and eBay/PayPal; the 2013
  // Amazon/PayPal purchase repeats a pair and adds none.
  w_->DBGrid1->SetSelectedIndex(2);
  EXPECT_TRUE(dialogs_.shown.empty()) << dialogs_.shown.back().toStdString();
  EXPECT_EQ(w_->ZDBTable2->RecordCount(), 4);  // the distinct (Fornitore, MezzoPag) pairs
  EXPECT_EQ(w_->SupplierList(), (QStringList{"Amazon", "D'Amico", "eBay"}));
  EXPECT_EQ(w_->PaymentMethodList(), (QStringList{"Bonifico", "Carta di credito", "PayPal"}));
  // The rebuild uses its own table, so the open search result and its rows stay as they were.
  EXPECT_TRUE(w_->ZDBQuery1->Active());
  EXPECT_EQ(Shown(), (std::vector<std::string>{"Cavo USB", "Cuffie Bluetooth"}));
}

TEST_F(SearchTest, ASupplierChosenFromTheListMovesOnToThePrice) {
  spesario::TDBGrid* grid = w_->DBGrid1;
  w_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w_.get()));
  // Edits column 2 of the row the table is on, which opens a combo box inside the grid's viewport.
  const int row = grid->Model()->ActiveRow();
  grid->setFocus();
  grid->setCurrentIndex(grid->Model()->index(row, 2));
  grid->edit(grid->currentIndex());
  auto* combo = grid->viewport()->findChild<QComboBox*>();
  ASSERT_NE(combo, nullptr);
  // The list holds the known suppliers, rebuilt when the cell entered the column.
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  EXPECT_EQ(items, (QStringList{"Amazon", "D'Amico", "eBay"}));
  // A supplier that is not in the list is accepted as typed. After Return the record stays in
  // dsEdit; nothing is posted.
  combo->setEditText("Zalando");
  QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
  // The move to the price comes once the editor has closed.
  EXPECT_TRUE(QTest::qWaitFor([&] { return grid->SelectedIndex() == 3; }, 5000));
  EXPECT_TRUE(dialogs_.shown.empty()) << dialogs_.shown.back().toStdString();
  EXPECT_EQ(w_->ZDBTable1->State(), veltra::dsEdit);
  EXPECT_EQ(w_->ZDBTable1->FieldByName("Fornitore")->AsString(), "Zalando");
}

}  // namespace
}  // namespace spesario_test
