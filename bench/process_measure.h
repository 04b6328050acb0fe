// What the benchmarks measure of their own process: CPU time (user and system, unaffected by
// other processes on a loaded machine as wall time would be) and resident memory.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace veltra::bench {

// CPU seconds this process has used so far.
inline double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The largest resident size of this process so far, in KB.
inline int64_t PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The resident size of this process now, in KB (-1 when /proc does not say).
inline int64_t CurrentRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  return -1;
}

// What wait4 reports of one finished child process alone: its CPU time (user + system), its
// peak resident size and its exit status (128 + the signal when a signal ended it).
struct ChildUsage {
  double cpu_ms = 0;
  double peak_mb = 0;
  int status = -1;
};

inline ChildUsage WaitForChild(pid_t pid) {
  int status = 0;
  rusage ru{};
  ChildUsage u;
  if (::wait4(pid, &status, 0, &ru) != pid) return u;
  u.cpu_ms = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
             static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  u.peak_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  u.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return u;
}

}  // namespace veltra::bench
