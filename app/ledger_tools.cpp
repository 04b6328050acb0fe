// The window's actions beside the ledger: "Grafici" (the charts window), "Esporta CSV" and
// "Importa CSV", the jump from an undelivered order to its row in the grid, and the count and
// total of the rows a search shows.
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <sstream>

#include "app/ansi_text.h"
#include "app/charts_window.h"
#include "app/csv_import_dialog.h"
#include "app/db_grid.h"
#include "app/dialogs.h"
#include "app/ledger_csv.h"
#include "app/ledger_schema.h"
#include "app/main_window.h"
#include "app/money_text.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/query/query.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"

namespace spesario {

TChartsWindow* TForm1::ChartsWindow() const { return charts_.data(); }

TCsvImportDialog* TForm1::ImportDialog() const { return import_dialog_.data(); }

void TForm1::ChartsClick() {
  if (charts_) {
    charts_->Refresh();
  } else {
    auto* window = new TChartsWindow(veltra::kLedgerFileName, [this] { return Today(); },
                                     dialogs_, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &TChartsWindow::PurchaseChosen, this,
            [this](qint64 num) { Guard([&] { ShowPurchase(num); }); });
    charts_ = window;
  }
  charts_->show();
  charts_->raise();
  charts_->activateWindow();
}

void TForm1::ShowPurchase(int64_t num) {
  ShowTable();
  if (!ZDBTable1->Active()) return;
  ZDBTable1->SetFiltered(false);
  ZDBTable1->CheckBrowseMode();
  if (!ZDBTable1->Locate("num", {veltra::Variant::FromInteger(static_cast<int32_t>(num))}, 0)) {
    dialogs_->ShowWarning(QStringLiteral("Acquisto non trovato: num ") + QString::number(num));
    return;
  }
  raise();
  activateWindow();
  DBGrid1->setFocus();
}

void TForm1::ExportCsvClick() {
  veltra::TDataSet* shown = DataSource1->DataSet();
  if (shown == nullptr || !shown->Active()) {
    dialogs_->ShowWarning(QStringLiteral("Nessuna riga da esportare"));
    return;
  }
  QString path = env_.DatabaseFolder + QStringLiteral("/orda.csv");
  if (!dialogs_->AskSaveFileName(QStringLiteral("Esporta CSV"),
                                 QStringLiteral("File CSV (*.csv);;Tutti i file (*)"), path))
    return;
  // A purchase being edited is saved first, as moving to another row would.
  shown->CheckBrowseMode();
  std::ostringstream text;
  const int64_t rows = ExportCsv(*shown, text);
  QFile file(path);
  const std::string bytes = text.str();
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
          static_cast<qint64>(bytes.size()) ||
      !file.flush()) {
    dialogs_->ShowWarning(QStringLiteral("Esportazione non riuscita: ") + file.errorString());
    return;
  }
  file.close();
  dialogs_->ShowMessage((rows == 1 ? QStringLiteral("Esportata 1 riga")
                                   : QStringLiteral("Esportate ") + QString::number(rows) +
                                         QStringLiteral(" righe")) +
                        QStringLiteral(" in ") + path);
}

void TForm1::ImportCsvClick() {
  QString path = env_.DatabaseFolder;
  if (!dialogs_->AskOpenFileName(QStringLiteral("Importa CSV"),
                                 QStringLiteral("File CSV (*.csv *.txt);;Tutti i file (*)"), path))
    return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    dialogs_->ShowWarning(QStringLiteral("Impossibile leggere ") + path + QStringLiteral(": ") +
                          file.errorString());
    return;
  }
  const QByteArray bytes = file.readAll();
  TLedgerCsvImport import;
  try {
    import.Load(bytes.toStdString());
  } catch (const TCsvImportError& e) {
    dialogs_->ShowError(QString::fromStdString(e.what()));
    return;
  }
  // The import writes in a transaction of its own: the grid's purchase is saved first.
  if (ZDBTable1->Active()) ZDBTable1->CheckBrowseMode();
  auto* dialog = new TCsvImportDialog(std::move(import), path, *ZDBDatabase1, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [this, dialog] {
    const int64_t written = dialog->Written();
    Guard([this] {
      ShowTable();
      // After "Azzera Database" the ledger is closed: the purchases imported open it again.
      if (ZDBTable1->Active())
        ZDBTable1->Refresh();
      else
        ZDBTable1->Open();
      ZDBTable1->Last();
    });
    LedgerChanged();
    dialogs_->ShowMessage(QStringLiteral("Importati ") + QString::number(written) +
                          QStringLiteral(" acquisti"));
  });
  import_dialog_ = dialog;
  dialog->open();
}

void TForm1::UpdateFoundLabel() {
  if (DataSource1->DataSet() != ZDBQuery1.get() || !ZDBQuery1->Active()) {
    LabelFound->hide();
    return;
  }
  veltra::TZDBQuery& q = *ZDBQuery1;
  veltra::TField* prezzo = q.FindField("Prezzo");
  int64_t count = 0;
  int64_t cents = 0;
  // Run right after the result opened: the grid is back on its first row afterwards, as the
  // result opened (a bookmark would put the record back but not the grid's window of rows).
  q.DisableControls();
  try {
    for (q.First(); !q.Eof(); q.Next()) {
      ++count;
      if (prezzo != nullptr && !prezzo->IsNull()) cents += ToCents(prezzo->AsFloat());
    }
    q.First();
  } catch (...) {
    q.EnableControls();
    throw;
  }
  q.EnableControls();
  QString text = QStringLiteral("Trovati: ") + QString::number(count) +
                 (count == 1 ? QStringLiteral(" acquisto") : QStringLiteral(" acquisti"));
  if (prezzo != nullptr) text += QStringLiteral(", totale ") + MoneyText(cents) + QStringLiteral(" €");
  LabelFound->setText(text);
  LabelFound->show();
}

}  // namespace spesario
