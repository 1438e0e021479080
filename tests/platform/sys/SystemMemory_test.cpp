#include "platform/sys/SystemMemory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace platform {
namespace {

// Runs of pages keep their bytes across every resize, in place or moved, and
// pages beyond the old length read as zero; sizes that are no page multiple
// included (the rest of a kept page keeps whatever it held).
TEST(Pages, ResizeKeepsBytesAndAddsZeros) {
  const size_t sizes[] = {100, 5000, size_t{3} << 20, (size_t{7} << 20) + 13, 70000, size_t{16} << 20};
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  size_t size = 4096;
  auto* run = static_cast<uint8_t*>(TakePages(size));
  ASSERT_NE(run, nullptr);
  std::memset(run, 0xA5, size);
  for (const size_t next : sizes) {
    SCOPED_TRACE(next);
    // Something else mapped right behind the run makes the next growth move.
    void* neighbour = TakePages(4096);
    run = static_cast<uint8_t*>(ResizePages(run, size, next));
    ASSERT_NE(run, nullptr);
    GivePagesBack(neighbour, 4096);
    const size_t kept = std::min(size, next);
    const size_t fresh = std::min(next, (size + page - 1) / page * page);
    size_t wrong = 0;
    for (size_t i = 0; i < kept; ++i) wrong += run[i] != 0xA5;
    for (size_t i = fresh; i < next; ++i) wrong += run[i] != 0;
    EXPECT_EQ(wrong, 0u);
    std::memset(run, 0xA5, next);
    size = next;
  }
  GivePagesBack(run, size);
  EXPECT_EQ(TakePages(0), nullptr);
}

}  // namespace
}  // namespace platform
