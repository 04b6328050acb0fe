// The charts window and the CSV import of the ledger window on 100,000 purchases.
// 1. Charts: the time from "Grafici" until the charts window has painted (every chart computed
//    by SQL on the engine), on the sample ledger of bench_ledger_window (build/bench-data/).
// 2. Import: "Esporta CSV" of those purchases, then "Importa CSV" of the file into an empty
//    ledger in the window (reading, preview, checking every row and the duplicates, writing in
//    one transaction), against SQLite importing the same file the way its shell's .import
//    does (the file split into records, one prepared INSERT with the fields bound as text, one
//    transaction), through its C API, as the sqlite3 program may not be installed.
// Runs on Qt's offscreen platform. Prints the figures; asserts nothing.
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <deque>
#include <string>

#include "app/charts_window.h"
#include "app/csv_import_dialog.h"
#include "app/dialogs.h"
#include "app/ledger_schema.h"
#include "app/main_window.h"
#include "bench/bench_ledger_file.h"
#include "app/sample_purchases.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/query/query_layer.h"
#include "platform/csv/csv_reader.h"

namespace {

constexpr int64_t kPurchases = 100000;

// Answers the file dialogs from queues, says yes to questions, prints errors.
class TBenchDialogs : public spesario::TDialogs {
 public:
  std::deque<QString> paths;
  void ShowMessage(const QString&) override {}
  void ShowError(const QString& text) override {
    std::fprintf(stderr, "error: %s\n", qPrintable(text));
  }
  void ShowWarning(const QString& text) override {
    std::fprintf(stderr, "warning: %s\n", qPrintable(text));
  }
  bool Ask(const QString&, bool) override { return true; }
  bool InputQuery(const QString&, const QString&, QString&) override { return false; }
  bool AskSaveFileName(const QString&, const QString&, QString& path) override {
    return Next(path);
  }
  bool AskOpenFileName(const QString&, const QString&, QString& path) override {
    return Next(path);
  }

 private:
  bool Next(QString& path) {
    if (paths.empty()) return false;
    path = paths.front();
    paths.pop_front();
    return true;
  }
};


double Millis(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// SQLite importing `csv` into a new table of the ledger's columns, as its shell's .import does.
double SqliteImport(const QString& csv, const QString& database, int64_t& rows) {
  QElapsedTimer t;
  t.start();
  QFile file(csv);
  if (!file.open(QIODevice::ReadOnly)) return -1;
  const QByteArray bytes = file.readAll();
  sqlite3* db = nullptr;
  Check(sqlite3_open(database.toUtf8().constData(), &db), db, "open");
  Check(sqlite3_exec(db,
                     "CREATE TABLE ordaTB (num INTEGER, DataOrd DATE, Fornitore VARCHAR(10), "
                     "Prodotto VARCHAR(20), Prezzo FLOAT, DataPag DATE, Note VARCHAR(20), "
                     "MezzoPag VARCHAR(20), DataSped DATE, DataCons DATE, delta SMALLINT, "
                     "delta2 SMALLINT)",
                     nullptr, nullptr, nullptr),
        db, "create");
  veltra::CsvReader reader(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  veltra::CsvRecord r;
  reader.Next(r);  // the header
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO ordaTB VALUES (?,?,?,?,?,?,?,?,?,?,?,?)", -1, &insert,
                           nullptr),
        db, "prepare");
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  rows = 0;
  while (reader.Next(r)) {
    for (size_t i = 0; i < 12; ++i) {
      if (i < r.Fields.size())
        sqlite3_bind_text(insert, static_cast<int>(i + 1), r.Fields[i].data(),
                          static_cast<int>(r.Fields[i].size()), SQLITE_TRANSIENT);
      else
        sqlite3_bind_null(insert, static_cast<int>(i + 1));
    }
    Check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
    ++rows;
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
  return Millis(t);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  veltra::InstallQueryLayer();
  const QString folder =
      argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::current().filePath("bench-data");
  veltra_bench::EnsureBenchLedger(folder, kPurchases);
  QTemporaryDir scratch;
  const QString csv = scratch.filePath("ledger.csv");

  TBenchDialogs dialogs;
  {
    spesario::TLedgerEnvironment env;
    env.DatabaseFolder = folder;
    env.Dialogs = &dialogs;
    spesario::TForm1 window(env);
    window.show();
    QApplication::processEvents();
    for (int run = 1; run <= 3; ++run) {
      QElapsedTimer t;
      t.start();
      window.ChartsClick();
      spesario::TChartsWindow* charts = window.ChartsWindow();
      QApplication::processEvents();
      charts->repaint();
      QApplication::processEvents();
      std::printf("charts of %lld purchases open and painted (run %d): %.0f ms\n",
                  static_cast<long long>(kPurchases), run, Millis(t));
      charts->close();
      QApplication::processEvents();
    }
    QElapsedTimer t;
    t.start();
    dialogs.paths.push_back(csv);
    window.ExportCsvClick();
    std::printf("Esporta CSV of %lld purchases: %.0f ms (%.1f MB)\n",
                static_cast<long long>(kPurchases), Millis(t),
                QFileInfo(csv).size() / 1e6);
  }

  for (int run = 1; run <= 3; ++run) {
    QTemporaryDir empty;
    veltra::CreateLedgerFile(empty.filePath("orda.zdb").toStdString());
    spesario::TLedgerEnvironment env;
    env.DatabaseFolder = empty.path();
    env.Dialogs = &dialogs;
    spesario::TForm1 window(env);
    window.show();
    QApplication::processEvents();
    QElapsedTimer t;
    t.start();
    dialogs.paths.push_back(csv);
    window.ImportCsvClick();
    spesario::TCsvImportDialog* dialog = window.ImportDialog();
    if (dialog == nullptr || !dialog->ImportRows()) {
      std::fprintf(stderr, "the import failed\n");
      return 1;
    }
    const double ours = Millis(t);
    const int64_t written = dialog->Written();
    int64_t rows = 0;
    const double theirs = SqliteImport(csv, scratch.filePath("sqlite-" + QString::number(run) + ".db"), rows);
    std::printf("Importa CSV of %lld purchases in the window: %.0f ms; SQLite (C API, one "
                "transaction) %lld rows: %.0f ms; ratio %.2f\n",
                static_cast<long long>(written), ours, static_cast<long long>(rows), theirs,
                ours / theirs);
  }
  // Where the window's import spends its time.
  {
    QTemporaryDir empty;
    veltra::CreateLedgerFile(empty.filePath("orda.zdb").toStdString());
    veltra::TZDBDatabase db;
    db.SetDatabaseName("PHASES");
    db.SetDatabaseFileName(empty.filePath("orda.zdb").toStdString());
    db.Open();
    QFile file(csv);
    file.open(QIODevice::ReadOnly);
    QElapsedTimer t;
    t.start();
    spesario::TLedgerCsvImport import;
    import.Load(file.readAll().toStdString());
    const double load = Millis(t);
    t.restart();
    import.Check(db);
    const double check = Millis(t);
    t.restart();
    const int64_t written = import.Write(db, true);
    const double write = Millis(t);
    std::printf("phases of the import (%lld rows): read and load %.0f ms, check %.0f ms, "
                "write %.0f ms\n",
                static_cast<long long>(written), load, check, write);
    db.Close();
  }
  return 0;
}
