#include "app/report_windows.h"

#include <QApplication>
#include <QWidget>

#include "app/purchase_reports.h"
#include "app/report_preview.h"
#include "engine/query/query.h"

namespace spesario {

namespace {

// The purchases in the order of a report, through a query of its own (a search result the grid
// shows stays as it is).
class TReportQuery {
 public:
  TReportQuery(const std::string& database_name, const char* sql) {
    query_.SetDatabaseName(database_name);
    query_.SetSQLText(sql);
    query_.Open();
  }
  ~TReportQuery() {
    try {
      query_.Close();
    } catch (...) {
      // Closing a read-only result cannot lose anything; nobody is left to tell.
    }
  }
  veltra::TDataSet* DataSet() { return &query_; }

 private:
  veltra::TZDBQuery query_;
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
  TReportQuery purchases(
      DatabaseName, report == lrOrderList ? veltra::kOrderListSql : veltra::kSupplierStatisticsSql);
  std::unique_ptr<veltra::TReport> layout =
      report == lrOrderList ? veltra::BuildOrderListReport(purchases.DataSet())
                            : veltra::BuildSupplierStatisticsReport(purchases.DataSet());
  if (Today) layout->SetToday(Today());
  return layout->Prepare();
}

void TReportWindows::Show(TLedgerReport report) {
  // Laying out thousands of pages takes a moment: the pointer says so meanwhile.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  veltra::TPreparedReport pages;
  try {
    pages = Prepare(report);
  } catch (...) {
    QApplication::restoreOverrideCursor();
    throw;
  }
  QApplication::restoreOverrideCursor();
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
