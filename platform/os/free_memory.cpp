/*
 * Computes how much physical memory this process may still use. It starts from MemAvailable in
 * /proc/meminfo, or from a sysconf page count when that is missing, and lowers it to the smallest
 * headroom found under any memory cgroup the process belongs to. Each line of /proc/self/cgroup
 * picks the v2 or v1 file names, and HeadroomUpTo walks from that group's directory up to the
 * hierarchy root, taking the minimum of limit minus usage over the levels.
 */
#include "platform/os/free_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/os/env.h"

namespace veltra {
namespace {

// Returns an empty string when the file cannot be opened, retries reads interrupted by a signal,
// and stops once more than 1 MiB has been read, so a larger file is cut short.
std::string ReadSmallFile(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > (1 << 20)) break;
  }
  ::close(fd);
  return out;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// First unsigned decimal number in `s` (leading blanks skipped); -1 when none or too big.
int64_t ParseNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  int64_t v = 0;
  bool any = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    any = true;
    // Stops before v * 10 + 9 could pass INT64_MAX; the bound is slightly conservative, so some
    // numbers just under the maximum also give -1.
    if (v > (INT64_MAX - 9) / 10) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return any ? v : -1;
}

// Smallest headroom over the cgroup directory `dir` and its parents up to `root`.
int64_t HeadroomUpTo(const std::string& root, std::string dir, const char* limit_file,
                     const char* usage_file) {
  int64_t best = -1;
  for (;;) {
    // Missing levels are skipped, and levels whose limit is unlimited or unreadable give -1 and do
    // not count.
    if (IsDirectory(dir)) {
      int64_t h = CgroupHeadroom(ReadSmallFile(dir + "/" + limit_file),
                                 ReadSmallFile(dir + "/" + usage_file));
      if (h >= 0 && (best < 0 || h < best)) best = h;
    }
    // Walks up by dropping the last path component and stops after checking root itself: from
    // /sys/fs/cgroup/a/b it checks a/b, then a, then /sys/fs/cgroup.
    if (dir.size() <= root.size()) break;
    dir.erase(dir.rfind('/'));
  }
  return best;
}

}  // namespace

int64_t ParseMemAvailable(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemAvailable:";
  size_t pos = meminfo.find(kKey);
  if (pos == std::string_view::npos) return -1;
  // Only 32 characters after the key are parsed, enough for the blanks and the number; the kB
  // figure is then turned into bytes, with an overflow guard.
  int64_t kb = ParseNumber(meminfo.substr(pos + kKey.size(), 32));
  if (kb < 0 || kb > INT64_MAX / 1024) return -1;
  return kb * 1024;
}

int64_t CgroupHeadroom(std::string_view limit_text, std::string_view usage_text) {
  int64_t limit = ParseNumber(limit_text);
  // cgroup v1 writes "no limit" as a number near 2^63.
  if (limit <= 0 || limit >= (int64_t{1} << 60)) return -1;
  int64_t used = ParseNumber(usage_text);
  if (used < 0) return -1;
  // Usage above the limit gives 0 rather than a negative headroom.
  return used < limit ? limit - used : 0;
}

int64_t ReadAvailablePhysicalMemory() {
  int64_t avail = ParseMemAvailable(ReadSmallFile("/proc/meminfo"));
  if (avail < 0) {
    // Fallback when MemAvailable is missing; if sysconf fails too, the start figure is 0 and no
    // cgroup can raise it.
    long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    avail = pages > 0 && size > 0 ? int64_t{pages} * size : 0;
  }
  // /proc/self/cgroup lines: "id:controllers:path"; "0::path" is cgroup v2.
  std::string groups = ReadSmallFile("/proc/self/cgroup");
  size_t start = 0;
  while (start < groups.size()) {
    size_t end = groups.find('\n', start);
    if (end == std::string::npos) end = groups.size();
    std::string_view line(groups.data() + start, end - start);
    start = end + 1;
    size_t c1 = line.find(':'), c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
    // Lines without two colons are skipped.
    if (c2 == std::string_view::npos) continue;
    std::string_view controllers = line.substr(c1 + 1, c2 - c1 - 1);
    std::string path(line.substr(c2 + 1));
    // A root path is cleared so the directory is /sys/fs/cgroup itself rather than one ending in a
    // slash.
    if (path == "/") path.clear();
    int64_t h = -1;
    if (controllers.empty()) {
      h = HeadroomUpTo("/sys/fs/cgroup", "/sys/fs/cgroup" + path, "memory.max", "memory.current");
    } else if (("," + std::string(controllers) + ",").find(",memory,") != std::string::npos) {
      h = HeadroomUpTo("/sys/fs/cgroup/memory", "/sys/fs/cgroup/memory" + path,
                       "memory.limit_in_bytes", "memory.usage_in_bytes");
    }
    // A cgroup can only lower the figure, never raise it.
    if (h >= 0 && h < avail) avail = h;
  }
  return avail;
}

int64_t AvailablePhysicalMemory() { return Env::Default()->AvailableMemory(); }

}  // namespace veltra
