/*
 * Holds the installed subquery provider in one atomic pointer, swapped and read without a lock,
 * and a parse depth kept per thread.
 */
#include "engine/sql/subquery_provider.h"

#include <atomic>

namespace veltra {

namespace {
std::atomic<TZDBSubqueryProvider*> g_provider{nullptr};
}  // namespace

TZDBSubqueryProvider* SetZDBSubqueryProvider(TZDBSubqueryProvider* Provider) {
  return g_provider.exchange(Provider);
}

TZDBSubqueryProvider* ZDBSubqueryProvider() { return g_provider.load(); }

int32_t& ZDBInheritedParseDepth() {
  // Starts at zero on each thread and lives as long as the thread.
  thread_local int32_t depth = 0;
  return depth;
}

}  // namespace veltra
