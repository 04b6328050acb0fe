// The two reports exported to PDF and read back with pdftotext: titles, column header, every
// row of a small ledger, a supplier group with its total and count, the grand total, the date
// and page numbers, and the document's title, author and subject; the preview's pages, zoom
// and export.
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>

#include "app/report_painter.h"
#include "app/report_preview.h"
#include "app/report_windows.h"
#include "app_fixture.h"

namespace spesario_test {
namespace {

using spesario::lrOrderList;
using spesario::lrSupplierStatistics;

// Runs the program and returns its standard output decoded as UTF-8. If the program runs past 60
// seconds or exits with a non-zero code, it returns an empty string, so the caller's pattern
// checks fail instead of the test crashing.
QString RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return QString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

// The text of the PDF, each page's lines kept as laid out; pages split at form feeds.
QStringList PdfPages(const QString& path) {
  // With "-layout" and "-" as the output, pdftotext writes the text to standard output and ends
  // each page with a form feed. That leaves an empty piece after the last page, and the loop drops
  // it. If the tool fails, the one empty piece is dropped too, so the list comes back empty and
  // the page-count assertions fail.
  QStringList pages = RunTool(SPESARIO_PDFTOTEXT, {"-layout", path, "-"}).split('\f');
  while (!pages.isEmpty() && pages.back().trimmed().isEmpty()) pages.removeLast();
  return pages;
}

// MultilineOption makes ^ and $ match at the start and end of every line, so a pattern can pin one
// whole laid-out line of a page.
bool HasLine(const QString& text, const QString& pattern) {
  return QRegularExpression(pattern, QRegularExpression::MultilineOption).match(text).hasMatch();
}

class ReportPdfTest : public WindowTest {
 protected:
  // Opens a window over the ledger the test has just written, prepares the report's pages and
  // exports them with the report's document information. A failed export is recorded together with
  // its error text, but the path is still returned. The caller then gets no pages from the missing
  // file and stops at its page-count assertion.
  QString Export(spesario::TLedgerReport report) {
    auto w = OpenWindow();
    const veltra::TPreparedReport pages = w->Reports()->Prepare(report);
    const QString path = dir_.filePath(report == lrOrderList ? "lista.pdf" : "statistiche.pdf");
    QString error;
    EXPECT_TRUE(spesario::ExportReportPdf(pages, spesario::TReportWindows::DocumentInfo(report),
                                          path, &error))
        << error.toStdString();
    return path;
  }
};

// The dates are out of order, so the order list must sort them. The Amazon group sums to 10,10 +
// 20,20 + 5,05 = 35,35 over three purchases, eBay has 15,15 from one, and the grand total is 50,5.
const std::vector<TPurchase> kSmallLedger = {
    {D(2024, 3, 5), "Amazon", "Cuffie Bluetooth", 10.1},
    {D(2024, 1, 20), "eBay", "Obiettivo 50mm", 15.15},
    {D(2024, 2, 11), "Amazon", "Mouse wireless", 20.2},
    {D(2024, 4, 2), "Amazon", "Cavo HDMI", 5.05},
};

TEST_F(ReportPdfTest, OrderListShowsEveryPurchaseByDateAndTheGrandTotal) {
  MakeLedger(kSmallLedger);
  const QStringList pages = PdfPages(Export(lrOrderList));
  ASSERT_EQ(pages.size(), 1);
  const QString& text = pages[0];
  EXPECT_TRUE(HasLine(text, "^\\s*Lista ordini per acquisti on line\\s*$")) << text.toStdString();
  EXPECT_TRUE(HasLine(text, "^\\s*Data\\s+Fornitore\\s+Prodotto\\s+Prezzo\\s*$"));
  // Rows in order of date, prices with two decimals.
  const QStringList rows = {"20/01/2024\\s+eBay\\s+Obiettivo 50mm\\s+15,15",
                            "11/02/2024\\s+Amazon\\s+Mouse wireless\\s+20,20",
                            "05/03/2024\\s+Amazon\\s+Cuffie Bluetooth\\s+10,10",
                            "02/04/2024\\s+Amazon\\s+Cavo HDMI\\s+5,05"};
  // Starting at -1 lets the first row match at any offset. Each later row must then start after
  // the one before it, which proves the date order 20/01, 11/02, 05/03, 02/04.
  int at = -1;
  for (const QString& row : rows) {
    const QRegularExpressionMatch m = QRegularExpression(row).match(text);
    ASSERT_TRUE(m.hasMatch()) << row.toStdString() << "\n" << text.toStdString();
    EXPECT_GT(m.capturedStart(), at) << row.toStdString();
    at = m.capturedStart();
  }
  // The grand total prints without a format.
  EXPECT_TRUE(HasLine(text, "Totale acquistato :\\s+50,5\\s*$")) << text.toStdString();
  // Only the four exposed fields: no payment method.
  EXPECT_FALSE(text.contains("PayPal"));
  EXPECT_TRUE(HasLine(text, "^\\s*15/06/2024\\s+Pag\\.:\\s+1\\s*$")) << text.toStdString();
}

TEST_F(ReportPdfTest, StatisticsGroupThePurchasesBySupplier) {
  MakeLedger(kSmallLedger);
  const QStringList pages = PdfPages(Export(lrSupplierStatistics));
  ASSERT_EQ(pages.size(), 1);
  const QString& text = pages[0];
  EXPECT_TRUE(HasLine(text, "Statistiche acquisti al : 15/06/2024")) << text.toStdString();
  const QRegularExpression amazon(
      "Fornitore :\\s+Amazon\\s*\\n"
      "\\s*Mouse wireless\\s+11/02/2024\\s+€\\s*:\\s+20,20\\s*\\n"
      "\\s*Cuffie Bluetooth\\s+05/03/2024\\s+€\\s*:\\s+10,10\\s*\\n"
      "\\s*Cavo HDMI\\s+02/04/2024\\s+€\\s*:\\s+5,05\\s*\\n"
      "\\s*Totale €:\\s+35,35\\s+N\\. di transazioni :\\s+3\\s*\\n");
  EXPECT_TRUE(amazon.match(text).hasMatch()) << text.toStdString();
  const QRegularExpression ebay(
      "Fornitore :\\s+eBay\\s*\\n"
      "\\s*Obiettivo 50mm\\s+20/01/2024\\s+€\\s*:\\s+15,15\\s*\\n"
      "\\s*Totale €:\\s+15,15\\s+N\\. di transazioni :\\s+1\\s*\\n");
  EXPECT_TRUE(ebay.match(text).hasMatch()) << text.toStdString();
  EXPECT_LT(text.indexOf("Amazon"), text.indexOf("eBay"));
}

// 100 purchases of 2 euro each run over three pages. Every page must repeat the column header and
// carry its own page number, and only the last page holds the grand total of 200.
TEST_F(ReportPdfTest, ALongLedgerRunsOverThreeNumberedPages) {
  std::vector<TPurchase> purchases;
  for (int i = 0; i < 100; ++i) {
    purchases.push_back({D(2023, 1, 1) + i, "Zalando", "Articolo " + std::to_string(i + 1), 2});
  }
  MakeLedger(purchases);
  const QString path = Export(lrOrderList);
  const QStringList pages = PdfPages(path);
  ASSERT_EQ(pages.size(), 3);
  for (int p = 0; p < 3; ++p) {
    EXPECT_TRUE(HasLine(pages[p], QString("^\\s*15/06/2024\\s+Pag\\.:\\s+%1\\s*$").arg(p + 1)))
        << pages[p].toStdString();
    EXPECT_TRUE(HasLine(pages[p], "^\\s*Data\\s+Fornitore\\s+Prodotto\\s+Prezzo\\s*$"));
  }
  int rows = 0;
  // Each row names the supplier once and the header does not. A sum of exactly 100 across the
  // pages shows that no row is lost or repeated at a page break.
  for (const QString& page : pages) rows += static_cast<int>(page.count("Zalando"));
  EXPECT_EQ(rows, 100);
  EXPECT_TRUE(HasLine(pages[2], "Articolo 100\\s+2,00"));
  EXPECT_TRUE(HasLine(pages[2], "Totale acquistato :\\s+200\\s*$"));
  EXPECT_FALSE(pages[0].contains("Totale acquistato"));

  // The document's settings.
  const QString info = RunTool("pdfinfo", {path});
  EXPECT_TRUE(HasLine(info, "^Title:\\s+Lista ordini per acquisti on line$")) << info.toStdString();
  EXPECT_TRUE(HasLine(info, "^Creator:\\s+Spesario$")) << info.toStdString();
  EXPECT_TRUE(HasLine(info, "^Author:\\s+Spesario$")) << info.toStdString();
  EXPECT_TRUE(HasLine(info, "^Subject:\\s+Spesario - Lista ordini per acquisti on line$"))
      << info.toStdString();
  EXPECT_TRUE(HasLine(info, "^Pages:\\s+3$"));
  // A4 measures about 595 x 842 points. The pattern accepts 594 or 595 and 841 or 842, with
  // optional decimals, to allow for rounding.
  EXPECT_TRUE(HasLine(info, "^Page size:\\s+59[45](\\.\\d+)? x 84[12](\\.\\d+)? pts \\(A4\\)"))
      << info.toStdString();
  const QString meta = RunTool("pdfinfo", {"-meta", path});
  EXPECT_TRUE(meta.contains("<dc:creator><rdf:Seq><rdf:li>Spesario</rdf:li>"))
      << meta.toStdString();
  EXPECT_TRUE(meta.contains("Spesario - Lista ordini per acquisti on line</rdf:li>"));
}

TEST_F(ReportPdfTest, PrintingLaysOutTheSamePages) {
  MakeLedger(kSmallLedger);
  auto w = OpenWindow();
  const veltra::TPreparedReport pages = w->Reports()->Prepare(lrSupplierStatistics);
  // A printer that writes its pages into a PDF file stands in for a real one.
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(dir_.filePath("stampa.pdf"));
  ASSERT_TRUE(spesario::PrintReport(pages, "Statistiche acquisti", printer));
  const QStringList printed = PdfPages(dir_.filePath("stampa.pdf"));
  ASSERT_EQ(printed.size(), 1);
  EXPECT_TRUE(HasLine(printed[0], "Totale €:\\s+35,35\\s+N\\. di transazioni :\\s+3"))
      << printed[0].toStdString();
}

TEST_F(ReportPdfTest, PreviewTurnsPagesZoomsAndExports) {
  std::vector<TPurchase> purchases;
  for (int i = 0; i < 100; ++i) purchases.push_back({D(2023, 1, 1) + i, "IKEA", "Lampada", 9.5});
  MakeLedger(purchases);
  auto w = OpenWindow();
  w->Reports()->Modal = false;
  w->Reports()->ShowOrderList();
  spesario::TReportPreview* preview = w->Reports()->Preview();
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(preview->isVisible());
  // 100 rows fill three pages, as in the long order list. ShowPage clamps its argument, so 5 lands
  // on the last index, 2, and -1 lands on 0.
  EXPECT_EQ(preview->PageCount(), 3);
  EXPECT_EQ(preview->CurrentPage(), 0);
  preview->ShowPage(5);
  EXPECT_EQ(preview->CurrentPage(), 2);
  preview->ShowPage(-1);
  EXPECT_EQ(preview->CurrentPage(), 0);
  preview->SetZoom(1.5);
  EXPECT_DOUBLE_EQ(preview->Zoom(), 1.5);

  // The fake dialogs answer each save dialog with the next path in this list. The second path lies
  // in a folder that does not exist, so the export fails and an error message is shown.
  dialogs_.save_paths = {dir_.filePath("anteprima.pdf")};
  EXPECT_TRUE(preview->ExportPdf());
  EXPECT_EQ(PdfPages(dir_.filePath("anteprima.pdf")).size(), 3);
  // A place that cannot be written is reported.
  dialogs_.save_paths = {dir_.filePath("missing/anteprima.pdf")};
  // The list now holds no path for the next save dialog, which the final call treats as a cancel.
  EXPECT_FALSE(preview->ExportPdf());
  ASSERT_FALSE(dialogs_.shown.empty());
  EXPECT_TRUE(dialogs_.shown.back().startsWith("error: "));
  // Cancelling the file dialog writes nothing.
  EXPECT_FALSE(preview->ExportPdf());
}
}  // namespace
}  // namespace spesario_test
