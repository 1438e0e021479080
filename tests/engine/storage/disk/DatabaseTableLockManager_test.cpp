// Table and record locks between two holders of the database file (two
// handles, as two processes hold it): the conflict matrix, covers, waits on
// the fake clock, the commit's lock promotion, and the lock file's own lock
// given back on every failing path.
#include "engine/storage/disk/DatabaseTableLockManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "engine/storage/disk/DiskErrors.h"
#include "engine/storage/disk/RegionLockQuery.h"
#include "platform/sys/Clock.h"
#include "platform/sys/FaultyFileSystem.h"
#include "tests/engine/storage/disk/DiskFixture.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;

// Two processes' views of one table: each has its page manager, lock
// manager and lock file object; session 0 works through `a`, session 1
// through `b`.
class TableLocks : public ::testing::Test {
 protected:
  TableLocks()
      : table_(db_.AddLocksFile(500)), file_a_(db_.a()), file_b_(db_.b()), locks_a_(db_.a(), 500),
        locks_b_(db_.b(), 500) {
    file_a_.OpenLocksFile(table_);
    file_b_.OpenLocksFile(table_);
  }

  // Whether nobody holds the lock file's own lock (byte 0 of its first page).
  bool FileLockFree() { return !db_.b().IsPageByteLocked(table_, 0); }

  test::TwoHandleDatabase db_;
  int32_t table_;
  TKSTTableLocksFile file_a_, file_b_;
  TKSTDatabaseTableLockManager locks_a_, locks_b_;
};

bool Take(TKSTDatabaseTableLockManager& m, TKSTSessionID s, TKSTLockType t, TKSTTableLocksFile& f,
          bool caller_flag = false) {
  if (t == kLockRecord) return m.LockRecord(s, f, 100, 1, TKSTRecordID{7, 1});
  return m.LockTable(s, t, caller_flag, false, 100, 1, f);
}

void Give(TKSTDatabaseTableLockManager& m, TKSTSessionID s, TKSTLockType t, TKSTTableLocksFile& f) {
  if (t == kLockRecord)
    EXPECT_TRUE(m.UnlockRecord(s, f, TKSTRecordID{7, 1}));
  else
    EXPECT_TRUE(m.UnlockTable(s, t, true, false, f));
}

TEST(LockTypes, ConflictsAndCovers) {
  // Rows: held; columns: asked (the matrix is symmetric).
  const char* conflicts[kLockTypeCount] = {
      "......x", "....x.x", "...x..x", "..xxx.x", ".x.xx.x", "......x", "xxxxxxx"};
  // covers[a] lists the types a covers.
  const char* covers[kLockTypeCount] = {"x....x.", "xx...x.", "x.x..x.", "xxxx.x.", "xxx.xx.", "x....x.", "xxxxxxx"};
  for (int a = 0; a < kLockTypeCount; ++a) {
    for (int b = 0; b < kLockTypeCount; ++b) {
      SCOPED_TRACE(testing::Message() << "held " << a << " asked " << b);
      EXPECT_EQ(LockTypesConflict(a, b), conflicts[a][b] == 'x');
      EXPECT_EQ(LockTypesConflict(a, b), LockTypesConflict(b, a));
      EXPECT_EQ(LockTypeCovers(a, b), covers[a][b] == 'x');
    }
  }
}

TEST_F(TableLocks, ConflictMatrixBetweenTwoProcesses) {
  platform::FakeClock clock;
  for (TKSTLockType held = 0; held < kLockTypeCount; ++held) {
    for (TKSTLockType asked = 0; asked < kLockTypeCount; ++asked) {
      SCOPED_TRACE(testing::Message() << "held " << int(held) << " asked " << int(asked));
      ASSERT_TRUE(Take(locks_a_, 0, held, file_a_));
      const bool got = asked == kLockRecord ? locks_b_.LockRecord(1, file_b_, 100, 1, TKSTRecordID{8, 2})
                                            : Take(locks_b_, 1, asked, file_b_);
      EXPECT_EQ(got, !LockTypesConflict(held, asked));
      if (got) {
        if (asked == kLockRecord)
          EXPECT_TRUE(locks_b_.UnlockRecord(1, file_b_, TKSTRecordID{8, 2}));
        else
          Give(locks_b_, 1, asked, file_b_);
      }
      Give(locks_a_, 0, held, file_a_);
      // Once given back, the other side gets it.
      if (!got) {
        EXPECT_TRUE(asked == kLockRecord ? locks_b_.LockRecord(1, file_b_, 100, 1, TKSTRecordID{8, 2})
                                         : Take(locks_b_, 1, asked, file_b_));
        if (asked == kLockRecord)
          EXPECT_TRUE(locks_b_.UnlockRecord(1, file_b_, TKSTRecordID{8, 2}));
        else
          Give(locks_b_, 1, asked, file_b_);
      }
      ASSERT_TRUE(FileLockFree());
      ASSERT_TRUE(locks_a_.Locks(0).Empty() && locks_b_.Locks(1).Empty());
    }
  }
}

TEST_F(TableLocks, RepeatedAndCoveredRequestsCostNoFileAccess) {
  ASSERT_TRUE(Take(locks_a_, 0, kLockRead, file_a_));
  ASSERT_TRUE(Take(locks_a_, 0, kLockRead, file_a_));
  ASSERT_EQ(locks_a_.Locks(0).Entries().size(), 1u);
  EXPECT_EQ(locks_a_.Locks(0).Entries()[0].count, 2);
  // One edit lock per session and table.
  ASSERT_TRUE(Take(locks_a_, 0, kLockEdit, file_a_));
  EXPECT_FALSE(Take(locks_a_, 0, kLockEdit, file_a_));
  // A write intent covers open: no byte of its own.
  ASSERT_TRUE(locks_a_.LockTable(0, kLockWriteIntent, true, false, 100, 1, file_a_));
  ASSERT_TRUE(Take(locks_a_, 0, kLockOpen, file_a_));
  EXPECT_FALSE(locks_a_.Locks(0).Entries().back().in_file);
  EXPECT_FALSE(file_b_.IsTypeLockedByOthers(1, kLockOpen));
  locks_a_.ReleaseSessionLocks(0);
}

TEST_F(TableLocks, ReleasingExclusiveGivesCoveredLocksTheirBytes) {
  ASSERT_TRUE(Take(locks_a_, 0, kLockExclusive, file_a_));
  ASSERT_TRUE(Take(locks_a_, 0, kLockRead, file_a_));
  ASSERT_TRUE(locks_a_.LockRecord(0, file_a_, 100, 1, TKSTRecordID{42, 3}));
  for (const auto& e : locks_a_.Locks(0).Entries()) EXPECT_EQ(e.in_file, e.type == kLockExclusive);
  // Nobody else can touch the table.
  EXPECT_FALSE(Take(locks_b_, 1, kLockOpen, file_b_));

  EXPECT_TRUE(locks_a_.UnlockTable(0, kLockExclusive, true, false, file_a_));
  for (const auto& e : locks_a_.Locks(0).Entries()) EXPECT_TRUE(e.in_file);
  EXPECT_TRUE(FileLockFree());
  // The read lock and the record lock now hold in the file.
  EXPECT_FALSE(Take(locks_b_, 1, kLockWrite, file_b_));
  EXPECT_TRUE(Take(locks_b_, 1, kLockRead, file_b_));
  EXPECT_FALSE(locks_b_.LockRecord(1, file_b_, 100, 1, TKSTRecordID{42, 3}));
  EXPECT_TRUE(locks_b_.LockRecord(1, file_b_, 100, 1, TKSTRecordID{42, 4}));
  locks_a_.ReleaseSessionLocks(0);
  locks_b_.ReleaseSessionLocks(1);
}

TEST_F(TableLocks, UnlockUnderOwnExclusiveLockDoesNotWaitForItself) {
  platform::FakeClock clock;
  ASSERT_TRUE(Take(locks_a_, 0, kLockRead, file_a_));
  ASSERT_TRUE(Take(locks_a_, 0, kLockExclusive, file_a_));
  EXPECT_TRUE(locks_a_.UnlockTable(0, kLockRead, true, false, file_a_));
  EXPECT_EQ(clock.sleep_calls(), 0u);
  EXPECT_FALSE(file_b_.IsTypeLockedByOthers(1, kLockRead));
  EXPECT_FALSE(FileLockFree());  // still exclusive
  EXPECT_TRUE(locks_a_.UnlockTable(0, kLockExclusive, true, false, file_a_));
  EXPECT_TRUE(FileLockFree());
}

// While one session waits in an unlock step for the lock file's own lock
// (held here by the other process), another session of the process gets
// into the manager and takes a lock on another table: the wait does not
// keep the manager's critical section.
TEST_F(TableLocks, AnUnlockWaitingForTheFileLockLetsOtherSessionsIn) {
  struct Case {
    const char* what;
    std::function<void()> take;
    std::function<bool()> give;
  };
  const Case cases[] = {
      {"a read lock's byte", [&] { ASSERT_TRUE(Take(locks_a_, 0, kLockRead, file_a_)); },
       [&] { return locks_a_.UnlockTable(0, kLockRead, true, false, file_a_); }},
      {"a record lock's byte", [&] { ASSERT_TRUE(Take(locks_a_, 0, kLockRecord, file_a_)); },
       [&] { return locks_a_.UnlockRecord(0, file_a_, TKSTRecordID{7, 1}); }},
      {"a covered record lock moving to its own byte",
       [&] {
         ASSERT_TRUE(locks_a_.LockTable(0, kLockWriteIntent, false, false, 100, 1, file_a_));
         ASSERT_TRUE(Take(locks_a_, 0, kLockRecord, file_a_));
       },
       [&] {
         return locks_a_.UnlockTable(0, kLockWriteIntent, true, false, file_a_) &&
                locks_a_.UnlockRecord(0, file_a_, TKSTRecordID{7, 1});
       }},
  };
  const int32_t other_table = db_.AddLocksFile(500);
  TKSTTableLocksFile other_file(db_.a());
  other_file.OpenLocksFile(other_table);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.take();
    ASSERT_TRUE(file_b_.LockFile());
    platform::FakeClock clock;
    bool entered = false, other_took = false;
    clock.on_sleep = [&](uint64_t call) {
      if (call == 1) {
        std::thread other([&] {
          // Asked without blocking first, so that a kept section fails the
          // test instead of hanging it.
          entered = locks_a_.CriticalSection().TryEnter();
          if (!entered) return;
          locks_a_.CriticalSection().Leave();
          other_took = locks_a_.LockTable(2, kLockRead, false, false, 100, 1, other_file);
        });
        other.join();
      }
      if (call == 3) file_b_.UnlockFile();
    };
    EXPECT_TRUE(c.give());
    EXPECT_EQ(clock.sleep_calls(), 3u);
    EXPECT_TRUE(entered);
    EXPECT_TRUE(other_took);
    EXPECT_TRUE(locks_a_.Locks(0).Empty());
    EXPECT_FALSE(file_b_.IsTypeLockedByOthers(1, kLockRead));
    EXPECT_FALSE(file_b_.IsTypeLockedByOthers(1, kLockRecord));
    if (other_took) {
      EXPECT_TRUE(locks_a_.UnlockTable(2, kLockRead, true, false, other_file));
    }
    EXPECT_TRUE(FileLockFree());
  }
}

TEST_F(TableLocks, WriteIntentCallerFlagRelaxesAgainstEdits) {
  ASSERT_TRUE(Take(locks_b_, 1, kLockEdit, file_b_));
  EXPECT_FALSE(locks_a_.LockTable(0, kLockWriteIntent, false, false, 100, 1, file_a_));
  EXPECT_TRUE(locks_a_.LockTable(0, kLockWriteIntent, true, false, 100, 1, file_a_));
  locks_a_.ReleaseSessionLocks(0);
  locks_b_.ReleaseSessionLocks(1);
}

TEST_F(TableLocks, TableLockWaitsWithJitterAndLeavesTheCriticalSection) {
  platform::FakeClock clock;
  ASSERT_TRUE(Take(locks_b_, 1, kLockRead, file_b_));
  // The other side's read lock goes while this side sleeps for the 3rd time.
  clock.on_sleep = [&](uint64_t call) {
    if (call == 3) Give(locks_b_, 1, kLockRead, file_b_);
  };
  EXPECT_TRUE(locks_a_.LockTable(0, kLockWrite, false, false, 40, 2250, file_a_));
  EXPECT_EQ(clock.sleep_calls(), 3u);
  EXPECT_GE(clock.slept_ms(), 3u * 20);
  EXPECT_LT(clock.slept_ms(), 3u * 40);
  locks_a_.ReleaseSessionLocks(0);
}

TEST_F(TableLocks, AWaitingRequestSurvivesTheListsGrowingMeanwhile) {
  platform::FakeClock clock;
  ASSERT_TRUE(Take(locks_b_, 1, kLockRead, file_b_));
  // While session 0 sleeps between tries, another thread's session of a
  // slot beyond those counted at open gets its list, and the read lock goes.
  clock.on_sleep = [&](uint64_t call) {
    if (call != 1) return;
    EXPECT_TRUE(locks_a_.Locks(locks_a_.Slots() + 100).Empty());
    Give(locks_b_, 1, kLockRead, file_b_);
  };
  EXPECT_TRUE(locks_a_.LockTable(0, kLockWrite, false, false, 40, 2250, file_a_));
  EXPECT_EQ(locks_a_.Locks(0).Entries().size(), 1u);
  const uint32_t start = clock.now();
  ASSERT_TRUE(Take(locks_b_, 1, kLockRecord, file_b_));
  clock.on_sleep = [&](uint64_t) { (void)locks_a_.Locks(locks_a_.Slots() + 100); };
  EXPECT_FALSE(locks_a_.LockRecord(0, file_a_, 100, 3, TKSTRecordID{7, 1}));
  EXPECT_GE(clock.now() - start, 200u);
  EXPECT_EQ(locks_a_.Locks(0).Entries().size(), 1u);
  locks_a_.ReleaseSessionLocks(0);
  locks_b_.ReleaseSessionLocks(1);
}

TEST_F(TableLocks, RecordLockGivesUpAfterItsBudget) {
  platform::FakeClock clock;
  ASSERT_TRUE(locks_b_.LockRecord(1, file_b_, 100, 15, TKSTRecordID{9, 9}));
  const uint32_t start = clock.now();
  EXPECT_FALSE(locks_a_.LockRecord(0, file_a_, 100, 15, TKSTRecordID{9, 9}));
  EXPECT_GE(clock.now() - start, 1400u);
  EXPECT_LE(clock.now() - start, 1500u);
  EXPECT_TRUE(FileLockFree());
  // Another record of the same table is free.
  EXPECT_TRUE(locks_a_.LockRecord(0, file_a_, 100, 15, TKSTRecordID{9, 10}));
  // One record lock per session and table.
  EXPECT_FALSE(locks_a_.LockRecord(0, file_a_, 100, 15, TKSTRecordID{9, 11}));
  locks_a_.ReleaseSessionLocks(0);
  locks_b_.ReleaseSessionLocks(1);
}

TEST_F(TableLocks, CommitPromotesWriteIntentsAndKeepsEditsForLockedRecords) {
  platform::FakeClock clock;
  ASSERT_TRUE(locks_a_.LockTable(0, kLockWriteIntent, true, false, 100, 1, file_a_));
  ASSERT_TRUE(locks_a_.LockRecord(0, file_a_, 100, 1, TKSTRecordID{3, 3}));
  ASSERT_TRUE(Take(locks_b_, 1, kLockRead, file_b_));
  // The other side's read lock blocks the write lock for 900 tries.
  EXPECT_FALSE(locks_a_.LockModifiedTables(0));
  EXPECT_EQ(clock.sleep_calls(), 899u);
  for (const auto& e : locks_a_.Locks(0).Entries()) EXPECT_NE(e.type, kLockWrite);
  EXPECT_TRUE(FileLockFree());

  Give(locks_b_, 1, kLockRead, file_b_);
  EXPECT_TRUE(locks_a_.LockModifiedTables(0));
  EXPECT_TRUE(file_b_.IsTypeLockedByOthers(1, kLockWrite));
  EXPECT_TRUE(locks_a_.ReleaseTransactionLocks(0));
  // Left: the record lock and the edit lock that keeps the record's table.
  std::vector<TKSTLockType> left;
  for (const auto& e : locks_a_.Locks(0).Entries()) left.push_back(e.type);
  EXPECT_EQ(left, (std::vector<TKSTLockType>{kLockRecord, kLockEdit}));
  EXPECT_FALSE(file_b_.IsTypeLockedByOthers(1, kLockWrite));
  EXPECT_FALSE(file_b_.IsTypeLockedByOthers(1, kLockWriteIntent));
  EXPECT_TRUE(file_b_.IsTypeLockedByOthers(1, kLockEdit));
  EXPECT_TRUE(locks_a_.UnlockRecord(0, file_a_, TKSTRecordID{3, 3}));
  EXPECT_TRUE(locks_a_.UnlockTable(0, kLockEdit, true, false, file_a_));
  locks_a_.CheckNoLocks();
}

TEST_F(TableLocks, DisconnectDropsEveryLockOfTheSlot) {
  ASSERT_TRUE(Take(locks_a_, 0, kLockOpen, file_a_));
  ASSERT_TRUE(locks_a_.LockTable(0, kLockWriteIntent, true, false, 100, 1, file_a_));
  ASSERT_TRUE(locks_a_.LockRecord(0, file_a_, 100, 1, TKSTRecordID{1, 1}));
  EXPECT_EQ(CodeOf([&] { locks_a_.CheckNoLocks(); }), 20201);
  locks_a_.ReleaseSessionLocks(0);
  EXPECT_TRUE(locks_a_.Locks(0).Empty());
  EXPECT_TRUE(Take(locks_b_, 1, kLockExclusive, file_b_));
  Give(locks_b_, 1, kLockExclusive, file_b_);
}

TEST_F(TableLocks, FailingLockStepsReleaseTheFileLock) {
  // A second manager on the same handle knows nothing of the first one's
  // bytes: its own byte lock fails inside the locked step.
  TKSTDatabaseTableLockManager stranger(db_.a(), 500);
  ASSERT_TRUE(Take(locks_a_, 0, kLockRead, file_a_));
  EXPECT_EQ(CodeOf([&] { Take(stranger, 0, kLockRead, file_a_); }), 20203);
  EXPECT_TRUE(FileLockFree());

  ASSERT_TRUE(file_a_.LockRecordByte(0, TKSTRecordID{5, 5}));
  EXPECT_EQ(CodeOf([&] { stranger.LockRecord(0, file_a_, 100, 1, TKSTRecordID{6, 6}); }), 20205);
  EXPECT_TRUE(FileLockFree());
  ASSERT_TRUE(file_a_.UnlockRecordByte(0));

  // The byte went behind the manager's back: the unlock step fails, the
  // entry stays, the file lock does not.
  ASSERT_TRUE(file_a_.UnlockTypeByte(0, kLockRead));
  EXPECT_EQ(CodeOf([&] { locks_a_.UnlockTable(0, kLockRead, true, false, file_a_); }), 20204);
  EXPECT_TRUE(FileLockFree());
  EXPECT_EQ(locks_a_.Locks(0).Entries().size(), 1u);
  EXPECT_EQ(CodeOf([&] { locks_a_.UnlockTable(0, kLockWrite, true, false, file_a_); }), 20202);
  EXPECT_TRUE(locks_a_.UnlockTable(0, kLockWrite, true, true, file_a_));
}

TEST_F(TableLocks, ARecordLockWhoseIdCannotBeWrittenHoldsNoByte) {
  // The record byte is taken, then writing the record's id beside it fails.
  {
    platform::TFaultyFileSystem failing;
    failing.Add({.call = platform::TFileCall::kWrite, .times = platform::kEveryCall});
    platform::TScopedFileSystem install(failing);
    EXPECT_THROW(locks_a_.LockRecord(0, file_a_, 100, 1, TKSTRecordID{4, 4}), EKSTException);
  }
  EXPECT_TRUE(FileLockFree());
  EXPECT_TRUE(locks_a_.Locks(0).Empty());
  // No byte stays behind that the lists know nothing of: another process
  // sees no record lock and may lock the table exclusively.
  EXPECT_FALSE(file_b_.IsTypeLockedByOthers(1, kLockRecord));
  EXPECT_TRUE(Take(locks_b_, 1, kLockExclusive, file_b_));
  Give(locks_b_, 1, kLockExclusive, file_b_);
  EXPECT_TRUE(locks_a_.LockRecord(0, file_a_, 100, 1, TKSTRecordID{4, 4}));
  EXPECT_TRUE(locks_a_.UnlockRecord(0, file_a_, TKSTRecordID{4, 4}));
}

TEST_F(TableLocks, AnUnlockThatFailsToMoveCoveredLocksKeepsItsEntry) {
  // A statement's write intent (caller flag false) covers the record lock,
  // which takes no byte; giving the intent back first gives the record lock
  // its byte, and writing its record id fails.
  ASSERT_TRUE(locks_a_.LockTable(0, kLockWriteIntent, false, false, 100, 1, file_a_));
  ASSERT_TRUE(locks_a_.LockRecord(0, file_a_, 100, 1, TKSTRecordID{4, 4}));
  {
    platform::TFaultyFileSystem failing;
    failing.Add({.call = platform::TFileCall::kWrite, .times = platform::kEveryCall});
    platform::TScopedFileSystem install(failing);
    EXPECT_THROW(locks_a_.UnlockTable(0, kLockWriteIntent, true, false, file_a_), EKSTException);
  }
  EXPECT_TRUE(FileLockFree());
  // The intent's byte is still held, and the list still says so.
  EXPECT_FALSE(Take(locks_b_, 1, kLockWrite, file_b_));
  ASSERT_EQ(locks_a_.Locks(0).Entries().size(), 2u);
  EXPECT_TRUE(locks_a_.UnlockTable(0, kLockWriteIntent, true, false, file_a_));
  EXPECT_TRUE(locks_a_.UnlockRecord(0, file_a_, TKSTRecordID{4, 4}));
  EXPECT_TRUE(locks_a_.Locks(0).Empty());
  EXPECT_TRUE(Take(locks_b_, 1, kLockWrite, file_b_));
  Give(locks_b_, 1, kLockWrite, file_b_);
}

TEST_F(TableLocks, OneSessionInExclusiveModeTakesNoLocks) {
  test::TempDatabasePath path;
  test::CreateTestDatabase(path.str());
  TKSTDiskPageManager pm;
  bool multi_user = true, needs_repair = false, read_only = false;
  pm.OpenDatabaseFile(path.str(), {}, multi_user, true, needs_repair, read_only);
  TKSTDatabaseTableLockManager locks(pm, 500);
  TKSTTableLocksFile closed(pm);
  EXPECT_TRUE(locks.LockTable(0, kLockExclusive, false, false, 100, 1, closed));
  EXPECT_TRUE(locks.LockRecord(0, closed, 100, 1, TKSTRecordID{}));
  EXPECT_TRUE(locks.Locks(0).Empty());
}

TEST_F(TableLocks, TooFewSlotsInTheLockFile) {
  // Made for 10 slots, the one-page file reopens with (4056 - 10) / 12.
  const int32_t small = db_.AddLocksFile(10);
  TKSTTableLocksFile file(db_.a());
  file.OpenLocksFile(small);
  EXPECT_EQ(file.Slots(), 337);
  ASSERT_TRUE(file.LockTypeByte(5, kLockEdit));
  TKSTTableLocksFile other(db_.b());
  other.OpenLocksFile(small);
  EXPECT_TRUE(other.File().IsByteLocked(2 * 337 + 5));
  EXPECT_FALSE(other.File().IsByteLocked(2 * 10 + 5));
  ASSERT_TRUE(file.UnlockTypeByte(5, kLockEdit));
  // Record ids of the upper slots lie beyond the stored 120 bytes.
  ASSERT_TRUE(file.LockRecordByte(336, TKSTRecordID{77, 1}));
  EXPECT_TRUE(other.IsRecordLockedByOthers(0, TKSTRecordID{77, 1}));
  ASSERT_TRUE(file.UnlockRecordByte(336));

  TKSTDatabaseTableLockManager locks(db_.a(), 500);
  EXPECT_EQ(CodeOf([&] { locks.LockTable(400, kLockRead, false, false, 100, 1, file); }), 20200);
  EXPECT_TRUE(!db_.b().IsPageByteLocked(small, 0));
}

TEST_F(TableLocks, RangeQueryAnswersAsTrialLocks) {
  // Bytes held by the other handle and by this handle (another session of
  // this process), then every range over and around them.
  ASSERT_TRUE(file_b_.LockTypeByte(7, kLockRead));
  ASSERT_TRUE(file_a_.LockTypeByte(3, kLockRead));
  ASSERT_TRUE(file_b_.LockTypeByte(499, kLockWrite));  // in the second page
  TKSTDatabaseFile& f = db_.a().File();
  for (int32_t first : {0, 400, 500, 503, 504, 507, 508, 2000, 2499, 4040, 4046}) {
    for (int32_t count : {1, 3, 4, 8, 100}) {
      if (first + count > 6000) continue;
      const auto at = file_a_.File().Seek(first);
      const int32_t in_page = std::min(count, db_.a().PageSize() - at.offset);
      const int64_t position = db_.a().PageOffset(at.page_no) + at.offset;
      SCOPED_TRACE(testing::Message() << first << "+" << in_page);
      EXPECT_EQ(QueryRegionLocked(f, position, in_page), f.IsRegionLocked(in_page, position));
    }
  }
  EXPECT_TRUE(file_a_.IsTypeLockedByOthers(3, kLockRead));
  EXPECT_TRUE(file_a_.IsTypeLockedByOthers(7, kLockRead));
  EXPECT_TRUE(file_b_.IsTypeLockedByOthers(1, kLockWrite));
  EXPECT_FALSE(file_b_.IsTypeLockedByOthers(499, kLockWrite));
}

// CanLock asks about the bytes of neighbouring types at once, less the
// asking session's own: its answer must be the one the types give asked
// one by one, whoever holds which bytes (the other process, another session
// of this process, the asking session itself), for sessions at either end
// of the slots and in the middle, in a file of one page and of two.
TEST_F(TableLocks, ConflictCheckOverNeighbouringTypesAnswersAsTypeByType) {
  const int32_t small = db_.AddLocksFile(10);  // one page, 337 slots
  for (int32_t table : {table_, small}) {
    TKSTTableLocksFile a(db_.a()), b(db_.b());
    a.OpenLocksFile(table);
    b.OpenLocksFile(table);
    const int32_t n = a.Slots();
    for (TKSTSessionID s : {0, 7, n - 1}) {
      const TKSTSessionID other = s == 0 ? 1 : 0;
      struct Held {
        TKSTTableLocksFile* file;
        TKSTSessionID session;
        TKSTLockType type;
      };
      const std::vector<std::vector<Held>> layouts = {
          {},
          {{&a, s, kLockRead}, {&a, s, kLockWriteIntent}, {&a, s, kLockWrite}},  // only the asker's own
          {{&b, other, kLockRead}},
          {{&b, n - 1 == s ? 2 : n - 1, kLockWrite}},
          {{&a, other, kLockEdit}, {&a, s, kLockWrite}},  // another session of this process
          {{&b, other, kLockWriteIntent}, {&a, s, kLockEdit}},
          {{&a, s, kLockOpen}, {&b, other, kLockOpen}},
      };
      for (size_t l = 0; l < layouts.size(); ++l) {
        for (const Held& h : layouts[l]) ASSERT_TRUE(h.file->LockTypeByte(h.session, h.type));
        for (TKSTLockType t = 0; t < kLockExclusive; ++t) {
          for (bool relaxed : {false, true}) {
            bool expected = true;
            for (TKSTLockType i = 0; i < kLockExclusive; ++i)
              if (LockTypesConflict(t, i) && !(relaxed && t == kLockWriteIntent && i == kLockEdit) &&
                  a.IsTypeLockedByOthers(s, i))
                expected = false;
            SCOPED_TRACE(testing::Message() << "table " << table << " session " << s << " layout " << l << " type "
                                            << int(t) << " relaxed " << relaxed);
            EXPECT_EQ(a.CanLock(s, t, relaxed), expected);
          }
        }
        for (const Held& h : layouts[l]) ASSERT_TRUE(h.file->UnlockTypeByte(h.session, h.type));
      }
    }
  }
}

TEST_F(TableLocks, DamagedLockFileChainIsRefused) {
  // A 500-slot file takes two pages: its first page's link points at
  // itself, or beyond the file.
  const int64_t link = db_.a().PageOffset(table_) + 10;
  for (int32_t next : {table_, 1 << 20}) {
    uint8_t bytes[4];
    platform::EncodeInt32(bytes, next);
    test::PatchFile(db_.path(), link, bytes, 4);
    TKSTTableLocksFile file(db_.b());
    SCOPED_TRACE(next);
    EXPECT_EQ(CodeOf([&] { file.OpenLocksFile(table_); }), 20161);
  }
  // A size that needs more pages than the file has.
  uint8_t size[4];
  platform::EncodeInt32(size, 1 << 30);
  test::PatchFile(db_.path(), db_.a().PageOffset(table_) + 41, size, 4);
  TKSTTableLocksFile file(db_.b());
  EXPECT_EQ(CodeOf([&] { file.OpenLocksFile(table_); }), 20163);
  EXPECT_EQ(CodeOf([&] { file.OpenLocksFile(1 << 20); }), 20161);
}

}  // namespace
}  // namespace kst
