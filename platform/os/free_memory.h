// Available physical memory: MemAvailable of /proc/meminfo, capped by what is left under the
// cgroup memory limits of this process (every level up to the root, v1 or v2), so that a
// process in a container sizes its caches to what it may really use. The engine asks through
// the default Env, which tests replace to inject a figure.
#pragma once

#include <cstdint>
#include <string_view>

namespace veltra {

// Env::Default()->AvailableMemory().
int64_t AvailablePhysicalMemory();

// Reads the figure from the system (what the POSIX Env answers). Never negative.
int64_t ReadAvailablePhysicalMemory();

// MemAvailable of a /proc/meminfo text, in bytes; -1 when absent or malformed.
int64_t ParseMemAvailable(std::string_view meminfo);
// Bytes left under one cgroup level: limit - usage (0 when usage exceeds the limit); -1 when
// the limit is "max", unreadable, or so large that it means no limit.
int64_t CgroupHeadroom(std::string_view limit_text, std::string_view usage_text);

}  // namespace veltra
