#include "platform/os/free_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace veltra {
namespace {

std::string ReadSmallFile(const char* path) {
  std::string out;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > (1 << 20)) break;
  }
  ::close(fd);
  return out;
}

int64_t ParseInt(const std::string& s) {
  int64_t v = 0;
  bool any = false;
  for (char c : s) {
    if (c < '0' || c > '9') {
      if (any) break;
      continue;
    }
    any = true;
    if (v > (INT64_MAX - 9) / 10) return -1;
    v = v * 10 + (c - '0');
  }
  return any ? v : -1;
}

}  // namespace

int64_t AvailablePhysicalMemory() {
  int64_t avail = -1;
  std::string info = ReadSmallFile("/proc/meminfo");
  if (auto pos = info.find("MemAvailable:"); pos != std::string::npos) {
    int64_t kb = ParseInt(info.substr(pos + 13, 32));
    if (kb >= 0) avail = kb * 1024;
  }
  if (avail < 0) avail = static_cast<int64_t>(sysconf(_SC_AVPHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  // cgroup v2: what is left below memory.max.
  std::string max = ReadSmallFile("/sys/fs/cgroup/memory.max");
  if (!max.empty() && max.rfind("max", 0) != 0) {
    int64_t limit = ParseInt(max);
    int64_t used = ParseInt(ReadSmallFile("/sys/fs/cgroup/memory.current"));
    if (limit > 0) {
      int64_t left = used >= 0 && used < limit ? limit - used : 0;
      if (left < avail) avail = left;
    }
  }
  return avail < 0 ? 0 : avail;
}

}  // namespace veltra
