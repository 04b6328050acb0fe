/*
 * Keeps the process-wide work-memory bound in an atomic, starting at the default, behind a getter
 * and setter.
 */
#include "engine/core/work_memory.h"

#include <atomic>

namespace veltra {

namespace {
std::atomic<size_t> g_work_memory_bound{kDefaultWorkMemoryBound};
}  // namespace

size_t ZDBWorkMemoryBound() { return g_work_memory_bound; }
void SetZDBWorkMemoryBound(size_t Bytes) { g_work_memory_bound = Bytes; }

}  // namespace veltra
