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

}  // namespace
}  // namespace kst
