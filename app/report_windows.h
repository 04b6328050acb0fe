// TReportWindows: the window's two reports, "Lista ordini per acquisti on line" (by order date)
// and the statistics per supplier (by supplier, then order date). Each run reads the purchases
// of orda.zdb through a query of its own, in the order its statement gives (the grid and a
// search result it shows are not disturbed), prepares the layout over it and
// shows the pages in a preview (or hands them to the caller). The window and dialogs are not
// owned. GUI thread.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "app/report_painter.h"
#include "platform/report/report_types.h"
#include "platform/text/date_utils.h"

class QWidget;

namespace spesario {

class TDialogs;
class TReportPreview;

enum TLedgerReport { lrOrderList, lrSupplierStatistics };

class TReportWindows {
 public:
  TReportWindows(QWidget* window, TDialogs* dialogs);
  ~TReportWindows();

  // The date [Date] prints; unset: the platform clock's.
  std::function<veltra::TDateTime()> Today;
  // The database the purchases are read from (by its component name).
  std::string DatabaseName = "orda.zdb";

  veltra::TPreparedReport Prepare(TLedgerReport report);
  static TReportDocumentInfo DocumentInfo(TLedgerReport report);
  // Prepares the report and shows it in a preview window.
  void Show(TLedgerReport report);
  void ShowOrderList() { Show(lrOrderList); }
  void ShowSupplierStatistics() { Show(lrSupplierStatistics); }
  // The preview shown last (null before the first).
  TReportPreview* Preview() const { return preview_; }
  // Open previews modally (the default) or return at once (tests).
  bool Modal = true;

 private:
  QWidget* window_;
  TDialogs* dialogs_;
  TReportPreview* preview_ = nullptr;
};

}  // namespace spesario
