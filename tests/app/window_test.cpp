// The ledger window on real orda.zdb files: start-up totals, average, count and caption; the
// day counts of the navigator's Post; the date click; the navigator's Insert; erasing, exit
// and backup with their questions; the first start without a database file.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "app/db_grid.h"
#include "app/db_navigator.h"
#include "app_fixture.h"
#include "engine/components/table.h"
#include "platform/data/field.h"

namespace spesario_test {
namespace {

using spesario::TForm1;

// The fixture records each dialog as its kind, a colon and its text; these are the two texts Done
// can ask.
const QString kExitQuestion = "question: Confermi di voler uscire ?";
const QString kPendingQuestion = "question: Hai dati da confermare ?";

// One ledger and the exact texts expected in Label3 (total), Label4 (since), Label5 (monthly
// average) and Label6 (count).
struct StartupCase {
  const char* name;
  std::vector<TPurchase> purchases;
  const char* total;
  const char* since;
  const char* average;
  const char* count;
};

class StartupTest : public WindowTest, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StartupTest, ShowsTotalsAverageCountAndCaption) {
  const StartupCase& c = GetParam();
  MakeLedger(c.purchases);
  auto w = OpenWindow();
  // front() is streamed only when the expectation fails, which is only when the list is not empty.
  EXPECT_TRUE(dialogs_.shown.empty()) << dialogs_.shown.front().toStdString();
  EXPECT_EQ(w->Label3->text(), QString::fromUtf8(c.total));
  EXPECT_EQ(w->Label4->text(), QString::fromUtf8(c.since));
  EXPECT_EQ(w->Label5->text(), QString::fromUtf8(c.average));
  EXPECT_EQ(w->Label6->text(), QString::fromUtf8(c.count));
  EXPECT_EQ(w->windowTitle(), "Spesario,  Versione : " + spesario::ApplicationVersionText());
  // The caption must end in a version of four dotted numbers.
  EXPECT_TRUE(w->windowTitle().contains(QRegularExpression("\\d+\\.\\d+\\.\\d+\\.\\d+$")));
  EXPECT_EQ(w->Edit1->text(), "15/06/2024");
  EXPECT_EQ(w->Edit2->text(), "");
  // The window opens at its default size of 946 by 410.
  EXPECT_EQ(w->size(), QSize(946, 410));
}

// In the Empty and OnePurchase cases the average and the count stay empty, and with no purchases
// "Dal " has no date after it. UnderAMonth spans only 10 to 15 June, five days. Each case is named
// by its name field.
INSTANTIATE_TEST_SUITE_P(
    Ledgers, StartupTest,
    ::testing::Values(StartupCase{"Empty", {}, "Totale acquistato = € : 0,00", "Dal ", "", ""},
                      StartupCase{"OnePurchase",
                                  {{D(2024, 6, 1), "Amazon", "Mouse", 12.5}},
                                  "Totale acquistato = € : 12,50",
                                  "Dal 01/06/2024",
                                  "",
                                  ""},
                      // 152 days since 15 January: 1234.50 / (152 / 30) = 243.651..., to the cent.
                      StartupCase{"ManyPurchases",
                                  {{D(2024, 1, 15), "Amazon", "Monitor", 1000},
                                   {D(2024, 2, 1), "eBay", "Obiettivo", 200},
                                   {D(2024, 3, 1), "IKEA", "Lampada", 34.5}},
                                  "Totale acquistato = € : 1.234,50",
                                  "Dal 15/01/2024",
                                  "€ 243,65 al mese",
                                  "N. articoli: 3"},
                      // Less than 30 days of purchases: the total is the month's spending.
                      StartupCase{"UnderAMonth",
                                  {{D(2024, 6, 10), "Amazon", "Mouse", 10},
                                   {D(2024, 6, 12), "eBay", "Cavo", 5.25}},
                                  "Totale acquistato = € : 15,25",
                                  "Dal 10/06/2024",
                                  "€ 15,25 al mese",
                                  "N. articoli: 2"},
                      // Large amounts are grouped by thousands, never in scientific notation: 36000
                      // over 45 days.
                      StartupCase{"LargeAverage",
                                  {{D(2024, 5, 1), "MediaWorld", "Server", 30000},
                                   {D(2024, 5, 2), "MediaWorld", "Rack", 6000}},
                                  "Totale acquistato = € : 36.000,00",
                                  "Dal 01/05/2024",
                                  "€ 24.000,00 al mese",
                                  "N. articoli: 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three posts of the same unchanged record must give the same 12,50. A total that added the
// previous one would read 25,00 after the first post and 37,50 after the second.
TEST_F(WindowTest, PostComputesTheTotalAgainWithoutAddingTheOldOne) {
  MakeLedger({{D(2024, 6, 1), "Amazon", "Mouse", 12.5}});
  auto w = OpenWindow();
  for (int i = 0; i < 3; ++i) {
    w->ZDBTable1->Edit();
    w->DBNavigator1->BtnClick(spesario::nbPost);
  }
  EXPECT_EQ(w->Label3->text(), "Totale acquistato = € : 12,50");
  EXPECT_TRUE(dialogs_.shown.empty());
}

// delta is the days from order to delivery and delta2 the days from shipping to delivery. One post
// on one record recomputes both for every purchase.
TEST_F(WindowTest, PostComputesTheDayCountsOfEveryPurchase) {
  MakeLedger({
      // The first purchase, not delivered yet: no complaint about its order date.
      {D(2024, 1, 10), "Amazon", "Cuffie", 50},
      // Delivered without a shipping date: no days from shipping.
      {D(2024, 2, 1), "eBay", "Obiettivo", 80, 0, D(2024, 2, 9)},
      // Shipped and delivered.
      {D(2024, 3, 1), "IKEA", "Lampada", 20, D(2024, 3, 3), D(2024, 3, 8)},
      // Delivered before it was ordered.
      {D(2024, 4, 10), "Yoox", "Borsa", 90, 0, D(2024, 4, 2)},
  });
  auto w = OpenWindow();
  w->ZDBTable1->Edit();
  w->DBNavigator1->BtnClick(spesario::nbPost);
  // A single "Errore di date" for the April record, whose delivery comes before its order; its day
  // counts stay empty.
  EXPECT_EQ(dialogs_.shown, std::vector<QString>{"message: Errore di date"});
  w.reset();
  // Tracing: the 1 February order delivered on 9 February gives 8. The 1 March order gives 7 to
  // delivery on 8 March, and 5 from shipping on 3 March. Purchases with no delivery date get
  // nothing.
  EXPECT_EQ(Column("delta"), (std::vector<std::string>{"", "8", "7", ""}));
  EXPECT_EQ(Column("delta2"), (std::vector<std::string>{"", "", "5", ""}));
}

// The second record's order date, 1 February, comes before the first purchase's, 1 March.
TEST_F(WindowTest, PostStopsAtAnOrderDatedBeforeTheFirstPurchase) {
  MakeLedger({
      {D(2024, 3, 1), "Amazon", "Cuffie", 50, D(2024, 3, 2), D(2024, 3, 4)},
      {D(2024, 2, 1), "eBay", "Obiettivo", 80},
      {D(2024, 4, 1), "IKEA", "Lampada", 20, D(2024, 4, 3), D(2024, 4, 8)},
  });
  auto w = OpenWindow();
  // A sentinel text detects whether the totals were computed again.
  w->Label3->setText("unchanged");
  w->ZDBTable1->Edit();
  w->DBNavigator1->BtnClick(spesario::nbPost);
  EXPECT_EQ(dialogs_.shown, std::vector<QString>{"message: Errore nella Data Ordine"});
  // The totals were not computed again, and the records after it were not reached.
  EXPECT_EQ(w->Label3->text(), "unchanged");
  w.reset();
  // The first record got its 3 days, 1 to 4 March. The walk stopped at the second, so the third,
  // which would give 7, stayed empty.
  EXPECT_EQ(Column("delta"), (std::vector<std::string>{"3", "", ""}));
}

TEST_F(WindowTest, ClickOnAnEmptyDateOffersTodayAndCountsTheDays) {
  MakeLedger({{D(2024, 6, 1), "Amazon", "Cuffie", 50, D(2024, 6, 3)}});
  auto w = OpenWindow();
  spesario::TDBGrid* grid = w->DBGrid1;
  // Column 7 of the grid shows DataCons, 8 shows delta and 9 shows delta2.
  const QModelIndex cons = grid->Model()->index(0, 7);  // DataCons
  // A cell that holds a value asks nothing.
  dialogs_.answers = {true};
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                    grid->visualRect(grid->Model()->index(0, 0)).center());
  EXPECT_TRUE(dialogs_.shown.empty());
  // No keeps the cell empty.
  dialogs_.answers = {false};
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cons).center());
  EXPECT_EQ(dialogs_.shown, std::vector<QString>{"question: Inserisci la data di oggi ?"});
  EXPECT_EQ(grid->Model()->data(cons, Qt::DisplayRole).toString(), "");
  // Yes stores today and counts the days at once.
  dialogs_.shown.clear();
  dialogs_.answers = {true};
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cons).center());
  EXPECT_EQ(dialogs_.shown, std::vector<QString>{"question: Inserisci la data di oggi ?"});
  // Yes writes the fixed today, 15/06/2024. delta is 1 to 15 June, 14 days, and delta2 is from
  // shipping on 3 June, 12 days.
  EXPECT_EQ(grid->Model()->data(cons, Qt::DisplayRole).toString(), "15/06/2024");
  EXPECT_EQ(grid->Model()->data(grid->Model()->index(0, 8), Qt::DisplayRole).toString(), "14");
  EXPECT_EQ(grid->Model()->data(grid->Model()->index(0, 9), Qt::DisplayRole).toString(), "12");
  w.reset();
  EXPECT_EQ(Column("DataCons"), std::vector<std::string>{"15/06/2024"});
}

TEST_F(WindowTest, InsertAppendsANewPurchaseOnProdotto) {
  MakeLedger({{D(2024, 6, 1), "Amazon", "Cuffie", 50}, {D(2024, 6, 2), "eBay", "Cavo", 5}});
  auto w = OpenWindow();
  veltra::TZDBTable& t = *w->ZDBTable1;
  // Insert is pressed on the first record to show that it still adds at the end.
  t.First();
  w->DBNavigator1->BtnClick(spesario::nbInsert);
  EXPECT_EQ(t.State(), veltra::dsInsert);
  EXPECT_TRUE(t.Eof());  // at the end, not before the first record
  EXPECT_EQ(w->DBGrid1->SelectedIndex(), 1);
  EXPECT_EQ(w->DBGrid1->Model()->rowCount(), 3);
  EXPECT_EQ(w->DBGrid1->Model()->ActiveRow(), 2);
  t.FieldByName("DataOrd")->SetAsString("10/06/2024");
  t.FieldByName("Prodotto")->SetAsString("Zaino");
  t.FieldByName("Fornitore")->SetAsString("Zalando");
  t.FieldByName("Prezzo")->SetAsString("39,9");
  t.FieldByName("DataSped")->SetAsString("11/06/2024");
  t.FieldByName("DataCons")->SetAsString("14/06/2024");
  w->DBNavigator1->BtnClick(spesario::nbPost);
  EXPECT_TRUE(dialogs_.shown.empty());
  // 50 + 5 + 39.9 gives the 94,90 total, and the count includes the new purchase.
  EXPECT_EQ(w->Label3->text(), "Totale acquistato = € : 94,90");
  EXPECT_EQ(w->Label6->text(), "N. articoli: 3");
  w.reset();
  EXPECT_EQ(Column("Prodotto"), (std::vector<std::string>{"Cuffie", "Cavo", "Zaino"}));
  // Only the new purchase has a delivery date: 10 to 14 June gives 4 days, and shipping on 11 June
  // gives 3.
  EXPECT_EQ(Column("delta"), (std::vector<std::string>{"", "", "4"}));
  EXPECT_EQ(Column("delta2"), (std::vector<std::string>{"", "", "3"}));
}

TEST_F(WindowTest, EnterMovesFromProdottoToFornitore) {
  MakeLedger({{D(2024, 6, 1), "Amazon", "Cuffie", 50}});
  auto w = OpenWindow();
  spesario::TDBGrid* grid = w->DBGrid1;
  // Enter moves from column 1 to 2, 3 to 4 and 4 to 5, and leaves the selection where it is in
  // columns 0 and 2.
  const std::pair<int, int> moves[] = {{1, 2}, {3, 4}, {4, 5}, {0, 0}, {2, 2}};
  for (auto [from, to] : moves) {
    grid->SetSelectedIndex(from);
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_EQ(grid->SelectedIndex(), to) << "from column " << from;
  }
}

TEST_F(WindowTest, EraseEmptiesTheLedgerOnlyOnYesAndDoneStillExits) {
  MakeLedger({{D(2024, 6, 1), "Amazon", "Cuffie", 50}, {D(2024, 6, 2), "eBay", "Cavo", 5}});
  auto w = OpenWindow();
  dialogs_.answers = {false};
  w->Button6->click();
  // No leaves the table open with both records.
  EXPECT_TRUE(w->ZDBTable1->Active());
  EXPECT_EQ(w->ZDBTable1->RecordCount(), 2);
  dialogs_.answers = {true};
  w->Button6->click();
  // Yes closes the table as well as emptying the file, so the grid has no rows.
  EXPECT_FALSE(w->ZDBTable1->Active());
  EXPECT_EQ(w->DBGrid1->Model()->rowCount(), 0);
  EXPECT_EQ(Column("Prodotto"), std::vector<std::string>{});
  // Exit still works on the closed table.
  dialogs_.shown.clear();
  dialogs_.answers = {true};
  w->Button7->click();
  EXPECT_EQ(dialogs_.shown, std::vector<QString>{kExitQuestion});
  EXPECT_TRUE(w->Terminated());
  // After exit the database connection is closed even though the table was already closed.
  EXPECT_FALSE(w->ZDBDatabase1->Connected());
}

TEST_F(WindowTest, DoneAsksAboutPendingEditsAndDiscardsTheUnsavedRecord) {
  MakeLedger({{D(2024, 6, 1), "Amazon", "Cuffie", 50}});
  auto w = OpenWindow();
  w->ZDBTable1->Edit();
  w->ZDBTable1->FieldByName("Prodotto")->SetAsString("Cuffie nuove");
  // Yes to "data to confirm": the window stays.
  dialogs_.answers = {true};
  w->Button7->click();
  EXPECT_EQ(dialogs_.shown, std::vector<QString>{kPendingQuestion});
  EXPECT_FALSE(w->Terminated());
  EXPECT_TRUE(w->PendingEdits);
  // No, then No to leaving: the window stays, the pending flag is gone.
  dialogs_.shown.clear();
  // No clears PendingEdits before the exit question is asked, so a No to leaving keeps the window
  // open without the flag.
  dialogs_.answers = {false, false};
  w->Button7->click();
  EXPECT_EQ(dialogs_.shown, (std::vector<QString>{kPendingQuestion, kExitQuestion}));
  EXPECT_FALSE(w->Terminated());
  EXPECT_FALSE(w->PendingEdits);
  // A typed but unposted purchase goes away with the window.
  w->ZDBTable1->Cancel();
  w->ZDBTable1->Append();
  w->ZDBTable1->FieldByName("Prodotto")->SetAsString("Non salvato");
  dialogs_.shown.clear();
  dialogs_.answers = {false, true};
  w->Button7->click();
  EXPECT_EQ(dialogs_.shown, (std::vector<QString>{kPendingQuestion, kExitQuestion}));
  EXPECT_TRUE(w->Terminated());
  EXPECT_FALSE(w->isVisible());
  w.reset();
  // The appended but unposted record is gone once the window is destroyed; only the original
  // purchase remains.
  EXPECT_EQ(Column("Prodotto"), std::vector<std::string>{"Cuffie"});
}

// An unreadable or absent file gives an empty array, so two absent files would compare equal. That
// is why the test also checks that the database bytes are not empty.
QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(WindowTest, BackupCopiesTheOpenDatabaseAndReopensBothTables) {
  MakeLedger({{D(2024, 6, 1), "Amazon", "Cuffie", 50}});
  auto w = OpenWindow();
  // No to the first question: nothing happens.
  dialogs_.answers = {false};
  w->Button8->click();
  EXPECT_FALSE(QFile::exists(w->DefaultBackupPath()));
  // Yes, default place: orda.bkp beside orda.zdb (not in the current folder).
  dialogs_.shown.clear();
  // The second No keeps the default place, orda.bkp next to orda.zdb.
  dialogs_.answers = {true, false};
  w->Button8->click();
  EXPECT_EQ(dialogs_.shown.back(), "message: Effettuato il backup");
  EXPECT_EQ(FileBytes(w->DefaultBackupPath()), FileBytes(w->DatabasePath()));
  EXPECT_FALSE(FileBytes(w->DatabasePath()).isEmpty());
  // Both tables are open again after the copy, and the ledger still has its record.
  EXPECT_TRUE(w->ZDBTable1->Active());
  EXPECT_TRUE(w->ZDBTable2->Active());
  EXPECT_EQ(w->ZDBTable1->RecordCount(), 1);

  // A chosen folder, typed with or without its closing separator.
  QTemporaryDir other;
  for (const QString& typed : {other.path() + "/", other.path()}) {
    // Removing the copy first means each pass proves that a new file was written.
    QFile::remove(other.filePath("orda.bkp"));
    dialogs_.shown.clear();
    dialogs_.answers = {true, true};
    dialogs_.inputs = {typed};
    w->Button8->click();
    // With a chosen folder the sequence is exactly the confirmation, the change-path question, the
    // path input and the success message.
    EXPECT_EQ(dialogs_.shown,
              (std::vector<QString>{
                  "question: Confermi di voler effettuare il backup del DataBase ?",
                  "question: Vuoi cambiare il percorso di salvataggio ?",
                  "input: Indicare il path|digitare l'intero percorso che termina per \\",
                  "message: Effettuato il backup"}));
    EXPECT_EQ(FileBytes(other.filePath("orda.bkp")), FileBytes(w->DatabasePath()));
  }

  // A folder that does not exist: failure, even though an older orda.bkp lies around.
  dialogs_.shown.clear();
  dialogs_.answers = {true, true};
  // After the loop an orda.bkp lies in the temporary folder. The failure must come from the
  // subfolder that does not exist, not be hidden by that older file.
  dialogs_.inputs = {other.path() + "/missing/"};
  w->Button8->click();
  EXPECT_TRUE(dialogs_.shown.back().startsWith("warning: Errore ! Backup non effettuato\n"))
      << dialogs_.shown.back().toStdString();
  EXPECT_TRUE(dialogs_.shown.back().contains("non esiste")) << dialogs_.shown.back().toStdString();
  EXPECT_FALSE(QFile::exists(other.path() + "/missing/orda.bkp"));
  // After a failed backup both tables are open again, as after a successful one.
  EXPECT_TRUE(w->ZDBTable1->Active());
  EXPECT_TRUE(w->ZDBTable2->Active());
}

TEST_F(WindowTest, FirstStartCreatesAnEmptyLedgerAndSaysSoOnce) {
  // The fixture's folder starts without a ledger file.
  ASSERT_FALSE(QFile::exists(QString::fromStdString(LedgerPath())));
  {
    auto w = OpenWindow();
    EXPECT_TRUE(w->CreatedDatabase());
    EXPECT_TRUE(w->LabelNotice->isVisible());
    EXPECT_TRUE(w->LabelNotice->text().contains("orda.zdb"));
    // The new ledger is announced through the notice label, not through a dialog.
    EXPECT_TRUE(dialogs_.shown.empty());
    EXPECT_TRUE(w->ZDBTable1->Active());
    EXPECT_TRUE(w->ZDBTable2->Active());
    EXPECT_EQ(w->Label3->text(), "Totale acquistato = € : 0,00");
    // The new ledger takes purchases with the fields the window expects.
    std::vector<std::string> names;
    for (int i = 0; i < w->ZDBTable1->FieldCount(); ++i)
      names.push_back(w->ZDBTable1->Fields()[i]->FieldName());
    // The twelve fields in the order the created table holds them; the window reads them by these
    // names.
    EXPECT_EQ(names, (std::vector<std::string>{"num", "DataOrd", "Fornitore", "Prodotto", "Prezzo",
                                               "DataPag", "Note", "MezzoPag", "DataSped",
                                               "DataCons", "delta", "delta2"}));
    EXPECT_EQ(w->ZDBTable1->FieldByName("Fornitore")->Size(), 10);
    EXPECT_EQ(w->ZDBTable1->FieldByName("Prodotto")->Size(), 20);
    EXPECT_EQ(w->ZDBTable1->FieldByName("delta2")->DataType(), veltra::ftSmallint);
    EXPECT_NE(w->ZDBTable2->FindField("FRN"), nullptr);
    EXPECT_NE(w->ZDBTable2->FindField("MP"), nullptr);
  }
  // The first window was destroyed at the end of its block, so this one opens the file that window
  // created and shows no notice.
  auto again = OpenWindow();
  EXPECT_FALSE(again->CreatedDatabase());
  EXPECT_FALSE(again->LabelNotice->isVisible());
}

TEST_F(WindowTest, AnEngineErrorIsShownAndTheWindowCarriesOn) {
  MakeLedger({{D(2024, 6, 1), "Amazon", "Cuffie", 50, 0, D(2024, 6, 2)}});
  auto w = OpenWindow();
  // A delivery 100 years after the order does not fit the 16-bit day count.
  w->ZDBTable1->Edit();
  // Setting the delivery date is what makes the post compute the day count that does not fit.
  w->ZDBTable1->FieldByName("DataCons")->SetAsString("01/06/2124");
  w->DBNavigator1->BtnClick(spesario::nbPost);
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_TRUE(dialogs_.shown[0].startsWith("error: ")) << dialogs_.shown[0].toStdString();
  EXPECT_TRUE(dialogs_.shown[0].contains("delta")) << dialogs_.shown[0].toStdString();
  // The window is still usable: the record can be put right and posted.
  w->ZDBTable1->FieldByName("DataCons")->SetAsString("05/06/2024");
  dialogs_.shown.clear();
  w->DBNavigator1->BtnClick(spesario::nbPost);
  EXPECT_TRUE(dialogs_.shown.empty());
  w.reset();
  // After the failed post, the same record posts with 1 to 5 June and stores 4.
  EXPECT_EQ(Column("delta"), std::vector<std::string>{"4"});
}

}  // namespace
}  // namespace spesario_test
