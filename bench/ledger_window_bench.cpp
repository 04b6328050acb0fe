// The ledger window on 100,000 purchases: the time from creating the window until its grid has
// painted the first rows (opening orda.zdb, the start-up walk that computes the totals, the
// first paint), then scrolling from the top to the end, paging, and jumping to the middle,
// each until the grid has painted; a search by supplier; the list of orders laid out. The ledger is
// made once with the sample purchases and kept in build/bench-data/ (delete it to measure its
// creation again). Runs on Qt's offscreen platform. Prints the figures; asserts nothing.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QScrollBar>
#include <cstdio>

#include "app/db_grid.h"
#include "app/db_navigator.h"
#include "app/ledger_schema.h"
#include "app/main_window.h"
#include "bench/bench_ledger_file.h"
#include "app/report_painter.h"
#include "app/report_windows.h"
#include "app/sample_purchases.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/query/query_layer.h"

namespace {

constexpr int64_t kPurchases = 100000;

// Lets the window lay out and paint what is pending.
void Paint(QWidget& w) {
  QApplication::processEvents();
  w.repaint();
  QApplication::processEvents();
}

double Millis(QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  veltra::InstallQueryLayer();
  QApplication app(argc, argv);
  const QString folder =
      argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::current().filePath("bench-data");
  const double made = veltra_bench::EnsureBenchLedger(folder, kPurchases);
  if (made > 0)
    std::printf("made a ledger of %lld purchases in %.2f s\n", static_cast<long long>(kPurchases),
                made);

  for (int run = 1; run <= 3; ++run) {
    QElapsedTimer t;
    t.start();
    spesario::TLedgerEnvironment env;
    env.DatabaseFolder = folder;
    spesario::TForm1 window(env);
    const double created = Millis(t);
    window.show();
    Paint(window);
    const double first_rows = Millis(t);
    spesario::TDBGrid* grid = window.DBGrid1;
    const int rows = grid->Model()->rowCount();

    grid->scrollToTop();
    Paint(window);
    QScrollBar* bar = grid->verticalScrollBar();
    t.restart();
    bar->setValue(bar->maximum());
    Paint(window);
    const double to_end = Millis(t);

    t.restart();
    bar->setValue(bar->maximum() / 2);
    Paint(window);
    const double to_middle = Millis(t);

    t.restart();
    constexpr int kPages = 100;
    for (int i = 0; i < kPages; ++i) {
      bar->setValue(bar->value() + bar->pageStep());
      Paint(window);
    }
    const double per_page = Millis(t) / kPages;

    // A search by supplier over the whole ledger, until the grid has painted its result.
    window.Edit2->setText(QStringLiteral("Amazon"));
    window.Edit5->setText(QStringLiteral("01/01/2000"));
    t.restart();
    window.Button1Click();
    Paint(window);
    const double search = Millis(t);
    const int found = grid->Model()->rowCount();
    // Paging through the (filtered) search result.
    t.restart();
    for (int i = 0; i < 20; ++i) {
      bar->setValue(bar->value() + bar->pageStep());
      Paint(window);
    }
    const double result_per_page = Millis(t) / 20;
    window.Button3Click();

    // The navigator's Post: the day counts of every purchase checked, the totals again.
    window.ZDBTable1->Edit();
    t.restart();
    window.DBNavigator1->BtnClick(spesario::nbPost);
    Paint(window);
    const double post = Millis(t);

    // The list of orders over every purchase, laid out into pages.
    t.restart();
    const veltra::TPreparedReport prepared = window.Reports()->Prepare(spesario::lrOrderList);
    const size_t pages = prepared.Pages.size();
    const double report = Millis(t);

    // Its export to PDF, with the progress told after every page as the preview's dialog is.
    int progress_calls = 0;
    t.restart();
    spesario::ExportReportPdf(
        prepared, spesario::TReportWindows::DocumentInfo(spesario::lrOrderList),
        QDir(folder).filePath(QStringLiteral("lista.pdf")), nullptr, [&](int, int) {
          ++progress_calls;
          return true;
        });
    const double pdf = Millis(t);

    std::printf(
        "run %d: %d rows; window created (open + totals) %.1f ms, first rows painted %.1f ms; "
        "scroll top->end %.1f ms, jump to middle %.1f ms, page down %.2f ms/page; "
        "Cerca (%d found) %.1f ms, paging its result %.2f ms/page; Post with day counts %.1f ms; "
        "order list report (%zu pages) %.1f ms, its PDF export %.1f ms (%d progress steps)\n",
        run, rows, created, first_rows, to_end, to_middle, per_page, found, search, result_per_page,
        post, pages, report, pdf, progress_calls);
  }
  return 0;
}
