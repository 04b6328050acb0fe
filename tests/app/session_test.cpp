// A session as a person has it, with the real message boxes (answered with Enter, as a person
// does): a mistyped price confirmed with Enter ten times, fifty turns of the mouse wheel up and
// down with every visible row checked, then "Done". CTest runs it on the offscreen platform and,
// where Xvfb is installed, once more on a real X server.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest/QTest>

#include "app/db_grid.h"
#include "app/main_window.h"
#include "app_fixture.h"

namespace spesario_test {
namespace {

TEST_F(WindowTest, ScriptedSessionSurvivesMistypesAndScrollingAndExitsCleanly) {
  std::vector<TPurchase> purchases;
  for (int i = 0; i < 2500; ++i) {
    purchases.push_back({D(2018, 1, 1) + i, "Amazon", "Articolo " + std::to_string(i), 10.0 + i});
  }
  MakeLedger(purchases);
  spesario::TLedgerEnvironment env;
  env.DatabaseFolder = Folder();
  env.Now = &FixedNow;
  spesario::TForm1 window(env);  // real dialogs
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  int boxes = 0;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      ++boxes;
      QTest::keyClick(box, Qt::Key_Return);
    }
  });
  closer.start(10);

  spesario::TDBGrid* grid = window.DBGrid1;
  spesario::TGridModel* model = grid->Model();
  const int row = model->rowCount() - 3;
  const QModelIndex price = model->index(row, spesario::lcPrezzo);
  grid->scrollTo(price);
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(price).center());
  for (int i = 0; i < 10; ++i) {
    grid->setFocus();
    QTest::keyClick(grid, 'a');
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor, grid);
    QTest::keyClicks(editor, "bc");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes == i + 1; }, 3000)) << "try " << i;
    QTest::qWait(20);
    ASSERT_EQ(grid->SelectedIndex(), spesario::lcPrezzo);
    // The closed box hands the keyboard back to the window (a platform without a window
    // manager may need telling).
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  EXPECT_EQ(model->data(price, Qt::DisplayRole).toString(), "2.507,00");

  QWidget* viewport = grid->viewport();
  const QPointF at = viewport->rect().center();
  for (int turn = 0; turn < 50; ++turn) {
    const int steps = turn < 25 ? 1 : -1;  // up, then down again
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    QTest::qWait(5);
    const int first = grid->rowAt(0);
    const int last = grid->rowAt(viewport->height() - 1);
    ASSERT_GE(first, 0);
    for (int r = first; r <= (last < 0 ? model->rowCount() - 1 : last); ++r) {
      ASSERT_EQ(model->data(model->index(r, spesario::lcProdotto), Qt::DisplayRole).toString(),
                QStringLiteral("Articolo %1").arg(r))
          << "turn " << turn << ", row " << r;
    }
  }

  const int before_exit = boxes;
  window.Button7->click();  // "Confermi di voler uscire ?" answered Yes with Enter
  EXPECT_EQ(boxes, before_exit + 1);
  EXPECT_TRUE(window.Terminated());
  closer.stop();
}

}  // namespace
}  // namespace spesario_test
