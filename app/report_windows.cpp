#include "app/report_windows.h"

#include <QWidget>
#include <atomic>

#include "app/ledger_schema.h"
#include "app/report_preview.h"
#include "engine/components/table.h"
#include "platform/data/field.h"
#include "platform/report/purchase_reports.h"

namespace spesario {

namespace {

// The four fields the layouts show, copied into an in-memory table whose index gives the
// order of the report. Deleted again when the report is prepared.
class TSortedPurchases {
 public:
  TSortedPurchases(const std::string& database_name, const std::string& order) {
    static std::atomic<int> counter{0};
    table_.SetDatabaseName("MEMORY");
    table_.SetTableName("SPESARIO_REPORT_" + std::to_string(++counter));
    table_.FieldDefs().Add("DataOrd", veltra::ftDate);
    table_.FieldDefs().Add("Fornitore", veltra::ftString, 10);
    table_.FieldDefs().Add("Prodotto", veltra::ftString, 20);
    table_.FieldDefs().Add("Prezzo", veltra::ftFloat);
    table_.IndexDefs().Add("idxOrder", order, 0);
    table_.CreateTable();
    table_.SetIndexName("idxOrder");
    table_.Open();

    veltra::TZDBTable source;
    source.SetDatabaseName(database_name);
    source.SetTableName(veltra::kPurchasesTable);
    source.SetReadOnly(true);
    source.Open();
    const char* names[] = {"DataOrd", "Fornitore", "Prodotto", "Prezzo"};
    veltra::TField* from[4];
    veltra::TField* to[4];
    for (int i = 0; i < 4; ++i) {
      from[i] = source.FieldByName(names[i]);
      to[i] = table_.FieldByName(names[i]);
    }
    for (source.First(); !source.Eof(); source.Next()) {
      table_.Append();
      for (int i = 0; i < 4; ++i) to[i]->SetAsVariant(from[i]->AsVariant());
      table_.Post();
    }
    source.Close();
    table_.First();
  }
  ~TSortedPurchases() {
    try {
      table_.Close();
      table_.DeleteTable();
    } catch (...) {
      // An in-memory table that cannot be dropped goes with the process.
    }
  }
  veltra::TDataSet* DataSet() { return &table_; }

 private:
  veltra::TZDBTable table_;
};

}  // namespace

TReportWindows::TReportWindows(QWidget* window, TDialogs* dialogs)
    : window_(window), dialogs_(dialogs) {}

TReportWindows::~TReportWindows() = default;

TReportDocumentInfo TReportWindows::DocumentInfo(TLedgerReport report) {
  TReportDocumentInfo info;
  info.Title = report == lrOrderList ? QStringLiteral("Lista ordini per acquisti on line")
                                     : QStringLiteral("Statistiche acquisti");
  info.Subject = QStringLiteral("Spesario - ") + info.Title;
  return info;
}

veltra::TPreparedReport TReportWindows::Prepare(TLedgerReport report) {
  TSortedPurchases purchases(DatabaseName, report == lrOrderList ? "DataOrd" : "Fornitore;DataOrd");
  std::unique_ptr<veltra::TReport> layout =
      report == lrOrderList ? veltra::BuildOrderListReport(purchases.DataSet())
                            : veltra::BuildSupplierStatisticsReport(purchases.DataSet());
  if (Today) layout->SetToday(Today());
  return layout->Prepare();
}

void TReportWindows::Show(TLedgerReport report) {
  veltra::TPreparedReport pages = Prepare(report);
  if (preview_ != nullptr) {
    preview_->close();
    preview_->deleteLater();
  }
  preview_ = new TReportPreview(std::move(pages), DocumentInfo(report), dialogs_, window_);
  preview_->setAttribute(Qt::WA_DeleteOnClose, false);
  if (Modal) {
    preview_->exec();
  } else {
    preview_->show();
  }
}

}  // namespace spesario
