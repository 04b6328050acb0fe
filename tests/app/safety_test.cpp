// What keeps a person's ledger safe and the window convenient: questions that destroy data
// default to No, an erase keeps a copy of what it erased, a dated copy on the first start of
// each day (the newest ten kept), "Ripristina", backups that say why they failed and keep the
// money format, searches that leave nothing behind for the next statement, a window that
// grows, and Enter / Ctrl+F in the search edits.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "app/db_grid.h"
#include "app/db_navigator.h"
#include "app/main_window.h"
#include "app_fixture.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/query/query.h"
#include "platform/data/data_source.h"

namespace spesario_test {
namespace {

const std::vector<TPurchase> kTwo = {{D(2024, 6, 1), "Amazon", "Cuffie", 121.1},
                                     {D(2024, 6, 2), "eBay", "Cavo", 5}};

const QString kEraseQuestion = "Vuoi veramente cancellare tutti i dati ?";

// The purchases (Prodotto) of the ledger file at `path`.
std::vector<std::string> ProductsIn(const QString& path) {
  veltra::TZDBDatabase db;
  db.SetDatabaseName("SAFETY");
  db.SetDatabaseFileName(path.toStdString());
  db.Open();
  veltra::TZDBTable t;
  t.SetDatabaseName("SAFETY");
  t.SetTableName("ordaTB");
  t.Open();
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("Prodotto")->AsString());
  t.Close();
  db.Close();
  return out;
}

TEST_F(WindowTest, EraseDefaultsToNoAndKeepsACopyOfWhatItErases) {
  MakeLedger(kTwo);
  auto w = OpenWindow();
  dialogs_.answers = {true};
  w->Button6->click();
  EXPECT_EQ(dialogs_.default_no, std::vector<QString>{kEraseQuestion});
  EXPECT_EQ(Column("Prodotto"), std::vector<std::string>{});
  const QStringList copies =
      QDir(Folder()).entryList({"orda-20240615-*.bkp"}, QDir::Files, QDir::Name);
  ASSERT_EQ(copies.size(), 1);
  EXPECT_EQ(ProductsIn(QDir(Folder()).filePath(copies[0])),
            (std::vector<std::string>{"Cuffie", "Cavo"}));
  EXPECT_TRUE(w->LabelNotice->text().contains(copies[0]));
}

TEST_F(WindowTest, DeletingARecordAsksWithNoAsTheDefault) {
  MakeLedger(kTwo);
  auto w = OpenWindow();
  dialogs_.answers = {false};
  w->DBNavigator1->BtnClick(spesario::nbDelete);
  w->DBGrid1->setFocus();
  QTest::keyClick(w->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
  QTest::qWait(30);
  EXPECT_EQ(dialogs_.default_no,
            (std::vector<QString>{"Cancellare il record ?", "Cancellare il record ?"}));
  EXPECT_EQ(Column("Prodotto").size(), 2u);
}

TEST_F(WindowTest, TheFirstStartOfADayKeepsADatedCopyAndOnlyTheNewestTen) {
  MakeLedger(kTwo);
  const QDir folder(Folder());
  // Twelve older daily copies, and one copy of another kind that is never removed.
  for (int day = 1; day <= 12; ++day) {
    QFile f(folder.filePath(QStringLiteral("orda-202405%1.bkp").arg(day, 2, 10, QChar('0'))));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QFile(folder.filePath("orda-20240501-120000.bkp")).open(QIODevice::WriteOnly);
  {
    auto w = OpenWindow();
    EXPECT_TRUE(dialogs_.shown.empty());
  }
  const QStringList daily = folder.entryList({"orda-????????.bkp"}, QDir::Files, QDir::Name);
  ASSERT_EQ(daily.size(), spesario::kDailyBackupsKept);
  EXPECT_EQ(daily.front(), "orda-20240504.bkp");
  EXPECT_EQ(daily.back(), "orda-20240615.bkp");
  EXPECT_TRUE(folder.exists("orda-20240501-120000.bkp"));
  EXPECT_EQ(ProductsIn(folder.filePath("orda-20240615.bkp")),
            (std::vector<std::string>{"Cuffie", "Cavo"}));
  // A second start the same day leaves the day's copy as it was.
  {
    auto w = OpenWindow();
    w->ZDBTable1->Append();
    w->ZDBTable1->FieldByName("DataOrd")->SetAsString("03/06/2024");
    w->ZDBTable1->FieldByName("Fornitore")->SetAsString("IKEA");
    w->ZDBTable1->FieldByName("Prodotto")->SetAsString("Lampada");
    w->ZDBTable1->Post();
  }
  auto w = OpenWindow();
  EXPECT_EQ(ProductsIn(folder.filePath("orda-20240615.bkp")),
            (std::vector<std::string>{"Cuffie", "Cavo"}));
}

TEST_F(WindowTest, RipristinaReplacesTheLedgerWithAChosenCopyAfterAQuestion) {
  MakeLedger(kTwo);
  auto w = OpenWindow();
  const QString copy = QDir(Folder()).filePath("orda-20240615.bkp");
  w->ZDBTable1->Append();
  w->ZDBTable1->FieldByName("DataOrd")->SetAsString("03/06/2024");
  w->ZDBTable1->FieldByName("Fornitore")->SetAsString("IKEA");
  w->ZDBTable1->FieldByName("Prodotto")->SetAsString("Lampada");
  w->ZDBTable1->Post();
  // A file that is no ledger is refused before any question.
  QFile junk(QDir(Folder()).filePath("junk.bkp"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write(QByteArray(8192, 'x'));
  junk.close();
  dialogs_.open_paths = {junk.fileName()};
  w->Button11->click();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_TRUE(dialogs_.shown[0].startsWith("warning: ")) << dialogs_.shown[0].toStdString();
  EXPECT_EQ(Column("Prodotto").size(), 3u);
  // No keeps everything.
  dialogs_.shown.clear();
  dialogs_.open_paths = {copy};
  dialogs_.answers = {false};
  w->Button11->click();
  EXPECT_EQ(dialogs_.default_no.size(), 1u);
  EXPECT_EQ(Column("Prodotto").size(), 3u);
  // Yes: the copy's purchases, and the replaced ledger kept in a copy of its own.
  dialogs_.open_paths = {copy};
  dialogs_.answers = {true};
  w->Button11->click();
  EXPECT_TRUE(dialogs_.shown.back().startsWith("message: Ripristino effettuato"))
      << dialogs_.shown.back().toStdString();
  EXPECT_EQ(w->DBGrid1->Model()->rowCount(), 2);
  EXPECT_EQ(w->Label6->text(), "N. articoli: 2");
  const QStringList kept =
      QDir(Folder()).entryList({"orda-20240615-*.bkp"}, QDir::Files, QDir::Name);
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(ProductsIn(QDir(Folder()).filePath(kept[0])).size(), 3u);
  w.reset();
  EXPECT_EQ(Column("Prodotto"), (std::vector<std::string>{"Cuffie", "Cavo"}));
}

TEST_F(WindowTest, BackupSaysWhyItFailedAndKeepsTheMoneyFormat) {
  MakeLedger(kTwo);
  auto w = OpenWindow();
  spesario::TGridModel* model = w->DBGrid1->Model();
  const QModelIndex price = model->index(0, spesario::lcPrezzo);
  EXPECT_EQ(model->data(price, Qt::DisplayRole).toString(), "121,10");
  // A folder that cannot be written into.
  QDir(Folder()).mkdir("sola-lettura");
  const QString locked = QDir(Folder()).filePath("sola-lettura");
  QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  dialogs_.answers = {true, true};
  dialogs_.inputs = {locked};
  w->Button8->click();
  QFile::setPermissions(locked,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  if (::geteuid() != 0) {  // root writes anywhere
    ASSERT_TRUE(dialogs_.shown.back().startsWith("warning: Errore ! Backup non effettuato\n"))
        << dialogs_.shown.back().toStdString();
    EXPECT_GT(dialogs_.shown.back().size(), 40);
  }
  // Wherever it went, the grid shows prices with two decimals after it.
  EXPECT_EQ(model->data(model->index(0, spesario::lcPrezzo), Qt::DisplayRole).toString(), "121,10");
  dialogs_.answers = {true, false};
  w->Button8->click();
  EXPECT_EQ(dialogs_.shown.back(), "message: Effettuato il backup");
  EXPECT_EQ(model->data(model->index(0, spesario::lcPrezzo), Qt::DisplayRole).toString(), "121,10");
}

TEST_F(WindowTest, EachSearchLeavesNoFilterBehindForTheNext) {
  MakeLedger({{D(2024, 1, 10), "Amazon", "Cuffie", 9},
              {D(2024, 3, 20), "Amazon", "Cavo", 10},
              {D(2024, 5, 5), "eBay", "Borsa", 30}});
  auto w = OpenWindow();
  spesario::TGridModel* model = w->DBGrid1->Model();
  // "Cerca" over a narrow date range, typed and confirmed with Enter.
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  w->Edit5->setText("01/03/2024");
  w->Edit1->setText("30/04/2024");
  w->Edit2->setFocus();
  QTest::keyClicks(w->Edit2, "Amazon");
  QTest::keyClick(w->Edit2, Qt::Key_Return);
  EXPECT_EQ(w->DataSource1->DataSet(), w->ZDBQuery1.get());
  EXPECT_EQ(model->rowCount(), 1);
  // "Filtra" afterwards sees every purchase, and a statement without DataOrd works.
  w->Edit6->setText("select * from ordaTB");
  QTest::keyClick(w->Edit6, Qt::Key_Return);
  EXPECT_EQ(model->rowCount(), 3);
  w->Edit6->setText("select Fornitore, Prezzo from ordaTB");
  w->Button4->click();
  EXPECT_TRUE(dialogs_.shown.empty()) << dialogs_.shown.back().toStdString();
  EXPECT_EQ(model->rowCount(), 3);
  EXPECT_EQ(model->columnCount(), 2);
  // "Cerca" after a result of other columns shows the ledger's eleven columns again.
  w->Button1->click();
  EXPECT_EQ(model->columnCount(), 11);
  EXPECT_EQ(model->rowCount(), 1);
  // Its Reset, Query>Table and Filtra's Reset leave no date range behind either.
  w->Button2->click();
  w->Button5->click();
  EXPECT_EQ(model->rowCount(), 3);
  w->Button1->click();
  w->Button3->click();
  w->Edit6->setText("select Prodotto from ordaTB");
  w->Button4->click();
  EXPECT_EQ(model->rowCount(), 3);
  EXPECT_TRUE(dialogs_.shown.empty()) << dialogs_.shown.back().toStdString();
  // Ctrl+F goes to the supplier search.
  w->DBGrid1->setFocus();
  QTest::keyClick(w.get(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(w->Edit2->hasFocus());
}

TEST_F(WindowTest, ClickingATitleSortsASearchResult) {
  MakeLedger({{D(2024, 1, 10), "Amazon", "Cuffie", 30},
              {D(2024, 3, 20), "Amazon", "Cavo", 10},
              {D(2024, 5, 5), "Amazon", "Borsa", 20}});
  auto w = OpenWindow();
  w->Edit2->setText("Amazon");
  w->Edit5->setText("01/01/2024");
  w->Button1->click();
  spesario::TDBGrid* grid = w->DBGrid1;
  QHeaderView* titles = grid->horizontalHeader();
  auto click_title = [&](int column) {
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {},
                      QPoint(titles->sectionViewportPosition(column) + 5, titles->height() / 2));
  };
  auto products = [&] {
    std::vector<std::string> out;
    veltra::TDataSet* ds = w->DataSource1->DataSet();
    for (ds->First(); !ds->Eof(); ds->Next())
      out.push_back(ds->FieldByName("Prodotto")->AsString());
    return out;
  };
  click_title(spesario::lcPrezzo);
  EXPECT_EQ(grid->SelectedIndex(), spesario::lcPrezzo);
  EXPECT_EQ(products(), (std::vector<std::string>{"Cavo", "Borsa", "Cuffie"}));
  click_title(spesario::lcPrezzo);
  EXPECT_EQ(products(), (std::vector<std::string>{"Cuffie", "Borsa", "Cavo"}));
  click_title(spesario::lcProdotto);
  EXPECT_EQ(products(), (std::vector<std::string>{"Borsa", "Cavo", "Cuffie"}));
  EXPECT_TRUE(dialogs_.shown.empty()) << dialogs_.shown.back().toStdString();
  // On the ledger itself a title click only selects the column.
  w->Button3->click();
  click_title(spesario::lcPrezzo);
  EXPECT_EQ(grid->SelectedIndex(), spesario::lcPrezzo);
  EXPECT_EQ(products(), (std::vector<std::string>{"Cuffie", "Cavo", "Borsa"}));
}

TEST_F(WindowTest, TheGridGrowsWithTheWindow) {
  MakeLedger(kTwo);
  auto w = OpenWindow();
  const QRect grid = w->DBGrid1->geometry();
  const QPoint search = w->Edit2->pos();
  const QRect done = w->Button7->geometry();
  w->resize(1300, 700);
  QTest::qWait(10);
  EXPECT_EQ(w->DBGrid1->width(), grid.width() + 354);
  EXPECT_EQ(w->DBGrid1->height(), grid.height() + 290);
  EXPECT_EQ(w->Edit2->pos(), search);
  EXPECT_EQ(w->Button7->pos(), done.topLeft() + QPoint(0, 290));
  EXPECT_GT(w->DBGrid1->VisibleRows(), 20);
}

}  // namespace
}  // namespace spesario_test
