// The window's work on the ledger file as a whole: creating it on the first start, the daily
// copy, "Backup", "  Azzera Database " (after a copy of what it erases) and "Ripristina". Every
// copy goes through CopyFileSafely with the database closed, so a copy is never half a file and
// never lands on a link planted at its name.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>

#include "app/ansi_text.h"
#include "app/db_grid.h"
#include "app/dialogs.h"
#include "app/file_copy.h"
#include "app/ledger_schema.h"
#include "app/main_window.h"
#include "app/money_text.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/query/query.h"
#include "platform/data/data_source.h"

namespace spesario {

using veltra::TDateTime;

namespace {

QString DayStamp(TDateTime moment) {
  int year = 0, month = 0, day = 0;
  veltra::DecodeDate(moment, year, month, day);
  return QStringLiteral("%1%2%3")
      .arg(year, 4, 10, QLatin1Char('0'))
      .arg(month, 2, 10, QLatin1Char('0'))
      .arg(day, 2, 10, QLatin1Char('0'));
}

// Opens `path` as a ledger (a database holding ordaTB) with components of its own, read-only;
// raises the engine's error when it is not one.
void CheckIsLedger(const QString& path) {
  const std::string name = "orda-check";
  veltra::TZDBDatabase database;
  database.SetDatabaseName(name);
  database.SetDatabaseFileName(path.toStdString());
  database.SetReadOnly(true);
  database.Open();
  try {
    veltra::TZDBTable table;
    table.SetDatabaseName(name);
    table.SetTableName(veltra::kPurchasesTable);
    table.Open();
    table.Close();
  } catch (...) {
    database.Close();
    throw;
  }
  database.Close();
}

}  // namespace

QString DailyBackupName(TDateTime day) {
  return QStringLiteral("orda-") + DayStamp(day) + QStringLiteral(".bkp");
}

QString TForm1::DatabasePath() const {
  return QDir(env_.DatabaseFolder).filePath(QString::fromUtf8(veltra::kLedgerFileName));
}

QString TForm1::DefaultBackupPath() const {
  return QDir(env_.DatabaseFolder).filePath(QString::fromUtf8(veltra::kBackupFileName));
}

QString TForm1::MomentBackupPath() const {
  int hour = 0, minute = 0, second = 0, msec = 0;
  veltra::DecodeTime(Now(), hour, minute, second, msec);
  const QString name = QStringLiteral("orda-%1-%2%3%4.bkp")
                           .arg(DayStamp(Now()))
                           .arg(hour, 2, 10, QLatin1Char('0'))
                           .arg(minute, 2, 10, QLatin1Char('0'))
                           .arg(second, 2, 10, QLatin1Char('0'));
  return QDir(env_.DatabaseFolder).filePath(name);
}

void TForm1::EnsureDatabaseFile() {
  const QString path = DatabasePath();
  if (QFileInfo::exists(path)) return;
  veltra::CreateLedgerFile(path.toStdString());
  created_database_ = true;
  LabelNotice->setText(QStringLiteral("Primo avvio: creato l'archivio vuoto %1").arg(path));
  LabelNotice->show();
}

void TForm1::MakeDailyBackup() {
  QDir folder(env_.DatabaseFolder);
  const QString today = folder.filePath(DailyBackupName(Today()));
  if (QFileInfo::exists(today) || !QFileInfo::exists(DatabasePath())) return;
  QString problem;
  if (!CopyFileSafely(DatabasePath(), today, problem)) {
    LabelNotice->setText(QStringLiteral("Copia giornaliera non riuscita: ") + problem);
    LabelNotice->show();
    return;
  }
  // Names sort as their days: the oldest go first.
  static const QRegularExpression daily(QStringLiteral("^orda-\\d{8}\\.bkp$"));
  QStringList copies = folder.entryList({QStringLiteral("orda-*.bkp")}, QDir::Files, QDir::Name);
  copies = copies.filter(daily);
  for (int i = 0; i + kDailyBackupsKept < copies.size(); ++i) folder.remove(copies[i]);
}

void TForm1::CloseLedger() {
  ZDBQuery1->Close();
  lists_query_->Close();
  ZDBTable1->Close();
  ZDBTable2->Close();
  ZDBDatabase1->Close();
}

void TForm1::ReopenLedger() {
  ZDBDatabase1->Open();
  ZDBTable1->Open();
  ZDBTable2->Open();
  SetMoneyFormat(*ZDBTable1);
  // Closing the database closed a search result too: the grid shows the purchases again.
  if (DataSource1->DataSet() != ZDBTable1.get()) ShowTable();
}

bool TForm1::CopyDatabaseFile(const QString& destination, QString& error) {
  CloseLedger();
  const bool copied = CopyFileSafely(DatabasePath(), destination, error);
  ReopenLedger();
  return copied;
}

void TForm1::Button6Click() {
  if (!dialogs_->AskYesNoDefaultNo(QStringLiteral("Vuoi veramente cancellare tutti i dati ?")))
    return;
  // What is erased is kept in a copy first: without the copy nothing is erased.
  const QString copy = MomentBackupPath();
  QString problem;
  if (!CopyDatabaseFile(copy, problem)) {
    dialogs_->ShowWarning(
        QStringLiteral("Copia di sicurezza non riuscita: i dati non sono stati cancellati.\n") +
        problem);
    return;
  }
  ZDBTable1->Close();
  ZDBTable1->EmptyTable();
  LabelNotice->setText(QStringLiteral("I dati cancellati sono nella copia %1").arg(copy));
  LabelNotice->show();
  LedgerChanged();
}

void TForm1::Button8Click() {
  if (!dialogs_->AskYesNo(QStringLiteral("Confermi di voler effettuare il backup del DataBase ?")))
    return;
  QString destination = DefaultBackupPath();
  QString problem;
  if (dialogs_->AskYesNo(QStringLiteral("Vuoi cambiare il percorso di salvataggio ?"))) {
    QString typed;
    if (dialogs_->InputQuery(QStringLiteral("Indicare il path"),
                             QStringLiteral("digitare l'intero percorso che termina per \\"),
                             typed)) {
      // The folder may be typed with or without its closing separator (either kind).
      QString folder = typed.trimmed();
      while (folder.size() > 1 && (folder.endsWith('\\') || folder.endsWith('/'))) folder.chop(1);
      if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        problem = QStringLiteral("la cartella \"%1\" non esiste").arg(typed);
      } else {
        destination = QDir(folder).filePath(QString::fromUtf8(veltra::kBackupFileName));
      }
    }
  }
  const bool copied = problem.isEmpty() && CopyDatabaseFile(destination, problem);
  if (copied) {
    dialogs_->ShowMessage(QStringLiteral("Effettuato il backup"));
  } else {
    dialogs_->ShowWarning(QStringLiteral("Errore ! Backup non effettuato\n") + problem);
  }
}

void TForm1::Button11Click() {
  QString chosen = env_.DatabaseFolder;
  if (!dialogs_->AskOpenFileName(QStringLiteral("Scegliere la copia da ripristinare"),
                                 QStringLiteral("Copie di sicurezza (*.bkp);;Tutti i file (*)"),
                                 chosen)) {
    return;
  }
  try {
    CheckIsLedger(chosen);
  } catch (const std::exception& e) {
    dialogs_->ShowWarning(QStringLiteral("%1 non è un archivio di Spesario: ripristino non "
                                         "effettuato.\n%2")
                              .arg(chosen, FromAnsi(e.what())));
    return;
  }
  if (!dialogs_->AskYesNoDefaultNo(
          QStringLiteral("Sostituire tutti i dati con quelli della copia %1 ?").arg(chosen))) {
    return;
  }
  // The ledger as it is now is kept too, then the copy takes its place in one rename.
  const QString kept = MomentBackupPath();
  QString problem;
  CloseLedger();
  const bool restored = CopyFileSafely(DatabasePath(), kept, problem) &&
                        CopyFileSafely(chosen, DatabasePath(), problem);
  DataSource1->SetDataSet(ZDBTable1.get());
  ReopenLedger();
  if (!restored) {
    dialogs_->ShowWarning(QStringLiteral("Ripristino non effettuato\n") + problem);
    return;
  }
  lists_stale_ = true;
  FormCreate();
  dialogs_->ShowMessage(
      QStringLiteral("Ripristino effettuato. I dati sostituiti sono nella copia %1").arg(kept));
}

}  // namespace spesario
