// The ledger the window benchmarks share: orda.zdb in `folder`, made once with `Count` sample
// purchases over 12 years and reused by later runs (and by the other window benchmarks).
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QString>
#include <cstdint>

#include "app/ledger_schema.h"
#include "app/sample_purchases.h"
#include "engine/components/database.h"
#include "engine/components/table.h"

namespace veltra_bench {

// Seconds spent making the ledger; 0 when it was there already.
inline double EnsureBenchLedger(const QString& folder, int64_t Count) {
  const QString path = QDir(folder).filePath("orda.zdb");
  if (QFileInfo::exists(path)) return 0;
  QDir().mkpath(folder);
  QElapsedTimer t;
  t.start();
  veltra::CreateLedgerFile(path.toStdString());
  veltra::TZDBDatabase db;
  db.SetDatabaseName("BENCH");
  db.SetDatabaseFileName(path.toStdString());
  db.Open();
  veltra::TZDBTable table;
  table.SetDatabaseName("BENCH");
  table.SetTableName("ordaTB");
  table.Open();
  veltra::TSamplePurchaseOptions options;
  options.Count = Count;
  options.Years = 12;
  veltra::AppendSamplePurchases(table, options);
  table.Close();
  db.Close();
  return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

}  // namespace veltra_bench
