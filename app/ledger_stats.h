// The numbers behind the charts window, computed by SQL on the engine over ordaTB, without
// Qt: spending per month, per supplier and per payment method over a period of order dates,
// delivery times per supplier ("GG Tot" = delta, "GG Sped" = delta2) and the orders not yet
// delivered. Money is in whole cents (the SQL sum rounded once to the cent). Every function
// runs its own query on the database named `database_name` (open) and leaves nothing open.
// Raises the engine's errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/text/date_utils.h"

namespace spesario {

// Order dates from `From` to `To`, both days included; `All` takes every purchase.
struct TStatsPeriod {
  bool All = true;
  veltra::TDateTime From = 0;
  veltra::TDateTime To = 0;
};

// The common periods of the selector, relative to `today`.
TStatsPeriod ThisYear(veltra::TDateTime today);
TStatsPeriod LastTwelveMonths(veltra::TDateTime today);

struct TMonthSpending {
  int Year = 0;
  int Month = 0;  // 1..12
  int64_t Cents = 0;
  int64_t Count = 0;
};

// One entry per month from the first to the last month of the period (months without
// purchases included, at 0); for All, from the month of the first order to that of the last.
std::vector<TMonthSpending> MonthlySpending(const std::string& database_name,
                                            const TStatsPeriod& period);
// The average of the months listed (0 when none), to the cent.
int64_t MonthlyAverage(const std::vector<TMonthSpending>& months);

struct TShare {
  std::string Name;  // code page 1252; "Altri" for the rest summed
  int64_t Cents = 0;
  int64_t Count = 0;
};

// Spending grouped by `field` ("Fornitore" or "MezzoPag"), largest first; past `keep`
// entries the rest is summed into one last entry named "Altri".
std::vector<TShare> SpendingBy(const std::string& database_name, const char* field,
                               const TStatsPeriod& period, int keep);

struct TDeliveryStats {
  std::string Supplier;  // code page 1252
  int64_t Delivered = 0;  // purchases with a day count
  double AverageTot = 0;  // average "GG Tot"
  int WorstTot = 0;       // greatest "GG Tot"
  double AverageSped = 0;
  int WorstSped = 0;
};

// Delivery times per supplier over the delivered purchases of the period (delta filled in),
// slowest average first.
std::vector<TDeliveryStats> DeliveryBySupplier(const std::string& database_name,
                                               const TStatsPeriod& period);

struct TUndelivered {
  int64_t Num = 0;  // the purchase's num, to find it in the grid
  veltra::TDateTime DataOrd = 0;
  std::string Fornitore;
  std::string Prodotto;
  int64_t Days = 0;  // whole days from the order to `today`
};

// The purchases without a delivery date ordered more than `days` days before `today`, oldest
// first.
std::vector<TUndelivered> Undelivered(const std::string& database_name, veltra::TDateTime today,
                                      int days);

}  // namespace spesario
