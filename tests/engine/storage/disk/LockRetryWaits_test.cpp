// The waits of a lock loop that tries once per pass.
#include "engine/storage/disk/LockRetryWaits.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/sys/Clock.h"

namespace kst {
namespace {

std::vector<uint32_t> Waits(int32_t passes, uint32_t wait_ms) {
  platform::FakeClock clock;
  std::vector<uint32_t> waits;
  uint32_t before = clock.now();
  TKSTLockRetryWaits retry(passes, wait_ms);
  while (retry.Next()) {
    waits.push_back(clock.now() - before);
    before = clock.now();
    if (waits.size() > 10000) break;  // a loop that never ends
  }
  return waits;
}

TEST(LockRetryWaits, ShortWaitsFirstThenEveryPassAtTheFullWait) {
  EXPECT_EQ(Waits(3, 5), (std::vector<uint32_t>{1, 2, 3, 4, 5, 5, 5}));
  EXPECT_EQ(Waits(2, 1), (std::vector<uint32_t>{1, 1}));
  EXPECT_TRUE(Waits(0, 40).empty());
  // The loop of a post: never less patient than 2250 waits of 40 ms.
  const std::vector<uint32_t> post = Waits(2250, 40);
  uint64_t total = 0;
  int32_t full = 0;
  for (uint32_t w : post) {
    total += w;
    full += w == 40;
  }
  EXPECT_EQ(full, 2250);
  EXPECT_GE(total, 2250u * 40);
  EXPECT_EQ(post.front(), 1u);
}

}  // namespace
}  // namespace kst
