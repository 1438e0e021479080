// The per-session table stamps that let cached pages be trusted.
#include "engine/storage/file/DiskTablePagesCacheManager.h"

#include <gtest/gtest.h>

namespace kst {
namespace {

TEST(DiskTablePagesCacheManager, StampLivesWhileALockIsHeld) {
  TKSTDiskTablePagesCacheManager m;
  EXPECT_FALSE(m.GetCurrentStamp(0).trusted);  // empty stack
  m.PushCurrentTable(0, 7);
  EXPECT_FALSE(m.GetCurrentStamp(0).trusted);  // no lock, no stamp
  m.AddReadLock(0, 7);
  EXPECT_FALSE(m.GetCurrentStamp(0).trusted);  // a lock, no stamp yet
  m.SetStamp(0, 7, 41);
  m.SetStamp(0, 7, 99);  // the first stamp under the locks stays
  auto s = m.GetCurrentStamp(0);
  EXPECT_TRUE(s.trusted);
  EXPECT_EQ(s.table, 7);
  EXPECT_EQ(s.stamp, 41);

  m.AddWriteLock(0, 7);
  m.RemoveReadLock(0, 7);
  EXPECT_TRUE(m.IsStampKnown(0, 7));
  m.RemoveWriteLock(0, 7);
  EXPECT_FALSE(m.IsStampKnown(0, 7));
  m.RemoveWriteLock(0, 7);  // never below zero: one lock is enough to count again
  m.AddWriteLock(0, 7);
  m.SetStamp(0, 7, 5);
  EXPECT_EQ(m.GetCurrentStamp(0).stamp, 5);
  EXPECT_TRUE(m.GetCurrentStamp(0).trusted);
}

TEST(DiskTablePagesCacheManager, SessionsAndTablesAreKeptApart) {
  TKSTDiskTablePagesCacheManager m;
  m.AddReadLock(-2, 1);
  m.SetStamp(-2, 1, 10);
  m.PushCurrentTable(-2, 1);
  m.AddReadLock(3, 2);
  m.SetStamp(3, 2, 20);
  m.PushCurrentTable(3, 2);
  m.PushCurrentTable(3, 1);  // session 3 holds no lock on table 1
  EXPECT_TRUE(m.GetCurrentStamp(-2).trusted);
  EXPECT_FALSE(m.GetCurrentStamp(3).trusted);
  m.PopCurrentTable(3, 1);
  EXPECT_EQ(m.GetCurrentStamp(3).stamp, 20);
  m.PopCurrentTable(3, 9);  // not on the stack: nothing changes
  EXPECT_EQ(m.GetCurrentStamp(3).table, 2);
}

// A session's own change under a write lock keeps its pages' stamp for the
// next lock period, as long as the counter read then is the one it wrote
// and the change was not rolled back (then another process's next commit
// may write that counter).
TEST(DiskTablePagesCacheManager, OwnChangesKeepTheStampUntilAnotherChangeIsSeen) {
  struct Case {
    const char* what;
    bool write_lock;     // the change is made under a write lock (else a read lock)
    bool rolled_back;    // the change never reached the file
    int32_t read_next;   // the counter the next lock period reads
    int32_t expected;    // the stamp it then holds
  };
  const Case cases[] = {
      {"nobody else changed the table", true, false, 42, 41},
      {"another change followed", true, false, 43, 43},
      {"a change not covered by a write lock", false, false, 42, 42},
      {"the change was rolled back and another took its counter", true, true, 42, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKSTDiskTablePagesCacheManager m;
    m.PushCurrentTable(0, 7);
    if (c.write_lock)
      m.AddWriteLock(0, 7);
    else
      m.AddReadLock(0, 7);
    m.SetStamp(0, 7, 41);
    m.NoteOwnChange(0, 7, 42);
    if (c.rolled_back) m.ForgetOwnChange(0, 7);
    EXPECT_EQ(m.GetCurrentStamp(0).stamp, 41);  // unchanged while the lock lasts
    if (c.write_lock)
      m.RemoveWriteLock(0, 7);
    else
      m.RemoveReadLock(0, 7);
    EXPECT_FALSE(m.IsStampKnown(0, 7));
    m.AddWriteLock(0, 7);
    m.SetStamp(0, 7, c.read_next);
    EXPECT_EQ(m.GetCurrentStamp(0).stamp, c.expected);
    EXPECT_TRUE(m.GetCurrentStamp(0).trusted);
  }
}

TEST(DiskTablePagesCacheManager, AChangeSeenOnceEndsTheOwnChain) {
  TKSTDiskTablePagesCacheManager m;
  m.AddWriteLock(0, 7);
  m.SetStamp(0, 7, 41);
  m.NoteOwnChange(0, 7, 42);
  m.RemoveWriteLock(0, 7);
  // Another process's change: a new stamp, and the note is gone, so that
  // the counter coming back to 42 later proves nothing.
  m.AddReadLock(0, 7);
  m.SetStamp(0, 7, 50);
  m.RemoveReadLock(0, 7);
  m.AddReadLock(0, 7);
  m.SetStamp(0, 7, 42);
  EXPECT_EQ(m.GetCurrentStamp(0).stamp, -1);  // not on the stack
  m.PushCurrentTable(0, 7);
  EXPECT_EQ(m.GetCurrentStamp(0).stamp, 42);
  // The notes of one session and table leave the others alone.
  m.AddWriteLock(1, 7);
  m.SetStamp(1, 7, 60);
  m.NoteOwnChange(1, 7, 61);
  m.AddWriteLock(0, 8);
  m.SetStamp(0, 8, 61);
  m.PushCurrentTable(0, 8);
  EXPECT_EQ(m.GetCurrentStamp(0).stamp, 61);
}

}  // namespace
}  // namespace kst
