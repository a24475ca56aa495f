#pragma once

// The test process's resident set, as the kernel counts it.

#include <fstream>
#include <string>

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

// Starts the peak of the resident set afresh from what is resident now; false where the kernel
// does not allow it.
inline bool
reset_peak_resident()
{
  std::ofstream clear_refs("/proc/self/clear_refs");
  clear_refs << "5";
  clear_refs.flush();
  return static_cast<bool>(clear_refs);
}

// The peak of the resident set in KiB since the process started or since reset_peak_resident
// ("VmHWM" of /proc/self/status), 0 when it cannot be read.
inline long
peak_resident_kib()
{
  std::ifstream status("/proc/self/status");
  std::string name;
  while (status >> name) {
    if (name == "VmHWM:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}
} // namespace tarnwick::test
