/*
 * Computes the charts' figures by building SQL over ordaTB, binding an optional date range and
 * reading the grouped rows into plain structs. Where and OpenQuery share the parameter names :da
 * and :a, so any SQL built with Where must be opened through OpenQuery with the same period;
 * Undelivered binds its own :limite instead. SumCents turns each group's summed price into cents
 * once. MonthlySpending then fills in the months the query returned no row for, while SpendingBy
 * and DeliveryBySupplier sort in C++ with names breaking ties.
 */
#include "app/ledger_stats.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/query/query.h"
#include "platform/data/field.h"
#include "platform/data/params.h"

namespace spesario {

namespace {

using veltra::TDateTime;
using veltra::TZDBQuery;

// Whole cents of an SQL sum of prices.
int64_t SumCents(veltra::TField* sum) {
  // A NULL sum gives 0 cents. Otherwise the sum is rounded to the nearest cent, so a float sum of
  // 19.99 that reads as 1998.9999… becomes 1999.
  return sum->IsNull() ? 0 : static_cast<int64_t>(std::llround(sum->AsFloat() * 100.0));
}

// " WHERE <condition> AND <period>" or " WHERE <condition>"; the period's days are bound as
// the parameters :da and :a (the end day included up to its last moment).
std::string Where(const std::string& condition, const TStatsPeriod& period) {
  std::string w = condition;
  // With the condition "DataOrd IS NOT NULL" the range is joined with AND; with an empty condition
  // the range alone remains.
  if (!period.All) w += std::string(w.empty() ? "" : " AND ") + "DataOrd >= :da AND DataOrd < :a";
  // With no condition and All set, no WHERE clause is added at all.
  return w.empty() ? std::string() : " WHERE " + w;
}

// Opens `sql` on a query of `database_name`, binding the period.
void OpenQuery(TZDBQuery& q, const std::string& database_name, const std::string& sql,
               const TStatsPeriod& period) {
  q.SetDatabaseName(database_name);
  q.SetSQLText(sql);
  if (!period.All) {
    q.ParamByName("da")->SetAsDate(std::floor(period.From));
    // Times of day are dropped from both ends. The end bound is the day after To, compared with <,
    // so To = 45000.75 binds :a = 45001.
    q.ParamByName("a")->SetAsDate(std::floor(period.To) + 1);
  }
  q.Open();
}

}  // namespace

TStatsPeriod ThisYear(TDateTime today) {
  int y = 0, m = 0, d = 0;
  veltra::DecodeDate(today, y, m, d);
  // The whole calendar year of today, whatever day today falls on.
  return {false, veltra::EncodeDate(y, 1, 1), veltra::EncodeDate(y, 12, 31)};
}

TStatsPeriod LastTwelveMonths(TDateTime today) {
  // From the first day of the month eleven months back, to today: twelve calendar months.
  int y = 0, m = 0, d = 0;
  veltra::DecodeDate(today, y, m, d);
  // With today in March 2024, m - 11 = -8, which becomes month 4 of 2023. The period then runs
  // from 1 April 2023 to today.
  int from_month = m - 11, from_year = y;
  if (from_month < 1) {
    from_month += 12;
    --from_year;
  }
  return {false, veltra::EncodeDate(from_year, from_month, 1), std::floor(today)};
}

std::vector<TMonthSpending> MonthlySpending(const std::string& database_name,
                                            const TStatsPeriod& period) {
  TZDBQuery q;
  OpenQuery(q,
            database_name,
            "SELECT EXTRACT(YEAR FROM DataOrd) * 100 + EXTRACT(MONTH FROM DataOrd) AS ym, "
            "SUM(Prezzo) AS total, COUNT(*) AS n FROM ordaTB" +
                Where("DataOrd IS NOT NULL", period) + " GROUP BY ym ORDER BY ym",
            period);
  // Keyed by year * 100 + month (March 2024 is 202403), as the SQL computes ym; each key holds
  // cents and count.
  std::map<int, std::pair<int64_t, int64_t>> by_month;
  veltra::TField* ym = q.FieldByName("ym");
  veltra::TField* total = q.FieldByName("total");
  veltra::TField* n = q.FieldByName("n");
  for (q.First(); !q.Eof(); q.Next())
    by_month[ym->AsInteger()] = {SumCents(total), static_cast<int64_t>(n->AsFloat())};
  q.Close();

  // first stays 0 when All is set and the query returned no rows, which yields an empty list
  // below. The check last < first covers a period whose To lies before its From.
  int first = 0, last = 0;
  if (!period.All) {
    int y = 0, m = 0, d = 0;
    veltra::DecodeDate(period.From, y, m, d);
    first = y * 100 + m;
    veltra::DecodeDate(period.To, y, m, d);
    last = y * 100 + m;
  } else if (!by_month.empty()) {
    first = by_month.begin()->first;
    last = by_month.rbegin()->first;
  }
  std::vector<TMonthSpending> months;
  if (first == 0 || last < first) return months;
  for (int key = first; key <= last;) {
    TMonthSpending s;
    s.Year = key / 100;
    s.Month = key % 100;
    const auto it = by_month.find(key);
    if (it != by_month.end()) {
      s.Cents = it->second.first;
      s.Count = it->second.second;
    }
    months.push_back(s);
    // December steps to January of the next year (202412 becomes 202501), so month 13 never
    // appears. Months missing from by_month keep 0 cents and a count of 0.
    key = s.Month == 12 ? (s.Year + 1) * 100 + 1 : key + 1;
  }
  return months;
}

int64_t MonthlyAverage(const std::vector<TMonthSpending>& months) {
  if (months.empty()) return 0;
  int64_t total = 0;
  for (const TMonthSpending& m : months) total += m.Cents;
  // Months with no spending count in the divisor: 1000, 0 and 1 cents over 3 months give 333.67,
  // which rounds to 334.
  return static_cast<int64_t>(
      std::llround(static_cast<double>(total) / static_cast<double>(months.size())));
}

std::vector<TShare> SpendingBy(const std::string& database_name, const char* field,
                               const TStatsPeriod& period, int keep) {
  TZDBQuery q;
  // The field name is pasted into the SQL text as it stands, so it must be a column of ordaTB.
  const std::string f = field;
  OpenQuery(q, database_name,
            "SELECT " + f + " AS k, SUM(Prezzo) AS total, COUNT(*) AS n FROM ordaTB" +
                Where("", period) + " GROUP BY k",
            period);
  std::vector<TShare> shares;
  veltra::TField* k = q.FieldByName("k");
  veltra::TField* total = q.FieldByName("total");
  veltra::TField* n = q.FieldByName("n");
  for (q.First(); !q.Eof(); q.Next())
    shares.push_back({k->AsString(), SumCents(total), static_cast<int64_t>(n->AsFloat())});
  q.Close();
  // Largest first; equal sums by name, so that the order never depends on the plan.
  std::sort(shares.begin(), shares.end(), [](const TShare& a, const TShare& b) {
    return a.Cents != b.Cents ? a.Cents > b.Cents : a.Name < b.Name;
  });
  // Folding happens only when there are more than keep + 1 shares. For example, with keep 5 and 7
  // shares, entries 5 and 6 are summed into "Altri", leaving 6 entries. With exactly 6 shares
  // nothing is folded. A negative keep keeps every share.
  if (keep >= 0 && static_cast<int>(shares.size()) > keep + 1) {
    TShare rest{"Altri", 0, 0};
    for (size_t i = static_cast<size_t>(keep); i < shares.size(); ++i) {
      rest.Cents += shares[i].Cents;
      rest.Count += shares[i].Count;
    }
    // The tail is summed before it is cut off. "Altri" is appended after the sort, so it stays
    // last even when it is larger than the entries above it.
    shares.resize(static_cast<size_t>(keep));
    shares.push_back(rest);
  }
  return shares;
}

std::vector<TDeliveryStats> DeliveryBySupplier(const std::string& database_name,
                                               const TStatsPeriod& period) {
  TZDBQuery q;
  OpenQuery(q, database_name,
            "SELECT Fornitore AS k, COUNT(delta) AS n, AVG(delta) AS avg_tot, "
            "MAX(delta) AS max_tot, AVG(delta2) AS avg_sped, MAX(delta2) AS max_sped "
            "FROM ordaTB" +
                Where("DataCons IS NOT NULL AND delta IS NOT NULL", period) + " GROUP BY k",
            period);
  std::vector<TDeliveryStats> stats;
  for (q.First(); !q.Eof(); q.Next()) {
    TDeliveryStats s;
    s.Supplier = q.FieldByName("k")->AsString();
    s.Delivered = static_cast<int64_t>(q.FieldByName("n")->AsFloat());
    s.AverageTot = q.FieldByName("avg_tot")->AsFloat();
    s.WorstTot = q.FieldByName("max_tot")->AsInteger();
    s.AverageSped = q.FieldByName("avg_sped")->AsFloat();
    s.WorstSped = q.FieldByName("max_sped")->AsInteger();
    stats.push_back(s);
  }
  q.Close();
  std::sort(stats.begin(), stats.end(), [](const TDeliveryStats& a, const TDeliveryStats& b) {
    return a.AverageTot != b.AverageTot ? a.AverageTot > b.AverageTot : a.Supplier < b.Supplier;
  });
  return stats;
}

std::vector<TUndelivered> Undelivered(const std::string& database_name, TDateTime today,
                                      int days) {
  TZDBQuery q;
  q.SetDatabaseName(database_name);
  q.SetSQLText(
      "SELECT num, DataOrd, Fornitore, Prodotto FROM ordaTB WHERE DataCons IS NULL AND "
      "DataOrd < :limite ORDER BY DataOrd, num");
  // Ordered more than `days` whole days before today: on or before today - days - 1.
  q.ParamByName("limite")->SetAsDate(std::floor(today) - days);
  q.Open();
  std::vector<TUndelivered> list;
  veltra::TField* num = q.FieldByName("num");
  veltra::TField* data_ord = q.FieldByName("DataOrd");
  veltra::TField* fornitore = q.FieldByName("Fornitore");
  veltra::TField* prodotto = q.FieldByName("Prodotto");
  for (q.First(); !q.Eof(); q.Next()) {
    TUndelivered u;
    u.Num = num->AsInteger();
    u.DataOrd = data_ord->AsDateTime();
    u.Fornitore = fornitore->AsString();
    u.Prodotto = prodotto->AsString();
    // Both dates are floored, so the time of day never changes the count: 45010 - 44979 gives 31.
    u.Days = static_cast<int64_t>(std::floor(today) - std::floor(u.DataOrd));
    list.push_back(u);
  }
  q.Close();
  return list;
}

}  // namespace spesario
