// Realistic demonstration purchases for the ledger: real-looking suppliers, products and
// payment methods, order dates spread evenly over the years before `today` in the table's
// order, payment, shipping and delivery a few days later (the most recent orders not yet
// shipped or delivered), and the day counts filled in. Deterministic for a given seed. The
// table must be the open ordaTB of an open database; the purchases are appended in
// transactions of a few thousand records.
#pragma once

#include <cstdint>

#include "platform/text/date_utils.h"

namespace veltra {

class TZDBTable;

struct TSamplePurchaseOptions {
  int64_t Count = 200;
  int Years = 4;  // order dates from `today` minus this many years up to `today`
  uint32_t Seed = 20140201;
  TDateTime Today = 0;  // 0: the platform clock's date
};

// Appends the purchases to `table`; answers how many were appended.
int64_t AppendSamplePurchases(TZDBTable& table, const TSamplePurchaseOptions& options);

}  // namespace veltra
