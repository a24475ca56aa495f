#pragma once

// The test process's resident set, as the kernel counts it.

#include <fstream>

#include <unistd.h>

namespace tarnwick::test {
// Resident set size in KiB, from /proc/self/statm.
inline long
resident_kib()
{
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
} // namespace tarnwick::test
