/*
 * Shows one page of a prepared report at a time, as an image drawn by RenderReportPage, under a
 * toolbar for printing, PDF export, zoom steps and page navigation. ShowPage and SetZoom clamp
 * their value and call Render, which rewrites both labels and the picture from page_ and zoom_.
 * Print and ExportPdf pass the painter functions a page callback from a window-modal progress
 * dialog, whose "Annulla" cancels the work.
 */
#include "app/report_preview.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/dialogs.h"

namespace spesario {

namespace {

// The dots per inch taken as the page's size on screen at 100% zoom.
constexpr double kScreenDpi = 96.0;
// Ascending: the "−" and "+" buttons rely on this order to find the next smaller or larger step.
constexpr double kZoomSteps[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};

}  // namespace

TReportPreview::TReportPreview(veltra::TPreparedReport report, TReportDocumentInfo info,
                               TDialogs* dialogs, QWidget* parent)
    : QDialog(parent), report_(std::move(report)), info_(std::move(info)), dialogs_(dialogs) {
  setWindowTitle(QStringLiteral("Anteprima - ") + info_.Title);
  resize(900, 720);

  auto* bar = new QHBoxLayout;
  // Makes a text-only toolbar button and connects its click to `slot` with the dialog as context,
  // so the connection ends with the dialog.
  auto tool = [this, bar](const QString& text, const QString& tip, auto slot) {
    auto* b = new QToolButton(this);
    b->setText(text);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(b, &QToolButton::clicked, this, slot);
    bar->addWidget(b);
    return b;
  };
  tool(QStringLiteral("Stampa..."), QStringLiteral("Stampa il report"), [this] { Print(); });
  tool(QStringLiteral("Esporta PDF..."), QStringLiteral("Esporta il report in un file PDF"),
       [this] { ExportPdf(); });
  bar->addSpacing(16);
  // Picks the largest step below the current zoom; the 1e-9 keeps a zoom equal to a step from
  // counting as below it. From 1.0 this gives 0.75; at 0.5 or less it stays at 0.5.
  tool(QStringLiteral("−"), QStringLiteral("Riduci"), [this] {
    double next = kZoomSteps[0];
    for (double z : kZoomSteps) {
      if (z < zoom_ - 1e-9) next = z;
    }
    SetZoom(next);
  });
  zoom_label_ = new QLabel(this);
  bar->addWidget(zoom_label_);
  tool(QStringLiteral("+"), QStringLiteral("Ingrandisci"), [this] {
    // Walking from the largest step down, the last step above the zoom is the smallest one above
    // it: from 1.0 it is 1.25. When none is above, 2.0 is taken.
    double next = kZoomSteps[std::size(kZoomSteps) - 1];
    for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it) {
      if (*it > zoom_ + 1e-9) next = *it;
    }
    SetZoom(next);
  });
  bar->addSpacing(16);
  tool(QStringLiteral("|◄"), QStringLiteral("Prima pagina"), [this] { ShowPage(0); });
  // ShowPage clamps, so "◄" on the first page and "►" on the last stay where they are.
  tool(QStringLiteral("◄"), QStringLiteral("Pagina precedente"), [this] { ShowPage(page_ - 1); });
  page_label_ = new QLabel(this);
  bar->addWidget(page_label_);
  tool(QStringLiteral("►"), QStringLiteral("Pagina successiva"), [this] { ShowPage(page_ + 1); });
  tool(QStringLiteral("►|"), QStringLiteral("Ultima pagina"),
       [this] { ShowPage(PageCount() - 1); });
  bar->addStretch(1);
  tool(QStringLiteral("Chiudi"), QStringLiteral("Chiudi l'anteprima"), [this] { accept(); });

  // Created without a parent: the scroll area's setWidget makes it the area's child.
  paper_ = new QLabel;
  paper_->setAlignment(Qt::AlignCenter);
  scroll_ = new QScrollArea(this);
  scroll_->setWidget(paper_);
  // The label fills the viewport, so AlignCenter centres a page smaller than the window.
  scroll_->setWidgetResizable(true);
  scroll_->setAlignment(Qt::AlignCenter);
  scroll_->setBackgroundRole(QPalette::Dark);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(scroll_, 1);
  Render();
}

void TReportPreview::ShowPage(int page) {
  // With no pages the clamp range would be 0 to -1, which std::clamp does not allow; page_ stays
  // 0.
  if (PageCount() == 0) return;
  page_ = std::clamp(page, 0, PageCount() - 1);
  Render();
}

void TReportPreview::SetZoom(double zoom) {
  // A wider range than the button steps, so a zoom set from code can lie outside them.
  zoom_ = std::clamp(zoom, 0.25, 4.0);
  Render();
}

void TReportPreview::Render() {
  // The zoom as a whole percentage: 1.25 shows "125%".
  zoom_label_->setText(QStringLiteral("%1%").arg(static_cast<int>(std::lround(zoom_ * 100))));
  page_label_->setText(
      QStringLiteral(" Pagina %1 di %2 ").arg(PageCount() == 0 ? 0 : page_ + 1).arg(PageCount()));
  if (PageCount() == 0) {
    paper_->setText(QStringLiteral("Nessuna pagina"));
    return;
  }
  // Renders in physical pixels and marks the image with the same ratio, so it shows at its logical
  // size and stays sharp. At ratio 2 and zoom 1.5 the page is drawn at 96 × 1.5 × 2 = 288 dpi.
  const double ratio = devicePixelRatioF();
  QImage image =
      RenderReportPage(report_.Pages[static_cast<size_t>(page_)], kScreenDpi * zoom_ * ratio);
  image.setDevicePixelRatio(ratio);
  paper_->setPixmap(QPixmap::fromImage(image));
}

namespace {

// A progress dialog with "Annulla" for page-by-page work: it appears when the work lasts, and
// keeps the window responsive meanwhile.
class TPageProgressDialog {
 public:
  // The range runs from 0 to the page count. The dialog appears only when the work is expected to
  // last beyond 400 ms. Window-modal blocks only the preview's window.
  TPageProgressDialog(const QString& label, int pages, QWidget* parent)
      : dialog_(label, QStringLiteral("Annulla"), 0, pages, parent) {
    dialog_.setWindowTitle(QStringLiteral("Spesario"));
    dialog_.setWindowModality(Qt::WindowModal);
    dialog_.setMinimumDuration(400);
    dialog_.setValue(0);
  }
  TPageProgress Callback() {
    // Captures this: the callback must not outlive the progress dialog. ExportPdf and Print each
    // use it only within their own scope.
    return [this](int done, int) {
      // For a modal dialog, setValue processes pending events, so a click on "Annulla" is seen
      // before wasCanceled is read.
      dialog_.setValue(done);
      return !dialog_.wasCanceled();
    };
  }

 private:
  QProgressDialog dialog_;
};

}  // namespace

bool TReportPreview::ExportPdf() {
  // The proposed name: the report's title with ".pdf", in the home directory.
  QString path = QDir::home().filePath(info_.Title + QStringLiteral(".pdf"));
  if (!dialogs_->AskSaveFileName(QStringLiteral("Esporta in PDF"),
                                 QStringLiteral("Documenti PDF (*.pdf)"), path)) {
    return false;
  }
  QString error;
  TPageProgressDialog progress(QStringLiteral("Esportazione in PDF..."), PageCount(), this);
  if (!ExportReportPdf(report_, info_, path, &error, progress.Callback())) {
    // An empty reason: cancelled by the user, nothing written.
    if (!error.isEmpty()) {
      dialogs_->ShowError(
          QStringLiteral("Impossibile scrivere il file PDF %1: %2").arg(path, error));
    }
    return false;
  }
  return true;
}

void TReportPreview::Print() {
  // Printing runs only after the print dialog is accepted; closing it in any other way prints
  // nothing.
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog dialog(&printer, this);
  dialog.setWindowTitle(QStringLiteral("Stampa ") + info_.Title);
  if (dialog.exec() != QDialog::Accepted) return;
  TPageProgressDialog progress(QStringLiteral("Stampa in corso..."), PageCount(), this);
  TPageProgress callback = progress.Callback();
  bool cancelled = false;
  // PrintReport's false does not tell a cancellation from a failure. The wrapper records whether
  // the progress callback asked to stop, so only a real failure shows the error below.
  const bool printed = PrintReport(report_, info_.Title, printer, [&](int done, int total) {
    cancelled = !callback(done, total);
    return !cancelled;
  });
  if (!printed && !cancelled) dialogs_->ShowError(QStringLiteral("Impossibile stampare il report"));
}

}  // namespace spesario
