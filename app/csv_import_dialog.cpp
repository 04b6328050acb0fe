/*
 * Lets the user map CSV columns to purchase fields, check the rows, then import them through the
 * owned TLedgerCsvImport. The constructor fills a preview from the import's header and first rows,
 * and adds one combo box per field. Each box stores its column index, or -1 for none, as item
 * data. CheckRows copies the boxes into the import's mapping before every check, then reports rows
 * read and duplicates. ImportRows always checks again before writing, and accepts the dialog only
 * when the write succeeds.
 */
#include "app/csv_import_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/ansi_text.h"
#include "platform/text/date_text.h"

namespace spesario {

namespace {

// Duplicate lines listed in the report; the rest are counted.
constexpr int kDuplicatesListed = 20;

// Any separator other than ';' and tab is named as a comma.
QString SeparatorName(char separator) {
  switch (separator) {
    case ';':
      return QStringLiteral("punto e virgola");
    case '\t':
      return QStringLiteral("tabulazione");
    default:
      return QStringLiteral("virgola");
  }
}

}  // namespace

TCsvImportDialog::TCsvImportDialog(TLedgerCsvImport import, const QString& file_name,
                                   veltra::TZDBDatabase& database, QWidget* parent)
    : QDialog(parent), import_(std::move(import)), database_(database) {
  setWindowTitle(QStringLiteral("Importa CSV"));
  resize(820, 560);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("File: ") + file_name + QStringLiteral(" (separatore: ") +
                                   SeparatorName(import_.Separator()) +
                                   QStringLiteral("). Prime righe:"),
                               this));

  const std::vector<std::string>& header = import_.Header();
  // Each preview record carries its fields and the file line it came from.
  const std::vector<veltra::CsvRecord> preview = import_.Preview(kPreviewRows);
  PreviewTable = new QTableWidget(static_cast<int>(preview.size()),
                                  static_cast<int>(header.size()), this);
  QStringList titles;
  for (const std::string& h : header) titles << QString::fromStdString(h);
  PreviewTable->setHorizontalHeaderLabels(titles);
  for (size_t r = 0; r < preview.size(); ++r) {
    // Cells are limited to the header's columns: extra fields in a record are not shown, and
    // missing ones leave the cell empty.
    for (size_t c = 0; c < preview[r].Fields.size() && c < header.size(); ++c) {
      PreviewTable->setItem(static_cast<int>(r), static_cast<int>(c),
                            new QTableWidgetItem(QString::fromStdString(preview[r].Fields[c])));
    }
    // Rows are labelled with their line in the file, which can differ from their position in the
    // preview.
    PreviewTable->setVerticalHeaderItem(
        static_cast<int>(r),
        new QTableWidgetItem(QStringLiteral("riga ") + QString::number(preview[r].Line)));
  }
  PreviewTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(PreviewTable, 2);

  layout->addWidget(new QLabel(QStringLiteral("Colonna del file per ogni campo:"), this));
  auto* grid = new QGridLayout;
  for (int f = 0; f < ifCount; ++f) {
    auto* box = new QComboBox(this);
    // Item 0 is "(nessuna)" with data -1, and column c sits at index c + 1. So a mapping of -1
    // selects index 0, and a mapping of 2 selects index 3, header[2].
    box->addItem(QStringLiteral("(nessuna)"), -1);
    for (size_t c = 0; c < header.size(); ++c)
      box->addItem(QString::fromStdString(header[c]), static_cast<int>(c));
    box->setCurrentIndex(import_.Mapping[f] + 1);
    MappingBoxes.push_back(box);
    // Four fields per grid row, each using two grid columns (label and box): field 5 goes to row
    // 1, columns 2 and 3.
    const int row = f / 4, col = (f % 4) * 2;
    grid->addWidget(new QLabel(QString::fromLatin1(ImportFieldName(f)), this), row, col);
    grid->addWidget(box, row, col + 1);
  }
  layout->addLayout(grid);

  Report = new QPlainTextEdit(this);
  Report->setReadOnly(true);
  Report->setPlaceholderText(
      QStringLiteral("\"Controlla\" legge tutte le righe e cerca i duplicati."));
  layout->addWidget(Report, 1);

  auto* buttons = new QHBoxLayout;
  SkipDuplicates = new QCheckBox(QStringLiteral("Salta i duplicati"), this);
  SkipDuplicates->setChecked(true);
  SkipDuplicates->setToolTip(
      QStringLiteral("Non importare le righe con stessa data, fornitore, prodotto e prezzo di "
                     "un acquisto già presente"));
  buttons->addWidget(SkipDuplicates);
  buttons->addStretch(1);
  CheckButton = new QPushButton(QStringLiteral("Controlla"), this);
  ImportButton = new QPushButton(QStringLiteral("Importa"), this);
  CancelButton = new QPushButton(QStringLiteral("Annulla"), this);
  ImportButton->setDefault(true);
  buttons->addWidget(CheckButton);
  buttons->addWidget(ImportButton);
  buttons->addWidget(CancelButton);
  layout->addLayout(buttons);

  connect(CheckButton, &QPushButton::clicked, this, [this] { CheckRows(); });
  connect(ImportButton, &QPushButton::clicked, this, [this] { ImportRows(); });
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TCsvImportDialog::TakeMapping() {
  // MappingBoxes holds one box per field, in field order, so f indexes both.
  for (int f = 0; f < ifCount; ++f) import_.Mapping[f] = MappingBoxes[f]->currentData().toInt();
}

bool TCsvImportDialog::CheckRows() {
  // The mapping is read from the boxes on every check, so changes made since the last check take
  // effect.
  TakeMapping();
  try {
    import_.Check(database_);
  } catch (const std::exception& e) {
    // A failed check replaces the whole report with the error.
    Report->setPlainText(QStringLiteral("Errore: ") + QString::fromStdString(e.what()) +
                         QStringLiteral("\nNessun acquisto è stato importato."));
    return false;
  }
  const std::vector<TImportedPurchase>& rows = import_.Rows();
  QString text = QString::number(rows.size()) + QStringLiteral(" righe lette, ") +
                 QString::number(import_.DuplicateCount()) +
                 QStringLiteral(" duplicati di acquisti già presenti (stessa data, fornitore, "
                                "prodotto e prezzo).");
  int listed = 0;
  for (const TImportedPurchase& p : rows) {
    if (!p.Duplicate) continue;
    // Exactly 20 duplicates are listed. A 21st adds "..." and ends the list; the total is already
    // in the first line.
    if (listed++ == kDuplicatesListed) {
      text += QStringLiteral("\n...");
      break;
    }
    text += QStringLiteral("\nriga ") + QString::number(p.Line) + QStringLiteral(": ") +
            FromAnsi(veltra::DateToStr(p.DataOrd)) + QStringLiteral(" ") + FromAnsi(p.Fornitore) +
            QStringLiteral(" ") + FromAnsi(p.Prodotto);
  }
  Report->setPlainText(text);
  return true;
}

bool TCsvImportDialog::ImportRows() {
  // The check runs again first, so the write uses the current mapping and fresh duplicate flags. A
  // failed check stops here, with its error already in the report.
  if (!CheckRows()) return false;
  try {
    // With the box checked, rows flagged as duplicates by the check are left out. The count
    // returned is kept for Written().
    written_ = import_.Write(database_, SkipDuplicates->isChecked());
  } catch (const std::exception& e) {
    Report->setPlainText(QStringLiteral("Errore: ") + QString::fromStdString(e.what()) +
                         QStringLiteral("\nNessun acquisto è stato importato."));
    return false;
  }
  // The dialog closes accepted only after the write has succeeded.
  accept();
  return true;
}

}  // namespace spesario
