// Spesario: starts the ledger window on orda.zdb in the executable's folder (or the folder
// given with --database-folder). With --screenshot DIR it shows the window, saves a picture of
// it, of the charts window and of the first page of each report into DIR, prints their paths
// and exits: the way to see the program work on a machine without a screen (under Xvfb).
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QInputDialog>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QTranslator>
#include <cstdio>

#include "app/charts_window.h"
#include "app/main_window.h"
#include "app/report_painter.h"
#include "app/report_windows.h"
#include "engine/components/component_prompts.h"
#include "engine/query/query_layer.h"

namespace {

// The database component's questions (repair of a file left open by a crash, a password) as
// real dialogs.
class TQtComponentPrompts : public veltra::TZDBComponentPrompts {
 public:
  bool AskPassword(std::string& Password) override {
    bool ok = false;
    const QString typed =
        QInputDialog::getText(nullptr, QStringLiteral("Archivio protetto"),
                              QStringLiteral("Password:"), QLineEdit::Password, QString(), &ok);
    if (ok && !veltra::ZDBPasswordFromUtf8(typed.toStdString(), Password)) {
      ShowWarning("The password has characters that code page 1252 lacks");
      ok = false;
    }
    return ok;
  }
  void ShowInformation(const std::string& Text) override {
    QMessageBox::information(nullptr, QStringLiteral("Spesario"), QString::fromStdString(Text));
  }
  bool Confirm(const std::string& Text) override {
    return QMessageBox::question(nullptr, QStringLiteral("Spesario"),
                                 QString::fromStdString(Text)) == QMessageBox::Yes;
  }
  void ShowWarning(const std::string& Text) override {
    QMessageBox::warning(nullptr, QStringLiteral("Spesario"), QString::fromStdString(Text));
  }
  void BeginWait(const std::string&) override { QApplication::setOverrideCursor(Qt::WaitCursor); }
  bool WaitProgress(int) override {
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return true;
  }
  void EndWait() override { QApplication::restoreOverrideCursor(); }
};

int SaveScreenshots(spesario::TForm1& window, const QString& folder) {
  QDir().mkpath(folder);
  QDir dir(folder);
  int failures = 0;
  auto save = [&](const QImage& image, const QString& name) {
    const QString path = dir.absoluteFilePath(name);
    if (image.save(path)) {
      std::printf("%s\n", qPrintable(path));
    } else {
      std::fprintf(stderr, "spesario: cannot write %s\n", qPrintable(path));
      ++failures;
    }
  };
  save(window.grab().toImage(), QStringLiteral("spesario.png"));
  // The charts window, on its first page (spending per month) and on the delivery page.
  window.ChartsClick();
  if (spesario::TChartsWindow* charts = window.ChartsWindow()) {
    charts->resize(1000, 620);
    QApplication::processEvents();
    save(charts->grab().toImage(), QStringLiteral("grafici.png"));
    charts->Pages->setCurrentIndex(spesario::cgDelivery);
    QApplication::processEvents();
    save(charts->grab().toImage(), QStringLiteral("grafici-consegne.png"));
    charts->close();
  } else {
    std::fprintf(stderr, "spesario: the charts window did not open\n");
    ++failures;
  }
  const struct {
    spesario::TLedgerReport Report;
    const char* File;
  } reports[] = {{spesario::lrOrderList, "report-lista-ordini.png"},
                 {spesario::lrSupplierStatistics, "report-statistiche.png"}};
  for (const auto& r : reports) {
    try {
      veltra::TPreparedReport pages = window.Reports()->Prepare(r.Report);
      if (!pages.Pages.empty()) {
        save(spesario::RenderReportPage(pages.Pages.front(), 110), QString::fromUtf8(r.File));
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "spesario: report: %s\n", e.what());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Searches, free SQL and dataset filters (the date range of a search) run on the query layer.
  veltra::InstallQueryLayer();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Spesario"));
  QApplication::setApplicationVersion(spesario::ApplicationVersionText());
  // Italian everywhere: Qt's own dialogs (files, printing, input) and number and date input.
  QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
  QTranslator qt_italian;
  if (qt_italian.load(QLocale(QLocale::Italian, QLocale::Italy), QStringLiteral("qtbase"),
                      QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qt_italian);
  }

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Spesario: il registro degli acquisti online"));
  parser.addHelpOption();
  parser.addVersionOption();
  QCommandLineOption folder_option(
      QStringLiteral("database-folder"),
      QStringLiteral("Folder of orda.zdb (default: the executable's folder)."),
      QStringLiteral("dir"));
  QCommandLineOption screenshot_option(
      QStringLiteral("screenshot"),
      QStringLiteral("Save pictures of the window, of the charts and of the reports' first "
                     "pages into <dir> and exit."),
      QStringLiteral("dir"));
  parser.addOption(folder_option);
  parser.addOption(screenshot_option);
  parser.process(app);

  static TQtComponentPrompts prompts;
  veltra::SetZDBComponentPrompts(&prompts);
  spesario::TLedgerEnvironment env;
  env.DatabaseFolder = parser.isSet(folder_option) ? parser.value(folder_option)
                                                   : QCoreApplication::applicationDirPath();
  spesario::TForm1 window(env);
  window.show();
  if (parser.isSet(screenshot_option)) {
    const QString folder = parser.value(screenshot_option);
    int result = 0;
    // Once the window has been laid out and painted.
    QTimer::singleShot(300, &window, [&] {
      result = SaveScreenshots(window, folder);
      QApplication::exit(result);
    });
    app.exec();
    return result;
  }
  if (window.Terminated()) return 0;
  return app.exec();
}
