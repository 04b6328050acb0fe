// Drawing prepared report pages with Qt: onto any paint device (screen image, printer, PDF),
// into PNG images, to a printer and into a PDF file. Pages are laid out in millimetres; the
// painter scales them to the device's resolution. Texts are UTF-8. Fonts are the items' own
// (Arial and its metric-compatible substitutes). GUI thread (fonts).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <functional>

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

// Told after each page of a long export or printout: pages done, pages in all. Returning false
// cancels the work.
using TPageProgress = std::function<bool(int done, int total)>;

// Writes every page into a PDF file at `path` (A4 pages as laid out), with the title, author
// and subject in the document information and in the XMP metadata. The file appears whole or
// not at all. False with the reason in `error` when the file cannot be written or the work was
// cancelled (then `error` is empty).
bool ExportReportPdf(const veltra::TPreparedReport& report, const TReportDocumentInfo& info,
                     const QString& path, QString* error = nullptr,
                     const TPageProgress& progress = {});

// Prints every page on `printer` (already set up, for example by a print dialog); false when
// printing failed or was cancelled.
bool PrintReport(const veltra::TPreparedReport& report, const QString& title, QPrinter& printer,
                 const TPageProgress& progress = {});

// Adds an information dictionary with `info`'s title, author and subject to the PDF in `pdf`,
// as an incremental update (the document's bytes stay as they are). False when `pdf` does
// not end with a cross-reference trailer this can follow.
bool AddPdfDocumentInfo(QByteArray& pdf, const TReportDocumentInfo& info);

}  // namespace spesario
