// TChartsWindow: the "Grafici" window over the current ledger. A period selector ("Quest'anno",
// "Ultimi 12 mesi", "Tutto", "Dal ... al ...") and four pages: spending per month (bars, with
// the monthly average as a line), per supplier and per payment method (horizontal bars, largest
// first, the rest as "Altri"), and delivery times per supplier (average and worst "GG Tot" and
// "GG Sped") with the list of orders still undelivered after N days. Every number comes from
// ledger_stats.h (SQL on the engine) when the window opens, the period changes or Refresh is
// called. Month names and money are written the Italian way. The chart shown can be saved as
// PNG or PDF. A double click (or Enter) on an undelivered order emits PurchaseChosen with its
// num. Errors go to the TDialogs given (not owned). GUI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/ledger_stats.h"

class QBarSet;
class QChart;
class QChartView;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

namespace spesario {

class TDialogs;

enum TChartPeriod { cpThisYear = 0, cpLastTwelveMonths, cpAll, cpFromTo };
enum TChartPage { cgMonths = 0, cgSuppliers, cgPayments, cgDelivery };

// "gen 2024": the short Italian name of the month and the year.
QString MonthLabel(int year, int month);

class TChartsWindow : public QWidget {
  Q_OBJECT

 public:
  TChartsWindow(std::string database_name, std::function<veltra::TDateTime()> today,
                TDialogs* dialogs, QWidget* parent = nullptr);

  // Reads every chart again from the ledger for the period chosen.
  void Refresh();
  TStatsPeriod Period() const;

  // Saves the chart of the page shown; false (after telling why) when it could not be written.
  bool ExportPng(const QString& path);
  bool ExportPdf(const QString& path);
  QChartView* ShownChart() const;

  // What the charts show, as read by the last Refresh.
  const std::vector<TMonthSpending>& Months() const { return months_; }
  int64_t AverageCents() const { return average_; }
  const std::vector<TShare>& Suppliers() const { return suppliers_; }
  const std::vector<TShare>& Payments() const { return payments_; }
  const std::vector<TDeliveryStats>& Delivery() const { return delivery_; }
  const std::vector<TUndelivered>& UndeliveredOrders() const { return undelivered_; }

  // Suppliers and payment methods shown by name; the rest is "Altri".
  static constexpr int kSharesShown = 8;

  QComboBox* PeriodBox = nullptr;
  QDateEdit* FromEdit = nullptr;
  QDateEdit* ToEdit = nullptr;
  QTabWidget* Pages = nullptr;
  QChartView* MonthsView = nullptr;
  QChartView* SuppliersView = nullptr;
  QChartView* PaymentsView = nullptr;
  QChartView* DeliveryView = nullptr;
  QSpinBox* DaysBox = nullptr;
  QTableWidget* UndeliveredList = nullptr;
  QLabel* UndeliveredTitle = nullptr;
  QPushButton* PngButton = nullptr;
  QPushButton* PdfButton = nullptr;
  QPushButton* CloseButton = nullptr;

 signals:
  void PurchaseChosen(qint64 num);

 private:
  void CreateControls();
  void PeriodChanged();
  void ShowMonths();
  void ShowShares(QChartView* view, const std::vector<TShare>& shares, const QString& title);
  void ShowDelivery();
  void ShowUndelivered();
  void ChooseRow(int row);
  void AskExport(bool pdf);
  QString ShownTitle() const;

  std::string database_name_;
  std::function<veltra::TDateTime()> today_;
  TDialogs* dialogs_;
  std::vector<TMonthSpending> months_;
  int64_t average_ = 0;
  std::vector<TShare> suppliers_;
  std::vector<TShare> payments_;
  std::vector<TDeliveryStats> delivery_;
  std::vector<TUndelivered> undelivered_;
};

}  // namespace spesario
