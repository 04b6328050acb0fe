#include "engine/core/statement_interrupt.h"

#include "engine/core/zdb_exception.h"

namespace veltra {

namespace {
thread_local TZDBInterruptFlag* tCurrentFlag = nullptr;
}  // namespace

TZDBInterruptScope::TZDBInterruptScope(TZDBInterruptFlag* Flag) noexcept : LPrevious(tCurrentFlag) {
  if (Flag != nullptr) Flag->Clear();
  tCurrentFlag = Flag;
}

TZDBInterruptScope::~TZDBInterruptScope() { tCurrentFlag = LPrevious; }

TZDBInterruptFlag* CurrentInterruptFlag() noexcept { return tCurrentFlag; }

void ZDBCheckInterruptSlow() {
  // Cleared so that the rollback after the raise, and later statements, run undisturbed.
  tCurrentFlag->Clear();
  throw EZDBException(30570, "Interrupted");
}

}  // namespace veltra
