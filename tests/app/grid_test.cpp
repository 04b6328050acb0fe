// The data-aware grid over a ledger of several hundred purchases: it reads the dataset's small
// window of records, follows the active record, moves it when the user scrolls, edits cells
// through the dataset, and honours the delete confirmation, Escape and the cancel on exit.
#include <QLineEdit>
#include <QScrollBar>
#include <QtTest/QTest>

#include "app/db_grid.h"
#include "app_fixture.h"
#include "engine/components/table.h"
#include "platform/data/field.h"

namespace spesario_test {
namespace {

constexpr int kRows = 600;

class GridTest : public WindowTest {
 protected:
  void SetUp() override {
    std::vector<TPurchase> purchases;
    for (int i = 0; i < kRows; ++i) {
      purchases.push_back({D(2020, 1, 1) + i, "Amazon", ProductOf(i), 1.0 + i});
    }
    MakeLedger(purchases);
    window_ = OpenWindow();
    grid_ = window_->DBGrid1;
    model_ = grid_->Model();
  }
  QString Cell(int row, int column) const {
    return model_->data(model_->index(row, column), Qt::DisplayRole).toString();
  }
  // Every row on screen shows its own record.
  void ExpectScreenFilled() const {
    int first = 0, last = 0;
    ExpectProductsOnScreen(grid_, 1, &first, &last);
    if (::testing::Test::HasFatalFailure()) return;
    const int active = model_->ActiveRow();
    EXPECT_GE(active, first);
    EXPECT_LE(active, last);
    EXPECT_EQ(grid_->currentIndex().row(), active);
    EXPECT_EQ(window_->ZDBTable1->RecNo(), active + 1);
  }

  std::unique_ptr<spesario::TForm1> window_;
  spesario::TDBGrid* grid_ = nullptr;
  spesario::TGridModel* model_ = nullptr;
};

TEST_F(GridTest, ShowsTheLedgerThroughASmallWindowOfRecords) {
  EXPECT_EQ(model_->rowCount(), kRows);
  EXPECT_EQ(model_->columnCount(), 11);
  // The grid holds only the records around the screen, not the table.
  EXPECT_LT(window_->ZDBTable1->BufferCount(), 80);
  // Start-up leaves the last purchase current, on screen.
  EXPECT_EQ(model_->ActiveRow(), kRows - 1);
  ExpectScreenFilled();
  const QStringList titles = {"DataOrd",  "Prodotto", "Fornitore", "Prezzo",  "DataPag", "MezzoPag",
                              "DataSped", "DataCons", "GG Tot",    "GG Sped", "Note"};
  for (int c = 0; c < titles.size(); ++c) {
    EXPECT_EQ(model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), titles[c]);
  }
  EXPECT_EQ(Cell(kRows - 1, 3), "600,00");  // Prezzo with two decimals
  EXPECT_EQ(Cell(kRows - 1, 0), "22/08/2021");
  EXPECT_EQ(model_->headerData(kRows - 1, Qt::Vertical, Qt::DisplayRole).toString(), "\u25BA");
}

TEST_F(GridTest, ScrollingMovesTheActiveRecordOntoTheScreen) {
  for (int value : {0, 300, 17, grid_->verticalScrollBar()->maximum(), 450}) {
    grid_->verticalScrollBar()->setValue(value);
    SCOPED_TRACE(value);
    ExpectScreenFilled();
  }
  // Keys move the record one row at a time.
  const int before = model_->ActiveRow();
  grid_->setFocus();
  QTest::keyClick(grid_, Qt::Key_Down);
  EXPECT_EQ(model_->ActiveRow(), before + 1);
  QTest::keyClick(grid_, Qt::Key_Up);
  QTest::keyClick(grid_, Qt::Key_Up);
  EXPECT_EQ(model_->ActiveRow(), before - 1);
  ExpectScreenFilled();
  // A click far away (a row made visible first) moves there.
  grid_->scrollToTop();
  QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {},
                    grid_->visualRect(model_->index(2, 1)).center());
  EXPECT_EQ(model_->ActiveRow(), 2);
  EXPECT_EQ(window_->ZDBTable1->FieldByName("Prodotto")->AsString(), "P0003");
}

TEST_F(GridTest, EditsACellThroughTheDatasetAndPostsWhenMovingOn) {
  grid_->scrollToTop();
  grid_->setCurrentIndex(model_->index(5, 1));
  ASSERT_EQ(model_->ActiveRow(), 5);
  ASSERT_TRUE(model_->flags(model_->index(5, 1)) & Qt::ItemIsEditable);
  EXPECT_TRUE(model_->setData(model_->index(5, 1), "Zaino nuovo", Qt::EditRole));
  EXPECT_EQ(window_->ZDBTable1->State(), veltra::dsEdit);
  EXPECT_EQ(model_->headerData(5, Qt::Vertical, Qt::DisplayRole).toString(), "I");
  EXPECT_EQ(Cell(5, 1), "Zaino nuovo");
  // A text the field refuses is reported once the event is over, and leaves the record as it
  // was.
  EXPECT_FALSE(model_->setData(model_->index(5, 0), "31/02/2024", Qt::EditRole));
  EXPECT_TRUE(dialogs_.shown.empty());
  QTest::qWait(30);
  ASSERT_FALSE(dialogs_.shown.empty());
  EXPECT_TRUE(dialogs_.shown.back().startsWith("warning: Il valore \"31/02/2024\""))
      << dialogs_.shown.back().toStdString();
  grid_->setFocus();
  QTest::keyClick(grid_, Qt::Key_Down);
  EXPECT_EQ(window_->ZDBTable1->State(), veltra::dsBrowse);
  EXPECT_EQ(Column("Prodotto")[5], "Zaino nuovo");
  // Escape cancels an edit.
  grid_->setCurrentIndex(model_->index(7, 1));
  model_->setData(model_->index(7, 1), "Annullato", Qt::EditRole);
  QTest::keyClick(grid_, Qt::Key_Escape);
  EXPECT_EQ(window_->ZDBTable1->State(), veltra::dsBrowse);
  EXPECT_EQ(Cell(7, 1).toStdString(), ProductOf(7));
}

TEST_F(GridTest, DeletesOnlyAfterConfirmation) {
  grid_->scrollToTop();
  grid_->setCurrentIndex(model_->index(3, 1));
  grid_->setFocus();
  dialogs_.answers = {false};
  QTest::keyClick(grid_, Qt::Key_Delete, Qt::ControlModifier);
  QTest::qWait(30);  // the question comes once the key has been handled
  EXPECT_EQ(dialogs_.shown, std::vector<QString>{"question: Cancellare il record ?"});
  EXPECT_EQ(model_->rowCount(), kRows);
  dialogs_.answers = {true};
  QTest::keyClick(grid_, Qt::Key_Delete, Qt::ControlModifier);
  QTest::qWait(30);
  EXPECT_EQ(model_->rowCount(), kRows - 1);
  EXPECT_EQ(Cell(3, 1).toStdString(), ProductOf(4));
  EXPECT_EQ(Column("Prodotto").size(), static_cast<size_t>(kRows - 1));
}

TEST_F(GridTest, AnUntouchedNewRecordGoesAwayWhenTheGridLosesFocus) {
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  grid_->scrollToTop();
  grid_->setCurrentIndex(model_->index(10, 1));
  grid_->setFocus();
  QTest::keyClick(grid_, Qt::Key_Insert);
  EXPECT_EQ(window_->ZDBTable1->State(), veltra::dsInsert);
  EXPECT_EQ(model_->rowCount(), kRows + 1);
  EXPECT_EQ(model_->ActiveRow(), 10);
  EXPECT_EQ(Cell(10, 1), "");
  EXPECT_EQ(Cell(11, 1).toStdString(), ProductOf(10));
  window_->Edit2->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(window_->ZDBTable1->State(), veltra::dsBrowse);
  EXPECT_EQ(model_->rowCount(), kRows);
}

}  // namespace
}  // namespace spesario_test
