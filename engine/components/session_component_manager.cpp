/*
 * Keeps the default session's manager in an atomic pointer, so any thread can read it; reading it
 * while unset raises 20007.
 */
#include "engine/components/session_component_manager.h"

#include <atomic>

#include "engine/core/zdb_exception.h"

namespace veltra {

namespace {
std::atomic<TZDBSessionComponentManager*> g_shared{nullptr};
}  // namespace

TZDBSessionComponentManager* ZDBSharedSessionManager() {
  TZDBSessionComponentManager* m = g_shared.load();
  if (m == nullptr) throw EZDBException(20007, "Database Engine is not initialized");
  return m;
}

void SetZDBSharedSessionManager(TZDBSessionComponentManager* Manager) { g_shared.store(Manager); }

}  // namespace veltra
