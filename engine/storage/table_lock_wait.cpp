/*
 * Ends a wait's announcement and maps a waited time to its doubling wait class.
 */
#include "engine/storage/table_lock_wait.h"

#include "engine/storage/database_table_lock_manager.h"

namespace veltra {

void TZDBTableLockWait::End() {
  if (LManager != nullptr) LManager->WithdrawWait(*this);
  LManager = nullptr;
  FStartTick = -1;
  FAnnouncedOffset = -1;
}

int TZDBTableLockWait::ClassOf(int64_t elapsed_ms) {
  int wait_class = 0;
  // Example: 100 ms passes bounds 20, 40 and 80 and stops at 160, giving class 3.
  for (int64_t bound = kClassUnitMS; elapsed_ms >= bound && wait_class < kClassCount - 1;
       bound *= 2) {
    ++wait_class;
  }
  return wait_class;
}

}  // namespace veltra
