// Everyday use of the window driven as a person drives it: keys typed into the grid's cell
// editors, Enter, the mouse wheel and the scrollbar's thumb, Ins and the arrows, Ctrl+Del. A
// refused value, a scroll in any direction, a save by moving on: the grid never lies, the
// totals and lists follow every change, and money reads as money.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest/QTest>

#include "app/db_grid.h"
#include "app/db_navigator.h"
#include "app/main_window.h"
#include "app/money_text.h"
#include "app_fixture.h"
#include "engine/components/table.h"
#include "engine/query/query.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"

namespace spesario_test {
namespace {

using spesario::lcDataPag;
using spesario::lcFornitore;
using spesario::lcMezzoPag;
using spesario::lcPrezzo;
using spesario::lcProdotto;

class EverydayTest : public WindowTest {
 protected:
  // `rows` purchases P0001... at 1.10, 2.10, ... euro, one a day from 2020.
  void Open(int rows, bool real_dialogs = false) {
    std::vector<TPurchase> purchases;
    for (int i = 0; i < rows; ++i) {
      purchases.push_back({D(2020, 1, 1) + i, i % 2 ? "Amazon" : "eBay", ProductOf(i), 1.1 + i});
    }
    MakeLedger(purchases);
    spesario::TLedgerEnvironment env;
    env.DatabaseFolder = Folder();
    env.Now = &FixedNow;
    env.Dialogs = real_dialogs ? nullptr : &dialogs_;
    w_ = std::make_unique<spesario::TForm1>(env);
    w_->show();
    w_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w_.get()));
    grid_ = w_->DBGrid1;
    model_ = grid_->Model();
  }
  QString Cell(int row, int column) const {
    return model_->data(model_->index(row, column), Qt::DisplayRole).toString();
  }
  // Clicks a cell of the grid (scrolled into view first).
  void ClickCell(int row, int column) {
    grid_->scrollTo(model_->index(row, column));
    QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {},
                      grid_->visualRect(model_->index(row, column)).center());
  }
  // Types `text` into the current cell as a user does: the first key opens the editor, the rest
  // goes to the editor, and Enter confirms.
  void TypeIntoCell(const QString& text, bool enter = true) {
    grid_->setFocus();
    QTest::keyClick(grid_, text[0].toLatin1());
    QLineEdit* editor = EditorLine();
    ASSERT_NE(editor, nullptr) << "no cell editor opened";
    QTest::keyClicks(editor, text.mid(1));
    if (enter) QTest::keyClick(editor, Qt::Key_Return);
  }
  // The line edit of the open cell editor (a plain editor, or a drop-down list's).
  static QLineEdit* EditorLine() {
    QWidget* focus = QApplication::focusWidget();
    if (auto* combo = qobject_cast<QComboBox*>(focus)) return combo->lineEdit();
    if (focus != nullptr)
      if (auto* combo = qobject_cast<QComboBox*>(focus->parentWidget())) return combo->lineEdit();
    return qobject_cast<QLineEdit*>(focus);
  }
  // Lets queued work (reports, totals) run.
  // Each round handles what the one before posted, however long that took.
  static void Settle() {
    for (int round = 0; round < 6; ++round) {
      QCoreApplication::processEvents();
      QTest::qWait(5);
    }
  }
  // Every row on screen shows its own purchase, and the highlight is on the active record.
  void ExpectScreenFilled() const {
    int first = 0, last = 0;
    ExpectProductsOnScreen(grid_, lcProdotto, &first, &last);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(grid_->currentIndex().row(), model_->ActiveRow());
  }
  // The blue highlight, the current cell and the ► marker are all on the active record.
  void ExpectHighlightOnActiveRecord() const {
    const int active = model_->ActiveRow();
    EXPECT_EQ(grid_->currentIndex().row(), active);
    const QModelIndexList selected = grid_->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].row(), active);
    EXPECT_EQ(Markers(), 1);
    EXPECT_FALSE(model_->headerData(active, Qt::Vertical, Qt::DisplayRole).toString().isEmpty());
  }
  // Rows whose indicator marks them as the current record.
  int Markers() const {
    int n = 0;
    for (int r = 0; r < model_->rowCount(); ++r) {
      n += model_->headerData(r, Qt::Vertical, Qt::DisplayRole).toString().isEmpty() ? 0 : 1;
    }
    return n;
  }

  std::unique_ptr<spesario::TForm1> w_;
  spesario::TDBGrid* grid_ = nullptr;
  spesario::TGridModel* model_ = nullptr;
};

struct RefusedCase {
  int column;
  const char* typed;
  const char* hint;
};

// With the real message boxes: Enter closes each one, as the user does.
TEST_F(EverydayTest, AMistypedValueConfirmedWithEnterIsRefusedAfterTheEditorClosed) {
  Open(30, /*real_dialogs=*/true);
  std::vector<QString> boxes;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxes.push_back(box->text());
      EXPECT_EQ(box->icon(), QMessageBox::Warning);
      QTest::keyClick(box, Qt::Key_Return);
    }
  });
  closer.start(10);
  const RefusedCase cases[] = {{lcPrezzo, "abc", "numero"},
                               {lcPrezzo, "12,3,4", "numero"},
                               {lcDataPag, "32/13/2026", "data"}};
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.typed);
    boxes.clear();
    // To the cell with the arrow keys: a click on an empty date cell would offer today's date.
    ClickCell(3, lcProdotto);
    for (int i = lcProdotto; i < c.column; ++i) QTest::keyClick(grid_, Qt::Key_Right);
    ASSERT_EQ(grid_->SelectedIndex(), c.column);
    const QString before = Cell(3, c.column);
    TypeIntoCell(QString::fromUtf8(c.typed));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 2000));
    Settle();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].contains(QString::fromUtf8(c.typed))) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(QString::fromUtf8(c.hint))) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains("non è valido")) << boxes[0].toStdString();
    // The record keeps its value, the cell stays current and takes another try.
    EXPECT_EQ(Cell(3, c.column), before);
    EXPECT_EQ(grid_->SelectedIndex(), c.column);
    EXPECT_EQ(model_->ActiveRow(), 3);
    for (QLineEdit* editor : grid_->viewport()->findChildren<QLineEdit*>()) {
      EXPECT_FALSE(editor->isVisible()) << "a cell editor is still open";
    }
    // Closing the message box gave the window back its focus.
    w_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w_.get()));
    TypeIntoCell(c.column == lcPrezzo ? "9,99" : "02/03/2020");
    Settle();
    EXPECT_TRUE(boxes.size() == 1) << boxes.back().toStdString();
    QTest::keyClick(grid_, Qt::Key_Escape);
    EXPECT_EQ(w_->ZDBTable1->State(), veltra::dsBrowse);
  }
  closer.stop();
  // Esc cancelled the good values too: the file holds what it held.
  EXPECT_EQ(Column("Prezzo")[3], "4,1");
  EXPECT_EQ(Column("DataPag")[3], "");
}

TEST_F(EverydayTest, OneEnterMovesOneColumn) {
  Open(5);
  ClickCell(2, lcPrezzo);
  TypeIntoCell("12,5");
  Settle();
  EXPECT_EQ(grid_->SelectedIndex(), lcDataPag);
  TypeIntoCell("01/02/2020");
  Settle();
  EXPECT_EQ(grid_->SelectedIndex(), lcMezzoPag);
  EXPECT_TRUE(dialogs_.shown.empty()) << dialogs_.shown.front().toStdString();
  // Both values are in the record, which is saved by moving to another row.
  QTest::keyClick(grid_, Qt::Key_Down);
  Settle();
  EXPECT_EQ(Column("Prezzo")[2], "12,5");
  EXPECT_EQ(Column("DataPag")[2], "01/02/2020");
}

TEST_F(EverydayTest, ScrollingUpByWheelOrThumbNeverBlanksRows) {
  Open(600);
  ExpectScreenFilled();
  QWidget* viewport = grid_->viewport();
  const QPointF at = viewport->rect().center();
  auto wheel = [&](int steps) {
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
  };
  for (int i = 0; i < 25; ++i) {
    wheel(1);
    SCOPED_TRACE(i);
    ExpectScreenFilled();
  }
  for (int i = 0; i < 10; ++i) wheel(-1);
  ExpectScreenFilled();
  // The thumb dragged upward a little at a time.
  QScrollBar* bar = grid_->verticalScrollBar();
  bar->setValue(bar->maximum());
  for (int step = 0; step < 8; ++step) {
    const int before = bar->value();
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                     QStyle::SC_ScrollBarSlider, bar);
    QTest::mousePress(bar, Qt::LeftButton, {}, thumb.center());
    QTest::mouseMove(bar, thumb.center() - QPoint(0, 6));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, thumb.center() - QPoint(0, 6));
    SCOPED_TRACE(step);
    EXPECT_LT(bar->value(), before);
    ExpectScreenFilled();
  }
  // Hidden and shown again (minimised and restored), the rows are still there.
  w_->hide();
  w_->show();
  ExpectScreenFilled();
}

TEST_F(EverydayTest, TheHighlightIsAlwaysTheCurrentRecord) {
  Open(60);
  ClickCell(20, lcProdotto);
  grid_->setFocus();
  QTest::keyClick(grid_, Qt::Key_Insert);
  EXPECT_EQ(w_->ZDBTable1->State(), veltra::dsInsert);
  ExpectHighlightOnActiveRecord();
  QTest::keyClick(grid_, Qt::Key_Up);
  Settle();
  EXPECT_EQ(w_->ZDBTable1->State(), veltra::dsBrowse);
  EXPECT_EQ(model_->rowCount(), 60);
  ExpectHighlightOnActiveRecord();
  EXPECT_EQ(Cell(model_->ActiveRow(), lcProdotto).toStdString(),
            w_->ZDBTable1->FieldByName("Prodotto")->AsString());
  // What is typed goes into the highlighted row.
  TypeIntoCell("Nuovo nome");
  Settle();
  ExpectHighlightOnActiveRecord();
  EXPECT_EQ(Cell(model_->ActiveRow(), lcProdotto), "Nuovo nome");
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(grid_, Qt::Key_PageUp);
    Settle();
    ExpectHighlightOnActiveRecord();
  }
  EXPECT_EQ(Column("Prodotto")[19], "Nuovo nome");
  QTest::keyClick(grid_, Qt::Key_Insert);
  ExpectHighlightOnActiveRecord();
  QTest::keyClick(grid_, Qt::Key_PageDown);
  Settle();
  ExpectHighlightOnActiveRecord();
  // An append at the end (the navigator's Insert), then Up.
  w_->DBNavigator1->BtnClick(spesario::nbInsert);
  ExpectHighlightOnActiveRecord();
  QTest::keyClick(grid_, Qt::Key_Up);
  Settle();
  ExpectHighlightOnActiveRecord();
}

TEST_F(EverydayTest, EveryChangeThatReachesTheFileUpdatesTotalsAndLists) {
  Open(4);  // 1,10 + 2,10 + 3,10 + 4,10 = 10,40
  EXPECT_EQ(w_->Label3->text(), "Totale acquistato = € : 10,40");
  // A price changed and saved by moving to another row.
  ClickCell(1, lcPrezzo);
  TypeIntoCell("100");
  grid_->setFocus();
  QTest::keyClick(grid_, Qt::Key_Up);
  Settle();
  EXPECT_EQ(w_->Label3->text(), "Totale acquistato = € : 108,30");
  // A new supplier saved by moving on is offered by the drop-down list at once.
  ClickCell(2, lcFornitore);
  TypeIntoCell("Zalando", false);
  QTest::keyClick(EditorLine(), Qt::Key_Tab);
  grid_->setFocus();
  QTest::keyClick(grid_, Qt::Key_Down);
  Settle();
  ClickCell(0, lcFornitore);
  QTest::keyClick(grid_, Qt::Key_F2);
  auto* combo = grid_->viewport()->findChild<QComboBox*>();
  ASSERT_NE(combo, nullptr);
  EXPECT_GE(combo->findText("Zalando"), 0);
  QTest::keyClick(EditorLine(), Qt::Key_Escape);
  // A delete.
  ClickCell(3, lcProdotto);
  dialogs_.answers = {true};
  QTest::keyClick(grid_, Qt::Key_Delete, Qt::ControlModifier);
  Settle();
  EXPECT_EQ(Column("Prodotto").size(), 3u);
  EXPECT_EQ(w_->Label3->text(), "Totale acquistato = € : 104,20")
      << (dialogs_.shown.empty() ? std::string() : dialogs_.shown.back().toStdString());
  EXPECT_EQ(w_->Label6->text(), "N. articoli: 3");
  // An erase empties the lists too.
  dialogs_.answers = {true};
  w_->Button6->click();
  Settle();
  EXPECT_EQ(w_->Label3->text(), "Totale acquistato = € : 0,00");
  EXPECT_TRUE(w_->SupplierList().isEmpty());
}

TEST_F(EverydayTest, MoneyIsItalianCurrencyTextWithTwoDecimals) {
  const struct {
    int64_t cents;
    const char* text;
  } amounts[] = {{0, "0,00"},
                 {5, "0,05"},
                 {1590, "15,90"},
                 {123450, "1.234,50"},
                 {-99, "-0,99"},
                 {992016478, "9.920.164,78"},
                 {100000000000, "1.000.000.000,00"}};
  for (const auto& a : amounts) EXPECT_EQ(spesario::MoneyText(a.cents), a.text);
  // Ten thousand prices of 0,10 make exactly 1.000,00.
  std::vector<TPurchase> purchases(10000, {D(2020, 1, 1), "Amazon", "Gomma", 0.1});
  purchases.push_back({D(2020, 1, 2), "Amazon", "Divano", 9919164.78});
  purchases.push_back({D(2020, 1, 3), "Amazon", "Bottone", 15.9});
  MakeLedger(purchases);
  auto w = OpenWindow();
  EXPECT_EQ(w->Label3->text(), "Totale acquistato = € : 9.920.180,68");
  EXPECT_EQ(w->Label5->text(), "€ 182.916,67 al mese");
  for (QLabel* label : {w->Label3, w->Label4, w->Label5, w->Label6}) {
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
        << label->text().toStdString();
  }
  spesario::TGridModel* model = w->DBGrid1->Model();
  const int last = model->rowCount() - 1;
  EXPECT_EQ(model->data(model->index(last, lcPrezzo), Qt::DisplayRole).toString(), "15,90");
  EXPECT_EQ(model->data(model->index(last - 1, lcPrezzo), Qt::DisplayRole).toString(),
            "9.919.164,78");
  // The editor offers the amount in the form it takes back: F2 and Enter change nothing.
  spesario::TDBGrid* grid = w->DBGrid1;
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  grid->setFocus();
  grid->setCurrentIndex(model->index(last - 1, lcPrezzo));
  QTest::keyClick(grid, Qt::Key_F2);
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), "9919164,78");
  QTest::keyClick(editor, Qt::Key_Return);
  QTest::qWait(20);
  EXPECT_TRUE(dialogs_.shown.empty()) << dialogs_.shown.back().toStdString();
}

TEST_F(EverydayTest, EditorsTakeNoMoreThanTheFieldHolds) {
  Open(3);
  const struct {
    int column;
    const char* typed;
    const char* kept;
  } cases[] = {{lcFornitore, "Leroy Merlin", "Leroy Merl"},
               {lcProdotto, "Trapano avvitatore a batteria", "Trapano avvitatore a"}};
  for (const auto& c : cases) {
    ClickCell(1, c.column);
    TypeIntoCell(QString::fromUtf8(c.typed), false);
    QLineEdit* line = EditorLine();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QString::fromUtf8(c.kept));
    QTest::keyClick(line, Qt::Key_Escape);
    QTest::keyClick(grid_, Qt::Key_Escape);
  }
}

TEST_F(EverydayTest, DoneAsksAboutDataToConfirmOnlyWhenAnEditIsPending) {
  Open(3);
  ClickCell(1, lcProdotto);
  ClickCell(2, lcPrezzo);
  dialogs_.answers = {false};
  w_->Button7->click();
  EXPECT_EQ(dialogs_.shown, std::vector<QString>{"question: Confermi di voler uscire ?"});
  dialogs_.shown.clear();
  TypeIntoCell("7");
  Settle();
  dialogs_.answers = {true};
  w_->Button7->click();
  EXPECT_EQ(dialogs_.shown, std::vector<QString>{"question: Hai dati da confermare ?"});
  EXPECT_FALSE(w_->Terminated());
}

}  // namespace
}  // namespace spesario_test
