/*
 * Turns a prepared report into pixels. PaintReportPage draws one page's text items, scaling
 * millimetre positions and point sizes by a dots-per-millimetre factor. Three outputs reuse it:
 * RenderReportPage onto a white image at a chosen dpi, ExportReportPdf through a PDF writer at 600
 * dpi, and PrintReport onto a printer. The two multi-page outputs go through PaintPages, which
 * starts each page after the first and lets the progress callback cancel after any page. The PDF
 * is built in memory, an information dictionary is appended to it by AddPdfDocumentInfo, and the
 * result is then written through a temporary file.
 */
#include "app/report_painter.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QRegularExpression>
#include <QSaveFile>

namespace spesario {

namespace {

QFont ItemFont(const veltra::TReportFont& font, double dots_per_mm) {
  QFont f(QString::fromStdString(font.Name));
  // Point sizes are converted to device pixels here, so that every device (whatever its own
  // idea of its resolution) draws a 10 pt text 10/72 of an inch high.
  const double pixels = font.Size * 25.4 / 72.0 * dots_per_mm;
  // The size is clamped to at least one pixel. For example, 10 pt at 600 dpi (23.62 dots/mm) gives
  // 10 × 25.4 / 72 × 23.62 ≈ 83 pixels.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
  f.setBold(font.Bold);
  f.setStyleHint(QFont::SansSerif);
  return f;
}

// Title, author and subject are placed inside XML, so characters such as < and & must be escaped.
QString XmlEscaped(const QString& text) { return text.toHtmlEscaped(); }

// The document's metadata: title, author and subject as the export sets them.
QByteArray XmpMetadata(const TReportDocumentInfo& info, const QString& subject) {
  const QString date = QDateTime::currentDateTime().toString(Qt::ISODate);
  const QString xmp =
      QStringLiteral(
          "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
          "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
          "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
          "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
          "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>%1</rdf:li></rdf:Alt></dc:title>\n"
          "<dc:creator><rdf:Seq><rdf:li>%2</rdf:li></rdf:Seq></dc:creator>\n"
          "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>%3</rdf:li></rdf:Alt>"
          "</dc:description>\n"
          "</rdf:Description>\n"
          "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>\n"
          "<xmp:CreatorTool>Spesario</xmp:CreatorTool>\n"
          "<xmp:CreateDate>%4</xmp:CreateDate>\n"
          "</rdf:Description>\n"
          "<rdf:Description rdf:about='' xmlns:pdf='http://ns.adobe.com/pdf/1.3/'>\n"
          "<pdf:Producer>Spesario</pdf:Producer>\n"
          "</rdf:Description>\n"
          "</rdf:RDF>\n"
          "</x:xmpmeta>\n"
          "<?xpacket end='w'?>\n")
          .arg(XmlEscaped(info.Title), XmlEscaped(info.Author), XmlEscaped(subject), date);
  return xmp.toUtf8();
}

// Draws every page on a device whose page is the whole paper, `dots_per_mm` to the millimetre;
// `new_page` starts the next page. False when `progress` cancelled the work.
template <class NewPage>
bool PaintPages(QPainter& painter, const veltra::TPreparedReport& report, double dots_per_mm,
                NewPage new_page, const TPageProgress& progress) {
  const int total = static_cast<int>(report.Pages.size());
  for (int i = 0; i < total; ++i) {
    // The device already holds the first page when painting begins, so only the pages after it
    // need new_page.
    if (i > 0) new_page();
    PaintReportPage(painter, report.Pages[static_cast<size_t>(i)], dots_per_mm);
    // Progress receives the pages done and the total, e.g. (1, 3) after the first of three;
    // returning false stops before the remaining pages.
    if (progress && !progress(i + 1, total)) return false;
  }
  return true;
}

// A PDF text string: UTF-16BE with its byte order mark, in hexadecimal (any character, no
// escaping).
QByteArray PdfText(const QString& text) {
  // For example, "é" (U+00E9) becomes <FEFF00E9>. Characters beyond U+FFFF arrive as two UTF-16
  // units and are written as two hex groups.
  QByteArray out = "<FEFF";
  for (QChar c : text) out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
  return out + ">";
}

}  // namespace

void PaintReportPage(QPainter& painter, const veltra::TReportPage& page, double dots_per_mm) {
  // save/restore keep the caller's painter state, so drawing a page leaves its font and pen as
  // they were.
  painter.save();
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(Qt::black);
  for (const veltra::TReportItem& item : page.Items) {
    painter.setFont(ItemFont(item.Font, dots_per_mm));
    // Item geometry is in millimetres; at 600 dpi a text 21 mm wide spans about 496 dots.
    const QRectF rect(item.Left * dots_per_mm, item.Top * dots_per_mm, item.Width * dots_per_mm,
                      item.Height * dots_per_mm);
    // TextDontClip lets a text longer than its box run past the box instead of being cut.
    int flags = Qt::AlignTop | Qt::TextDontClip;
    switch (item.HAlign) {
      case veltra::haRight:
        flags |= Qt::AlignRight;
        break;
      case veltra::haCenter:
        flags |= Qt::AlignHCenter;
        break;
      // Any other alignment value draws left-aligned.
      default:
        flags |= Qt::AlignLeft;
        break;
    }
    painter.drawText(rect, flags, QString::fromStdString(item.Text));
  }
  painter.restore();
}

QImage RenderReportPage(const veltra::TReportPage& page, double dpi) {
  // For example, 96 dpi gives 3.78 dots/mm, so an A4 page of 210 × 297 mm becomes an image of 794
  // × 1123 pixels.
  const double dots_per_mm = dpi / 25.4;
  QImage image(static_cast<int>(std::lround(page.Width * dots_per_mm)),
               static_cast<int>(std::lround(page.Height * dots_per_mm)), QImage::Format_RGB32);
  // The image records its own resolution, so its physical scale is known to whatever reads it.
  image.setDotsPerMeterX(static_cast<int>(std::lround(dots_per_mm * 1000)));
  image.setDotsPerMeterY(static_cast<int>(std::lround(dots_per_mm * 1000)));
  // A newly constructed QImage holds undefined pixels, so it is filled white before drawing.
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  PaintReportPage(painter, page, dots_per_mm);
  return image;
}

// Appends an incremental update: a new object holding the information dictionary, a one-entry
// cross-reference section for it, and a trailer that keeps the old /Root, points /Info at the new
// object and links back through /Prev. The original bytes are left untouched; on false nothing has
// been appended.
bool AddPdfDocumentInfo(QByteArray& pdf, const TReportDocumentInfo& info) {
  // The last trailer names the document's catalogue and its size; the last startxref where
  // its cross-reference section starts.
  const qsizetype trailer = pdf.lastIndexOf("trailer");
  const qsizetype startxref = pdf.lastIndexOf("startxref");
  // startxref must come after the last trailer, or the document is left as it is.
  if (trailer < 0 || startxref < trailer) return false;
  const QString tail = QString::fromLatin1(pdf.mid(trailer));
  const QRegularExpressionMatch size =
      QRegularExpression(QStringLiteral("/Size\\s+(\\d+)")).match(tail);
  const QRegularExpressionMatch root =
      QRegularExpression(QStringLiteral("/Root\\s+(\\d+\\s+\\d+\\s+R)")).match(tail);
  const QRegularExpressionMatch previous =
      QRegularExpression(QStringLiteral("startxref\\s+(\\d+)")).match(tail);
  if (!size.hasMatch() || !root.hasMatch() || !previous.hasMatch()) return false;
  // The new object takes the first unused number, /Size. For example, /Size 12 makes it object 12
  // and the new trailer's /Size 13.
  const int object = size.captured(1).toInt();
  const QString subject =
      info.Subject.isEmpty() ? QStringLiteral("Spesario - ") + info.Title : info.Subject;
  // The new object must begin on a line of its own.
  if (!pdf.endsWith('\n')) pdf += '\n';
  const qsizetype object_at = pdf.size();
  pdf += QByteArray::number(object) + " 0 obj\n<<\n/Title " + PdfText(info.Title) + "\n/Author " +
         PdfText(info.Author) + "\n/Subject " + PdfText(subject) + "\n/Creator " +
         PdfText(QStringLiteral("Spesario")) + "\n/Producer " +
         PdfText(QStringLiteral("Spesario")) + "\n/CreationDate (D:" +
         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() +
         "Z)\n>>\nendobj\n";
  const qsizetype xref_at = pdf.size();
  // Each cross-reference entry is 20 bytes long: a ten-digit offset, the generation and n, ended
  // by CR LF, which is why this line ends with \r\n.
  pdf += "xref\n" + QByteArray::number(object) + " 1\n" +
         QByteArray::number(object_at).rightJustified(10, '0') + " 00000 n\r\n";
  pdf += "trailer\n<<\n/Size " + QByteArray::number(object + 1) + "\n/Root " +
         root.captured(1).toLatin1() + "\n/Info " + QByteArray::number(object) + " 0 R\n/Prev " +
         previous.captured(1).toLatin1() + "\n>>\nstartxref\n" + QByteArray::number(xref_at) +
         "\n%%EOF\n";
  return true;
}

bool ExportReportPdf(const veltra::TPreparedReport& report, const TReportDocumentInfo& info,
                     const QString& path, QString* error, const TPageProgress& progress) {
  // The document is made in memory, completed with its information dictionary, then written
  // through a temporary file renamed over `path`.
  QByteArray pdf;
  {
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // The painter's coordinates are in these dots, which is why PaintPages gets 600 / 25.4 dots
    // per millimetre.
    const int dpi = 600;
    writer.setResolution(dpi);
    writer.setTitle(info.Title);
    writer.setCreator(info.Author);
    const QString subject =
        info.Subject.isEmpty() ? QStringLiteral("Spesario - ") + info.Title : info.Subject;
    writer.setDocumentXmpMetadata(XmpMetadata(info, subject));
    // The page size comes from the first page, or A4 for a report with no pages. The margins are
    // zero, so item positions are measured from the paper's edge.
    const veltra::TReportPage* first = report.Pages.empty() ? nullptr : &report.Pages.front();
    const QSizeF size_mm =
        first != nullptr ? QSizeF(first->Width, first->Height) : QSizeF(210, 297);
    writer.setPageLayout(QPageLayout(QPageSize(size_mm, QPageSize::Millimeter),
                                     QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    QPainter painter;
    if (!painter.begin(&writer)) {
      if (error != nullptr) *error = QStringLiteral("impossibile creare il PDF");
      return false;
    }
    const bool done = PaintPages(
        painter, report, dpi / 25.4, [&writer] { writer.newPage(); }, progress);
    painter.end();
    if (!done) {
      // On a cancel, error is cleared, so the caller can tell it from a failure by the empty
      // message.
      if (error != nullptr) error->clear();
      return false;
    }
  }
  // Its result is not checked: when the trailer can't be parsed, the PDF is written without the
  // added dictionary.
  AddPdfDocumentInfo(pdf, info);
  // QSaveFile replaces path only on commit, so a failed write leaves any earlier file at path
  // intact.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit()) {
    if (error != nullptr) *error = file.errorString();
    return false;
  }
  return true;
}

bool PrintReport(const veltra::TPreparedReport& report, const QString& title, QPrinter& printer,
                 const TPageProgress& progress) {
  printer.setDocName(title);
  // Full-page mode puts the painter's origin at the paper's corner, since item positions are
  // measured from the paper's edge.
  printer.setFullPage(true);
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageOrientation(QPageLayout::Portrait);
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  // The scale comes from the printer's own resolution; for example, 300 dpi gives 11.81 dots/mm.
  const bool done = PaintPages(
      painter, report, printer.resolution() / 25.4, [&printer] { printer.newPage(); }, progress);
  // A cancelled job is aborted instead of being sent to the printer.
  if (!done) printer.abort();
  painter.end();
  return done;
}

}  // namespace spesario
