// The re-entrant critical section: nesting in one thread, exclusion of the
// others until the outermost entry is left.
#include "platform/sys/CriticalSection.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

// TryEnter from another thread; leaves again when it got in.
bool OtherThreadGetsIn(TCriticalSection& cs) {
  bool entered = false;
  std::thread other([&] {
    entered = cs.TryEnter();
    if (entered) cs.Leave();
  });
  other.join();
  return entered;
}

TEST(CriticalSection, NestedEntriesHoldItUntilTheOutermostLeave) {
  TCriticalSection cs;
  cs.Enter();
  ASSERT_TRUE(cs.TryEnter());
  cs.Enter();
  EXPECT_FALSE(OtherThreadGetsIn(cs));
  cs.Leave();
  cs.Leave();
  EXPECT_FALSE(OtherThreadGetsIn(cs));
  cs.Leave();
  EXPECT_TRUE(OtherThreadGetsIn(cs));
  // Entered and left again by another thread, it is still free for this one.
  EXPECT_TRUE(cs.TryEnter());
  cs.Leave();
}

TEST(CriticalSection, UnguardLetsAnotherThreadInAndTakesItBack) {
  TCriticalSection cs;
  CriticalSectionGuard guard(cs);
  {
    CriticalSectionUnguard unguard(cs);
    EXPECT_TRUE(OtherThreadGetsIn(cs));
  }
  EXPECT_FALSE(OtherThreadGetsIn(cs));
}

TEST(CriticalSection, FullUnguardLeavesEveryEntryAndComesBackAtTheSameDepth) {
  TCriticalSection cs;
  cs.Enter();
  cs.Enter();
  cs.Enter();
  {
    CriticalSectionFullUnguard unguard(cs);
    EXPECT_TRUE(OtherThreadGetsIn(cs));
  }
  // Three entries again: two leaves still hold it.
  cs.Leave();
  cs.Leave();
  EXPECT_FALSE(OtherThreadGetsIn(cs));
  cs.Leave();
  EXPECT_TRUE(OtherThreadGetsIn(cs));
  // A thread that does not hold it leaves nothing and enters nothing.
  {
    CriticalSectionFullUnguard unguard(cs);
  }
  EXPECT_TRUE(OtherThreadGetsIn(cs));
}

// Each thread gives the processor away inside the section, so that without
// it nearly every increment would be lost; a few thousand rounds show that,
// and each hand-over costs a switch between threads, which a busy machine
// makes slow.
TEST(CriticalSection, NestedGuardsKeepThreadsApart) {
  TCriticalSection cs;
  int64_t counter = 0;  // plain: only the section protects it
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      CriticalSectionGuard outer(cs);
      CriticalSectionGuard inner(cs);
      const int64_t seen = counter;
      std::this_thread::yield();
      counter = seen + 1;
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(counter, 6000);
}

}  // namespace
}  // namespace platform
