// Drawing prepared report pages with Qt: onto any paint device (screen image, printer, PDF),
// into PNG images, to a printer and into a PDF file. Pages are laid out in millimetres; the
// painter scales them to the device's resolution. Texts are UTF-8. Fonts are the items' own
// (Arial and its metric-compatible substitutes). GUI thread (fonts).
#pragma once

#include <QImage>
#include <QString>

#include "platform/report/report_types.h"

class QPainter;
class QPrinter;

namespace spesario {

// Draws `page` with its top-left corner at the painter's origin, `dots_per_mm` device pixels
// to the millimetre.
void PaintReportPage(QPainter& painter, const veltra::TReportPage& page, double dots_per_mm);

// The page as an image at `dpi` dots per inch, on white paper.
QImage RenderReportPage(const veltra::TReportPage& page, double dpi);

// The document settings of an exported report.
struct TReportDocumentInfo {
  QString Title;  // the report's title
  QString Author = QStringLiteral("Spesario");
  QString Subject;  // "Spesario - " + the title unless given
};

// Writes every page into a PDF file at `path` (A4 pages as laid out). False with the reason in
// `error` when the file cannot be written.
bool ExportReportPdf(const veltra::TPreparedReport& report, const TReportDocumentInfo& info,
                     const QString& path, QString* error = nullptr);

// Prints every page on `printer` (already set up, for example by a print dialog).
bool PrintReport(const veltra::TPreparedReport& report, const QString& title, QPrinter& printer);

}  // namespace spesario
