// The bounded retries every byte-range lock of the file is taken with.
#include "engine/storage/file/HeaderLock.h"

#include <gtest/gtest.h>

#include "platform/sys/Clock.h"

namespace kst {
namespace {

// A lock that is free from its n-th request on.
struct FreeFrom {
  int32_t n;
  int32_t calls = 0;
  bool operator()() { return ++calls >= n; }
};

TEST(RetryLock, ABrieflyHeldLockIsTakenBeforeTheFirstWait) {
  const int32_t first_try = 1 + kLockYields + kLockPauses;  // the requests of the first try
  struct Case {
    int32_t free_from;
    bool taken;
    uint64_t waits;
    int32_t calls;
  };
  const Case cases[] = {
      {1, true, 0, 1},
      {kLockYields + 1, true, 0, kLockYields + 1},            // free again within the yields
      {first_try, true, 0, first_try},                        // within the pauses
      {first_try + 1, true, 1, first_try + 1},                // then one request per wait
      {first_try + 10, false, 9, first_try + 9},              // tries spent: 10 tries, 9 waits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free_from);
    platform::FakeClock clock;
    FreeFrom lock{c.free_from};
    EXPECT_EQ(RetryLock(10, 20, [&] { return lock(); }), c.taken);
    EXPECT_EQ(clock.sleep_calls(), c.waits);
    EXPECT_EQ(clock.slept_ms(), c.waits * 20);
    EXPECT_EQ(lock.calls, c.calls);
  }
}

}  // namespace
}  // namespace kst
