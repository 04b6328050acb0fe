// Available physical memory: MemAvailable of /proc/meminfo, capped by the cgroup memory limit
// (what is left of it), so that a process in a container sizes its caches to what it may use.
#pragma once

#include <cstdint>

namespace veltra {

int64_t AvailablePhysicalMemory();

}  // namespace veltra
