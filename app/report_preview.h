// TReportPreview: the preview window of a prepared report (owned by the window): one page at a
// time at a chosen zoom, page navigation, printing through a print dialog and export to PDF
// (the file is asked through TDialogs, not owned). GUI thread.
#pragma once

#include <QDialog>

#include "app/report_painter.h"
#include "platform/report/report_types.h"

class QLabel;
class QScrollArea;
class QToolButton;

namespace spesario {

class TDialogs;

class TReportPreview : public QDialog {
  Q_OBJECT

 public:
  TReportPreview(veltra::TPreparedReport report, TReportDocumentInfo info, TDialogs* dialogs,
                 QWidget* parent = nullptr);

  const veltra::TPreparedReport& Report() const { return report_; }
  int PageCount() const { return static_cast<int>(report_.Pages.size()); }
  // 0-based page shown.
  int CurrentPage() const { return page_; }
  void ShowPage(int page);
  double Zoom() const { return zoom_; }
  void SetZoom(double zoom);
  // Asks for a file name and writes the PDF there; false when cancelled or failed (the
  // failure is shown).
  bool ExportPdf();
  // Shows the print dialog and prints.
  void Print();

 private:
  void Render();

  veltra::TPreparedReport report_;
  TReportDocumentInfo info_;
  TDialogs* dialogs_;
  int page_ = 0;
  double zoom_ = 1.0;
  QScrollArea* scroll_ = nullptr;
  QLabel* paper_ = nullptr;
  QLabel* page_label_ = nullptr;
  QLabel* zoom_label_ = nullptr;
};

}  // namespace spesario
