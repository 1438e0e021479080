#include "platform/sys/SystemMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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

namespace {

size_t PageRound(size_t bytes) {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// Runs this large are placed on a 2 MB boundary and ask for huge pages. On
// a virtual machine the first touch of a page costs tens of microseconds,
// about what copying the page a hundred times takes; a 2 MB page is one such
// fault instead of 512. The system may decline; the run is then made of
// small pages as usual.
constexpr size_t kHugeRun = size_t{2} << 20;

void* MapRun(size_t length) {
  void* run = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return run == MAP_FAILED ? nullptr : run;
}

}  // namespace

void* TakePages(size_t bytes) {
  if (bytes == 0) return nullptr;
  const size_t length = PageRound(bytes);
  if (length < kHugeRun) return MapRun(length);
  // Over-reserve by one huge page and give back what lies outside the
  // aligned run.
  auto* area = static_cast<uint8_t*>(MapRun(length + kHugeRun));
  if (area == nullptr) return nullptr;
  const auto address = reinterpret_cast<uintptr_t>(area);
  auto* run = area + ((kHugeRun - address % kHugeRun) % kHugeRun);
  if (run > area) ::munmap(area, static_cast<size_t>(run - area));
  const size_t tail = static_cast<size_t>((area + length + kHugeRun) - (run + length));
  if (tail > 0) ::munmap(run + length, tail);
  ::madvise(run, length, MADV_HUGEPAGE);
  return run;
}

void* ResizePages(void* run, size_t old_bytes, size_t new_bytes) {
  if (run == nullptr || new_bytes == 0) return nullptr;
  const size_t old_length = PageRound(old_bytes);
  const size_t new_length = PageRound(new_bytes);
  // In place when the pages behind are free (always, to shrink).
  if (::mremap(run, old_length, new_length, 0) != MAP_FAILED) {
    if (new_length >= kHugeRun) ::madvise(run, new_length, MADV_HUGEPAGE);
    return run;
  }
  // Otherwise the pages move, tables and all, to the start of a new run
  // placed as TakePages places one, which keeps huge pages huge.
  void* moved = TakePages(new_bytes);
  if (moved == nullptr) return nullptr;
  if (::mremap(run, old_length, old_length, MREMAP_MAYMOVE | MREMAP_FIXED, moved) == MAP_FAILED) {
    ::munmap(moved, new_length);
    return nullptr;
  }
  return moved;
}

void GivePagesBack(void* run, size_t bytes) noexcept {
  if (run != nullptr && bytes > 0) ::munmap(run, PageRound(bytes));
}

}  // namespace platform
