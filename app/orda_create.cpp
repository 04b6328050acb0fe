// orda_create: makes a new, empty orda.zdb (tables ordaTB and orda2TB) at the given path.
// Usage: orda_create [PATH]   (default: orda.zdb in the current folder)
#include <cstdio>
#include <exception>
#include <string>

#include "app/ledger_schema.h"

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : veltra::kLedgerFileName;
  if (argc > 2 || path == "-h" || path == "--help") {
    std::fprintf(stderr, "usage: orda_create [PATH]\n");
    return 2;
  }
  try {
    veltra::CreateLedgerFile(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orda_create: %s\n", e.what());
    return 1;
  }
  std::printf("%s\n", path.c_str());
  return 0;
}
