/*
 * Keeps a per-thread chain of statement holds. Each hold becomes the thread's current one when
 * constructed and restores the previous one when destroyed. Tables added to it are released
 * together, and each is detached from the hold first. Serials come from one process-wide counter.
 */
#include "engine/query/ao_table_hold.h"

#include <algorithm>
#include <atomic>

#include "engine/core/scope_guard.h"
#include "engine/query/ao_table.h"

namespace veltra {

namespace {

thread_local TZDBStatementTableHold* g_current_hold = nullptr;
std::atomic<uint64_t> g_hold_serial{0};

}  // namespace

TZDBStatementTableHold::TZDBStatementTableHold()
    : FSerial(g_hold_serial.fetch_add(1) + 1), FPrevious(g_current_hold) {
  g_current_hold = this;
}

TZDBStatementTableHold::~TZDBStatementTableHold() {
  // A destructor cannot raise: a lock that cannot be released goes with the session.
  BestEffort([&] { Release(); });
  g_current_hold = FPrevious;
}

TZDBStatementTableHold* TZDBStatementTableHold::Current() { return g_current_hold; }

void TZDBStatementTableHold::Add(TZDBAOTable* Table) {
  // A table added twice keeps one entry, so it is released once.
  if (std::find(FTables.begin(), FTables.end(), Table) == FTables.end()) FTables.push_back(Table);
  Table->SetHold(this);
}

void TZDBStatementTableHold::Forget(TZDBAOTable* Table) {
  FTables.erase(std::remove(FTables.begin(), FTables.end(), Table), FTables.end());
}

void TZDBStatementTableHold::Release() {
  std::vector<TZDBAOTable*> tables;
  // The swap empties FTables first, so a later Release or the destructor finds nothing to release
  // again.
  tables.swap(FTables);
  for (TZDBAOTable* t : tables) t->SetHold(nullptr);
  ReleaseTables(tables);
}

}  // namespace veltra
