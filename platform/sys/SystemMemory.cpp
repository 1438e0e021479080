#include "platform/sys/SystemMemory.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

int64_t ReadAvailablePhysicalMemory() {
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

}  // namespace

int64_t AvailablePhysicalMemory() {
  // Every table open and every temporary result sizes its cache by this
  // figure; reading /proc/meminfo each time (an open, a read of a page of
  // text and a close) cost more than the work it sized. The figure is only a
  // budget, so one reading serves every caller for a short while.
  constexpr int64_t kRefreshNanoseconds = 250'000'000;
  static std::atomic<int64_t> cached{-1};
  static std::atomic<int64_t> read_at{0};
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  const int64_t value = cached.load(std::memory_order_acquire);
  if (value >= 0 && now - read_at.load(std::memory_order_relaxed) < kRefreshNanoseconds) return value;
  const int64_t fresh = ReadAvailablePhysicalMemory();
  read_at.store(now, std::memory_order_relaxed);
  cached.store(fresh, std::memory_order_release);
  return fresh;
}

}  // namespace platform
