// TCsvImportDialog: "Importa CSV". Shows the first rows of a CSV file as read, the column that
// feeds each field of the purchases (guessed from the header, changeable in a drop-down per
// field), and, after "Controlla", how many rows were read and which would duplicate a purchase
// already stored (same date, supplier, product and price), with "Salta i duplicati" to leave
// them out. "Importa" checks again and writes every row in one transaction; a bad value stops
// it with its line and column and nothing is written. The import (TLedgerCsvImport) is owned;
// the database and the dialogs are not. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

#include "app/ledger_csv.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace veltra {
class TZDBDatabase;
}

namespace spesario {

class TCsvImportDialog : public QDialog {
  Q_OBJECT

 public:
  // `import` has been loaded with the file's text.
  TCsvImportDialog(TLedgerCsvImport import, const QString& file_name,
                   veltra::TZDBDatabase& database, QWidget* parent = nullptr);

  // Reads every row with the mapping chosen and reports; false (with the error in the report)
  // when a value is bad.
  bool CheckRows();
  // Checks, then writes; closes the dialog (accepted) when the purchases were written.
  bool ImportRows();
  int64_t Written() const { return written_; }
  const TLedgerCsvImport& Import() const { return import_; }

  // Rows of the file shown before importing.
  static constexpr int kPreviewRows = 10;

  QTableWidget* PreviewTable = nullptr;
  std::vector<QComboBox*> MappingBoxes;  // one per TImportField
  QPlainTextEdit* Report = nullptr;
  QCheckBox* SkipDuplicates = nullptr;
  QPushButton* CheckButton = nullptr;
  QPushButton* ImportButton = nullptr;
  QPushButton* CancelButton = nullptr;

 private:
  void TakeMapping();

  TLedgerCsvImport import_;
  veltra::TZDBDatabase& database_;
  int64_t written_ = 0;
};

}  // namespace spesario
