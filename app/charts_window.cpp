/*
 * Shows ledger statistics as charts and a table of late orders. Refresh reads every figure for the
 * chosen period into the member vectors, then the Show methods build a new QChart from those
 * vectors and swap it into its view, deleting the old one. The period combo box and date edits,
 * the days spin box and the table are wired to handlers in CreateControls. Nothing is read until
 * the controls exist, because Period and Refresh read the combo box, date edits and spin box.
 * Export renders whichever tab's view is current.
 */
#include "app/charts_window.h"

#include <QBarCategoryAxis>
#include <QCoreApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLegend>
#include <QLineSeries>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/ansi_text.h"
#include "app/dialogs.h"
#include "app/money_text.h"
#include "platform/text/date_text.h"
#include "platform/text/format_settings.h"

namespace spesario {

namespace {

// DecodeDate splits the engine's day-number date into year, month and day for QDate.
QDate ToQDate(veltra::TDateTime d) {
  int y = 0, m = 0, day = 0;
  veltra::DecodeDate(d, y, m, day);
  return QDate(y, m, day);
}

veltra::TDateTime FromQDate(const QDate& d) {
  return veltra::EncodeDate(d.year(), d.month(), d.day());
}

// Whole euros as Italian currency text: "1.250 €".
QString EuroText(int64_t euros) {
  // MoneyText works in cents, so whole euros are scaled by 100: 1250 euros become 125000 cents.
  QString money = MoneyText(euros * 100);
  money.chop(3);  // the decimal separator and the two zero decimals
  return money + QStringLiteral(" €");
}

// A money axis with round steps labelled as Italian currency, from 0 to past `largest` euros.
QCategoryAxis* MoneyAxis(double largest) {
  // Labels sit on the tick values themselves, not between them.
  auto* axis = new QCategoryAxis;
  axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  // With nothing to show (largest 0 or less) the axis is a single step of one euro, from 0 to 1.
  double step = 1;
  if (largest > 0) {
    // The step is the smallest of 1, 2, 5 or 10 times a power of ten that is at least a fifth of
    // `largest`, giving about five ticks. For example, largest 1234: raw 246.8, magnitude 100, 100
    // and 200 are too small, so step 500.
    const double raw = largest / 5;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    step = magnitude;
    for (double f : {1.0, 2.0, 5.0, 10.0}) {
      step = f * magnitude;
      if (step >= raw) break;
    }
    // Steps below one euro are raised to 1, so labels stay whole euros: largest 2 gives raw 0.4
    // and step 0.5, raised to 1.
    step = std::max(step, 1.0);
  }
  // Enough ticks to pass `largest`: 1234 with step 500 gives 3 ticks, labels 0, 500, 1.000 and
  // 1.500 €, and range 0 to 1500.
  const int ticks = largest > 0 ? static_cast<int>(std::ceil(largest / step)) : 1;
  axis->setStartValue(0);
  for (int i = 0; i <= ticks; ++i) {
    // Ticks are rounded to whole euros for the label only; the position keeps the exact multiple
    // of the step.
    axis->append(EuroText(static_cast<int64_t>(std::llround(step * i))), step * i);
  }
  axis->setRange(0, step * ticks);
  return axis;
}

QChart* NewChart(const QString& title) {
  auto* chart = new QChart;
  chart->setTitle(title);
  chart->setAnimationOptions(QChart::NoAnimation);
  chart->legend()->setAlignment(Qt::AlignBottom);
  return chart;
}

// The view's chart replaced by `chart` (the old one is deleted).
void SetChart(QChartView* view, QChart* chart) {
  // The old chart is deleted only after the view holds the new one, so the view never points at a
  // deleted chart.
  QChart* old = view->chart();
  view->setChart(chart);
  delete old;
}

// The period as it reads in chart titles: either every purchase or "dal <from> al <to>".
QString PeriodText(const TStatsPeriod& p) {
  if (p.All) return QStringLiteral("tutti gli acquisti");
  return QStringLiteral("dal ") + FromAnsi(veltra::DateToStr(p.From)) + QStringLiteral(" al ") +
         FromAnsi(veltra::DateToStr(p.To));
}

}  // namespace

// `month` must be 1 to 12, because it indexes ShortMonthNames from 0.
QString MonthLabel(int year, int month) {
  const veltra::TFormatSettings& fs = veltra::FormatSettings();
  return FromAnsi(fs.ShortMonthNames[static_cast<size_t>(month - 1)]) + QLatin1Char(' ') +
         QString::number(year);
}

// `today` is called on every read, not once, so a window left open follows the current date.
TChartsWindow::TChartsWindow(std::string database_name,
                             std::function<veltra::TDateTime()> today, TDialogs* dialogs,
                             QWidget* parent)
    : QWidget(parent, Qt::Window),
      database_name_(std::move(database_name)),
      today_(std::move(today)),
      dialogs_(dialogs) {
  setWindowTitle(QStringLiteral("Spesario - Grafici"));
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  resize(900, 560);
  // CreateControls must run first: Refresh reads PeriodBox, the date edits and DaysBox.
  CreateControls();
  Refresh();
}

void TChartsWindow::CreateControls() {
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("Periodo:"), this));
  PeriodBox = new QComboBox(this);
  PeriodBox->addItems({QStringLiteral("Quest'anno"), QStringLiteral("Ultimi 12 mesi"),
                       QStringLiteral("Tutto"), QStringLiteral("Dal ... al ...")});
  // Set before the signals are connected, so no PeriodChanged runs during setup.
  PeriodBox->setCurrentIndex(cpLastTwelveMonths);
  top->addWidget(PeriodBox);
  top->addWidget(new QLabel(QStringLiteral("Dal"), this));
  FromEdit = new QDateEdit(this);
  FromEdit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  FromEdit->setCalendarPopup(true);
  top->addWidget(FromEdit);
  top->addWidget(new QLabel(QStringLiteral("al"), this));
  ToEdit = new QDateEdit(this);
  ToEdit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  ToEdit->setCalendarPopup(true);
  top->addWidget(ToEdit);
  top->addStretch(1);
  PngButton = new QPushButton(QStringLiteral("Esporta PNG"), this);
  PdfButton = new QPushButton(QStringLiteral("Esporta PDF"), this);
  CloseButton = new QPushButton(QStringLiteral("Chiudi"), this);
  top->addWidget(PngButton);
  top->addWidget(PdfButton);
  top->addWidget(CloseButton);

  // The date edits start on the last twelve months and stay disabled until "Dal ... al ..." is
  // chosen.
  const veltra::TDateTime today = today_();
  const TStatsPeriod year = LastTwelveMonths(today);
  FromEdit->setDate(ToQDate(year.From));
  ToEdit->setDate(ToQDate(year.To));
  FromEdit->setEnabled(false);
  ToEdit->setEnabled(false);

  Pages = new QTabWidget(this);
  auto view = [this] {
    // Each view starts with an empty chart that the first Refresh replaces through SetChart.
    auto* v = new QChartView(new QChart, this);
    v->setRenderHint(QPainter::Antialiasing);
    return v;
  };
  MonthsView = view();
  SuppliersView = view();
  PaymentsView = view();
  DeliveryView = view();
  // The tab order must match TChartPage, because ShownChart maps the current tab index through it.
  Pages->addTab(MonthsView, QStringLiteral("Spesa per mese"));
  Pages->addTab(SuppliersView, QStringLiteral("Per fornitore"));
  Pages->addTab(PaymentsView, QStringLiteral("Per mezzo di pagamento"));

  // Delivery: the chart above, the undelivered orders below.
  auto* delivery = new QWidget(this);
  auto* dl = new QVBoxLayout(delivery);
  dl->setContentsMargins(0, 0, 0, 0);
  dl->addWidget(DeliveryView, 3);
  auto* row = new QHBoxLayout;
  UndeliveredTitle = new QLabel(this);
  row->addWidget(new QLabel(QStringLiteral("Ordini non consegnati da più di"), this));
  DaysBox = new QSpinBox(this);
  // Orders late by 0 to 3650 days; 30 until changed.
  DaysBox->setRange(0, 3650);
  DaysBox->setValue(30);
  row->addWidget(DaysBox);
  row->addWidget(new QLabel(QStringLiteral("giorni (doppio clic: mostra nella tabella)"), this));
  row->addStretch(1);
  row->addWidget(UndeliveredTitle);
  dl->addLayout(row);
  UndeliveredList = new QTableWidget(0, 5, this);
  UndeliveredList->setHorizontalHeaderLabels({QStringLiteral("num"), QStringLiteral("DataOrd"),
                                              QStringLiteral("Fornitore"),
                                              QStringLiteral("Prodotto"),
                                              QStringLiteral("Giorni")});
  UndeliveredList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  UndeliveredList->setSelectionBehavior(QAbstractItemView::SelectRows);
  UndeliveredList->setSelectionMode(QAbstractItemView::SingleSelection);
  UndeliveredList->verticalHeader()->hide();
  UndeliveredList->horizontalHeader()->setStretchLastSection(true);
  dl->addWidget(UndeliveredList, 2);
  Pages->addTab(delivery, QStringLiteral("Consegne"));

  auto* column = new QVBoxLayout(this);
  column->addLayout(top);
  column->addWidget(Pages, 1);

  // A period change refreshes every chart. A date change refreshes only in "Dal ... al ..." mode,
  // because in the other modes PeriodChanged fills the edits itself.
  connect(PeriodBox, &QComboBox::currentIndexChanged, this, [this] { PeriodChanged(); });
  connect(FromEdit, &QDateEdit::dateChanged, this, [this] {
    if (PeriodBox->currentIndex() == cpFromTo) Refresh();
  });
  connect(ToEdit, &QDateEdit::dateChanged, this, [this] {
    if (PeriodBox->currentIndex() == cpFromTo) Refresh();
  });
  // A new day count reloads only the undelivered list, not the charts.
  connect(DaysBox, &QSpinBox::valueChanged, this, [this] {
    try {
      undelivered_ = Undelivered(database_name_, today_(), DaysBox->value());
      ShowUndelivered();
    } catch (const std::exception& e) {
      dialogs_->ShowError(FromAnsi(e.what()));
    }
  });
  // A double click and an activation (Enter) both choose the order in that row.
  connect(UndeliveredList, &QTableWidget::cellDoubleClicked, this,
          [this](int r, int) { ChooseRow(r); });
  connect(UndeliveredList, &QTableWidget::cellActivated, this,
          [this](int r, int) { ChooseRow(r); });
  connect(PngButton, &QPushButton::clicked, this, [this] { AskExport(false); });
  connect(PdfButton, &QPushButton::clicked, this, [this] { AskExport(true); });
  connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);
}

// The period is worked out again from the controls and today's date on every call.
TStatsPeriod TChartsWindow::Period() const {
  const veltra::TDateTime today = today_();
  switch (PeriodBox->currentIndex()) {
    case cpThisYear:
      return ThisYear(today);
    case cpLastTwelveMonths:
      return LastTwelveMonths(today);
    case cpFromTo: {
      TStatsPeriod p{false, FromQDate(FromEdit->date()), FromQDate(ToEdit->date())};
      // Dates entered backwards are swapped, so From is never after To: 31/12 to 01/01 becomes
      // 01/01 to 31/12.
      if (p.To < p.From) std::swap(p.From, p.To);
      return p;
    }
    // "Tutto", and any index not listed, give a default-constructed TStatsPeriod.
    default:
      return TStatsPeriod{};
  }
}

void TChartsWindow::PeriodChanged() {
  const bool custom = PeriodBox->currentIndex() == cpFromTo;
  if (!custom) {
    // The date edits show the period chosen, as a start for choosing one's own.
    const TStatsPeriod p = Period();
    if (!p.All) {
      // Signals are blocked while the edits are filled, so no dateChanged handler runs. When the
      // period is "Tutto" the edits keep their last dates.
      const QSignalBlocker b1(FromEdit), b2(ToEdit);
      FromEdit->setDate(ToQDate(p.From));
      ToEdit->setDate(ToQDate(p.To));
    }
  }
  FromEdit->setEnabled(custom);
  ToEdit->setEnabled(custom);
  Refresh();
}

void TChartsWindow::Refresh() {
  // If a read throws, the reads after it are skipped and those members keep the previous Refresh's
  // values. After the error is shown, every chart is still drawn from whatever the members hold.
  try {
    const TStatsPeriod period = Period();
    months_ = MonthlySpending(database_name_, period);
    // The average is taken from the months just read, not queried separately.
    average_ = MonthlyAverage(months_);
    suppliers_ = SpendingBy(database_name_, "Fornitore", period, kSharesShown);
    payments_ = SpendingBy(database_name_, "MezzoPag", period, kSharesShown);
    delivery_ = DeliveryBySupplier(database_name_, period);
    undelivered_ = Undelivered(database_name_, today_(), DaysBox->value());
  } catch (const std::exception& e) {
    dialogs_->ShowError(FromAnsi(e.what()));
  }
  ShowMonths();
  const QString period = PeriodText(Period());
  ShowShares(SuppliersView, suppliers_, QStringLiteral("Spesa per fornitore, ") + period);
  ShowShares(PaymentsView, payments_, QStringLiteral("Spesa per mezzo di pagamento, ") + period);
  ShowDelivery();
  ShowUndelivered();
}

// Bars are in euros (cents / 100), one per entry of months_. The monthly average is a flat line
// across them, and the title carries the period's total.
void TChartsWindow::ShowMonths() {
  QChart* chart = NewChart(QString());
  auto* bars = new QBarSeries;
  auto* set = new QBarSet(QStringLiteral("Spesa del mese"));
  auto* average = new QLineSeries;
  average->setName(QStringLiteral("Media mensile: ") + MoneyText(average_) +
                   QStringLiteral(" €"));
  QStringList labels;
  int64_t total = 0;
  double largest = 0;
  for (size_t i = 0; i < months_.size(); ++i) {
    const TMonthSpending& m = months_[i];
    set->append(static_cast<double>(m.Cents) / 100.0);
    labels << MonthLabel(m.Year, m.Month);
    total += m.Cents;
    largest = std::max(largest, static_cast<double>(m.Cents) / 100.0);
    // One average point per month at x = i, the same position as the i-th bar category, so the
    // line spans the bars.
    average->append(static_cast<double>(i), static_cast<double>(average_) / 100.0);
  }
  bars->append(set);
  chart->addSeries(bars);
  chart->addSeries(average);
  QPen pen(QColor(0xC0, 0x20, 0x20));
  pen.setWidth(2);
  average->setPen(pen);
  chart->setTitle(QStringLiteral("Spesa per mese, ") + PeriodText(Period()) +
                  QStringLiteral(" - totale ") + MoneyText(total) + QStringLiteral(" €"));
  auto* x = new QBarCategoryAxis;
  x->append(labels);
  // Month names a little smaller than the chart's text, upright past a year of months.
  QFont small = x->labelsFont();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  x->setLabelsFont(small);
  // Past twelve months the labels are turned upright so they do not overlap.
  if (months_.size() > 12) x->setLabelsAngle(-90);
  chart->addAxis(x, Qt::AlignBottom);
  bars->attachAxis(x);
  average->attachAxis(x);
  QCategoryAxis* y = MoneyAxis(largest);
  chart->addAxis(y, Qt::AlignLeft);
  bars->attachAxis(y);
  average->attachAxis(y);
  connect(set, &QBarSet::hovered, this, [this](bool on, int index) {
    // Hover indexes are checked against months_ before use.
    if (!on || index < 0 || static_cast<size_t>(index) >= months_.size()) return;
    const TMonthSpending& m = months_[static_cast<size_t>(index)];
    MonthsView->setToolTip(MonthLabel(m.Year, m.Month) + QStringLiteral(": ") +
                           MoneyText(m.Cents) + QStringLiteral(" € (") +
                           QString::number(m.Count) + QStringLiteral(" acquisti)"));
  });
  SetChart(MonthsView, chart);
}

// One horizontal bar per share, in euros. Each label carries the name and the amount, and an empty
// name shows as "(vuoto)".
void TChartsWindow::ShowShares(QChartView* view, const std::vector<TShare>& shares,
                               const QString& title) {
  QChart* chart = NewChart(title);
  auto* bars = new QHorizontalBarSeries;
  auto* set = new QBarSet(QStringLiteral("Spesa"));
  QStringList labels;
  double largest = 0;
  // Horizontal bars are drawn from the bottom up: the largest is appended last, to sit on top.
  for (size_t i = shares.size(); i-- > 0;) {
    const TShare& s = shares[i];
    set->append(static_cast<double>(s.Cents) / 100.0);
    const QString name = s.Name.empty() ? QStringLiteral("(vuoto)") : FromAnsi(s.Name);
    labels << name + QStringLiteral("  ") + MoneyText(s.Cents) + QStringLiteral(" €");
    largest = std::max(largest, static_cast<double>(s.Cents) / 100.0);
  }
  bars->append(set);
  chart->addSeries(bars);
  chart->legend()->hide();
  auto* y = new QBarCategoryAxis;
  y->append(labels);
  chart->addAxis(y, Qt::AlignLeft);
  bars->attachAxis(y);
  QCategoryAxis* x = MoneyAxis(largest);
  chart->addAxis(x, Qt::AlignBottom);
  bars->attachAxis(x);
  SetChart(view, chart);
}

// Four bars per supplier: average and worst total days, and average and worst shipping days. The
// value axis reaches the largest worst value.
void TChartsWindow::ShowDelivery() {
  QChart* chart = NewChart(QStringLiteral("Giorni di consegna per fornitore, ") +
                           PeriodText(Period()));
  auto* bars = new QBarSeries;
  auto* avg_tot = new QBarSet(QStringLiteral("GG Tot medi"));
  auto* worst_tot = new QBarSet(QStringLiteral("GG Tot peggiori"));
  auto* avg_sped = new QBarSet(QStringLiteral("GG Sped medi"));
  auto* worst_sped = new QBarSet(QStringLiteral("GG Sped peggiori"));
  QStringList labels;
  // Starting at 1 keeps the axis range above zero when there are no suppliers or every value is 0.
  double largest = 1;
  for (const TDeliveryStats& s : delivery_) {
    avg_tot->append(s.AverageTot);
    worst_tot->append(s.WorstTot);
    avg_sped->append(s.AverageSped);
    worst_sped->append(s.WorstSped);
    labels << FromAnsi(s.Supplier);
    largest = std::max({largest, static_cast<double>(s.WorstTot),
                        static_cast<double>(s.WorstSped)});
  }
  // The order of the sets is the order of the bars within each supplier and of the legend.
  for (QBarSet* set : {avg_tot, worst_tot, avg_sped, worst_sped}) bars->append(set);
  chart->addSeries(bars);
  auto* x = new QBarCategoryAxis;
  x->append(labels);
  chart->addAxis(x, Qt::AlignBottom);
  bars->attachAxis(x);
  auto* y = new QValueAxis;
  y->setRange(0, largest);
  y->setLabelFormat(QStringLiteral("%.0f gg"));
  // Rounds the axis ends to even values after the range is set.
  y->applyNiceNumbers();
  chart->addAxis(y, Qt::AlignLeft);
  bars->attachAxis(y);
  SetChart(DeliveryView, chart);
}

void TChartsWindow::ShowUndelivered() {
  // The row count follows undelivered_ exactly, dropping rows left from a longer list. Every
  // remaining cell is then given a new item.
  UndeliveredList->setRowCount(static_cast<int>(undelivered_.size()));
  for (size_t i = 0; i < undelivered_.size(); ++i) {
    const TUndelivered& u = undelivered_[i];
    const int r = static_cast<int>(i);
    UndeliveredList->setItem(r, 0, new QTableWidgetItem(QString::number(u.Num)));
    UndeliveredList->setItem(r, 1, new QTableWidgetItem(FromAnsi(veltra::DateToStr(u.DataOrd))));
    UndeliveredList->setItem(r, 2, new QTableWidgetItem(FromAnsi(u.Fornitore)));
    UndeliveredList->setItem(r, 3, new QTableWidgetItem(FromAnsi(u.Prodotto)));
    UndeliveredList->setItem(r, 4, new QTableWidgetItem(QString::number(u.Days)));
  }
  UndeliveredTitle->setText(QString::number(undelivered_.size()) +
                            QStringLiteral(" ordini non consegnati"));
}

void TChartsWindow::ChooseRow(int row) {
  // Rows map one to one onto undelivered_, because the table is filled in that order. Out-of-range
  // rows are ignored.
  if (row < 0 || static_cast<size_t>(row) >= undelivered_.size()) return;
  emit PurchaseChosen(undelivered_[static_cast<size_t>(row)].Num);
}

// Any tab index not matched, including the first tab, gives the monthly chart.
QChartView* TChartsWindow::ShownChart() const {
  switch (Pages->currentIndex()) {
    case cgSuppliers:
      return SuppliersView;
    case cgPayments:
      return PaymentsView;
    case cgDelivery:
      return DeliveryView;
    default:
      return MonthsView;
  }
}

// The tab text serves as the PDF title and the default file name.
QString TChartsWindow::ShownTitle() const {
  return Pages->tabText(Pages->currentIndex());
}

bool TChartsWindow::ExportPng(const QString& path) {
  // grab() captures the view at its size on screen.
  const QPixmap picture = ShownChart()->grab();
  if (picture.isNull() || !picture.save(path, "PNG")) {
    dialogs_->ShowWarning(QStringLiteral("Impossibile scrivere ") + path);
    return false;
  }
  return true;
}

bool TChartsWindow::ExportPdf(const QString& path) {
  QPdfWriter writer(path);
  writer.setTitle(QStringLiteral("Spesario - ") + ShownTitle());
  writer.setCreator(QStringLiteral("Spesario"));
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setPageOrientation(QPageLayout::Landscape);
  writer.setResolution(150);
  QPainter painter;
  // begin fails when the PDF cannot be written, for example when the file cannot be opened.
  if (!painter.begin(&writer)) {
    dialogs_->ShowWarning(QStringLiteral("Impossibile scrivere ") + path);
    return false;
  }
  QChartView* view = ShownChart();
  const QRect page(0, 0, writer.width(), writer.height());
  // Laid out for a page of its own (so that no label is cut short as in a narrow window),
  // drawn scaled to fill the page, then given back its size on screen.
  const QSize shown = view->size();
  // 1400 × 990 has nearly the A4 ratio (297 / 210 ≈ 1.414), so the laid-out chart fills the
  // landscape page with little margin under KeepAspectRatio.
  view->resize(1400, 990);
  // Pending layout requests are processed now, so the chart is laid out at the new size before it
  // is rendered.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  view->render(&painter, page, view->viewport()->rect(), Qt::KeepAspectRatio);
  painter.end();
  view->resize(shown);
  return true;
}

void TChartsWindow::AskExport(bool pdf) {
  // The default file name is the tab text with hyphens for spaces: "Per fornitore" becomes
  // "Per-fornitore.png".
  QString path = ShownTitle() + (pdf ? QStringLiteral(".pdf") : QStringLiteral(".png"));
  path.replace(QLatin1Char(' '), QLatin1Char('-'));
  if (!dialogs_->AskSaveFileName(
          pdf ? QStringLiteral("Esporta il grafico in PDF") : QStringLiteral("Esporta il grafico in PNG"),
          pdf ? QStringLiteral("Documenti PDF (*.pdf)") : QStringLiteral("Immagini PNG (*.png)"),
          path))
    return;
  // Success is reported only when the export returned true; a failed export has already warned.
  if (pdf ? ExportPdf(path) : ExportPng(path))
    dialogs_->ShowMessage(QStringLiteral("Grafico salvato in ") + path);
}

}  // namespace spesario
