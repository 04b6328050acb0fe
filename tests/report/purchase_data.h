// Test data of the report tests: an in-memory ledger with the columns of the purchases table
// (more than the reports expose) and helpers to read the items of a prepared page.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/report/report_types.h"
#include "platform/text/date_utils.h"
#include "tests/data/memory_data_set.h"

namespace veltra::test_support {

struct TPurchase {
  TDateTime Date;
  std::string Supplier;  // code page 1252
  std::string Product;
  double Price;
  bool NullPrice = false;
};

inline std::unique_ptr<TMemoryDataSet> MakeLedger(const std::vector<TPurchase>& rows) {
  auto ds = std::make_unique<TMemoryDataSet>(std::vector<TColumn>{{"num", ftInteger, 0, false},
                                                                  {"DataOrd", ftDate, 0, true},
                                                                  {"Fornitore", ftString, 10, true},
                                                                  {"Prodotto", ftString, 20, true},
                                                                  {"Prezzo", ftFloat, 0, false},
                                                                  {"MezzoPag", ftString, 20, false},
                                                                  {"Note", ftString, 40, false}});
  ds->Open();
  int num = 0;
  for (const TPurchase& p : rows) {
    ds->AppendRecord({Variant::FromInteger(++num), Variant::FromDate(p.Date),
                      Variant::FromString(p.Supplier), Variant::FromString(p.Product),
                      p.NullPrice ? Variant::Null() : Variant::FromDouble(p.Price),
                      Variant::FromString("carta"), Variant::FromString("nota")});
  }
  return ds;
}

// The items a band printed on a page, in order.
inline std::vector<const TReportItem*> ItemsOf(const TReportPage& page, const std::string& band) {
  std::vector<const TReportItem*> items;
  for (const TReportItem& item : page.Items) {
    if (item.Band == band) items.push_back(&item);
  }
  return items;
}

// The texts of the items of one object on a page, in order.
inline std::vector<std::string> TextsOf(const TReportPage& page, const std::string& object) {
  std::vector<std::string> texts;
  for (const TReportItem& item : page.Items) {
    if (item.Name == object) texts.push_back(item.Text);
  }
  return texts;
}

}  // namespace veltra::test_support
