// What the benchmarks measure of their own process: CPU time (user and system, unaffected by
// other processes on a loaded machine as wall time would be) and resident memory.
#pragma once

#include <sys/resource.h>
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

}  // namespace veltra::bench
