// orda_sample: fills a ledger with realistic demonstration purchases.
// Usage: orda_sample DEST [COUNT] [--from SOURCE] [--years N] [--seed N]
// DEST is created as a copy of SOURCE (or as a new empty ledger without --from; an existing
// DEST is refused, so that a real ledger is never filled by mistake); COUNT purchases (default
// 200) are appended to its ordaTB.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "app/ledger_schema.h"
#include "app/sample_purchases.h"
#include "engine/components/database.h"
#include "engine/components/table.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: orda_sample DEST [COUNT] [--from SOURCE] [--years N] [--seed N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dest;
  std::string source;
  veltra::TSamplePurchaseOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--from") {
      const char* v = value();
      if (v == nullptr) return Usage();
      source = v;
    } else if (a == "--years" || a == "--seed") {
      const char* v = value();
      if (v == nullptr) return Usage();
      if (a == "--years")
        options.Years = std::atoi(v);
      else
        options.Seed = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    } else if (a == "-h" || a == "--help") {
      return Usage();
    } else if (dest.empty()) {
      dest = a;
    } else {
      options.Count = std::atoll(a.c_str());
    }
  }
  if (dest.empty() || options.Count < 0) return Usage();
  namespace fs = std::filesystem;
  try {
    if (fs::exists(dest)) {
      std::fprintf(stderr, "orda_sample: %s already exists\n", dest.c_str());
      return 1;
    }
    if (source.empty()) {
      veltra::CreateLedgerFile(dest);
    } else {
      fs::copy_file(source, dest);
    }
    veltra::TZDBDatabase db;
    db.SetDatabaseName("SAMPLE");
    db.SetDatabaseFileName(dest);
    db.Open();
    veltra::TZDBTable table;
    table.SetDatabaseName("SAMPLE");
    table.SetTableName(veltra::kPurchasesTable);
    table.Open();
    const int64_t n = veltra::AppendSamplePurchases(table, options);
    table.Close();
    db.Close();
    std::printf("%s: %lld purchases added\n", dest.c_str(), static_cast<long long>(n));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orda_sample: %s\n", e.what());
    return 1;
  }
  return 0;
}
