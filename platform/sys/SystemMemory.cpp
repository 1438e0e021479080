#include "platform/sys/SystemMemory.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {

int64_t AvailablePhysicalMemory() {
  constexpr int64_t kCap = 2147483647;
  int64_t available = -1;
  // MemAvailable counts reclaimable cache, which is what "free" meant to the
  // original's memory status call; fall back to free pages when it is absent.
  if (FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      long long kb = 0;
      if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) {
        available = static_cast<int64_t>(kb) * 1024;
        break;
      }
    }
    std::fclose(f);
  }
  if (available < 0) {
    long pages = sysconf(_SC_AVPHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    available = (pages > 0 && page_size > 0) ? static_cast<int64_t>(pages) * page_size : 0;
  }
  return std::min(available, kCap);
}

}  // namespace platform
