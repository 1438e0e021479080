// `TKSTDatabaseTableLockManager`: the table and record locks of one open
// database file in multi-user mode.
//
// Seven lock types (TKSTLockType, TableLocksFile.h) and their conflicts:
//
//   held \ asked   0  1  2  3  4  5  6
//   0 open                         x
//   1 read                   x     x
//   2 edit                x        x
//   3 write intent     x  x  x     x
//   4 write         x     x  x     x
//   5 record                       x
//   6 exclusive     x  x  x  x  x  x  x
//
// A type a covers b when a conflicts with at least every type b conflicts
// with; a session that holds a on a table gets b there without touching the
// file (an entry "not in file"). When the covering lock goes, the covered
// entries first take their own bytes, so the table stays protected.
//
// Each connection slot has a list of lock entries {type, table key (the
// start page of the table's lock file), count, in file, caller flag}; a
// repeated request only counts. Between processes the bytes of the table's
// lock file carry the locks, and every check-and-lock or unlock step runs
// under the lock file's own lock, which is released on every path (also
// when the step raises). A session that holds the table exclusively already
// holds that lock, so its own steps on that table do not ask for it again.
//
// Waits: a table lock tries `tries` times, sleeping b/2 + Random(b/2) ms
// after each failed try; a record lock tries until its tries are spent or
// w x tries ms have passed on the tick clock; the unlock steps wait for the
// file's own lock 4500 x 20 ms. In the first try of each of these waits a
// refused file lock is asked again at once a few times (TryLockAtOnce,
// HeaderLock.h): another process holds it only for the microseconds of one
// step. Sleeps go through platform/sys/Clock.h
// and leave the manager's critical section unless the caller holds it (the
// commit's promotion and transaction-end locks hold it); the unlock steps
// always leave it, so one session waiting to give a lock back never holds
// up the other sessions of the process.
//
// In single-user and exclusive mode every request succeeds at once and
// nothing is recorded. Lock order: the database lock, this manager's
// critical section, a lock file's own lock, the type and record bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "engine/core/RecordID.h"
#include "engine/storage/disk/TableLocksFile.h"
#include "engine/storage/pager/SessionID.h"
#include "platform/sys/CriticalSection.h"

namespace kst {

class TKSTDiskPageManager;

struct TKSTTableLockEntry {
  TKSTLockType type = kLockOpen;
  int32_t table = -1;  // start page of the table's lock file
  int32_t count = 1;
  bool in_file = false;
  bool caller_flag = false;
  TKSTRecordID record;  // the locked record, for type 5
};

// One connection slot's locks.
class TKSTTableLockList {
 public:
  const std::vector<TKSTTableLockEntry>& Entries() const { return entries_; }
  bool Empty() const { return entries_.empty(); }
  // 20201 while entries remain.
  void CheckEmpty() const;

 private:
  friend class TKSTDatabaseTableLockManager;
  TKSTTableLockEntry* Find(TKSTLockType type, int32_t table);
  std::vector<TKSTTableLockEntry> entries_;
};

class TKSTDatabaseTableLockManager {
 public:
  // Unlock steps wait this long for a lock file's own lock.
  static constexpr int32_t kFileLockTries = 4500;
  static constexpr uint32_t kFileLockWaitMs = 20;
  // Commit and transaction-end locks.
  static constexpr int32_t kCommitTries = 900;
  static constexpr int32_t kCommitWaitBase = 100;

  TKSTDatabaseTableLockManager(TKSTDiskPageManager& pages, int32_t slots);
  // Frees the lists quietly; CheckNoLocks first where remaining entries are
  // a fault.
  ~TKSTDatabaseTableLockManager() = default;
  TKSTDatabaseTableLockManager(const TKSTDatabaseTableLockManager&) = delete;
  TKSTDatabaseTableLockManager& operator=(const TKSTDatabaseTableLockManager&) = delete;

  // Type t for session s on the table of `file`; false when it could not be
  // had within the tries (and for a second edit lock of one session). The
  // caller flag f relaxes a write intent against other sessions' edits.
  bool LockTable(TKSTSessionID s, TKSTLockType t, bool f, bool cs_held, int32_t wait_base, int32_t tries,
                 TKSTTableLocksFile& file);
  // One count of t (all with remove_all). 20202 when s does not hold t and
  // tolerate_missing is not set; false, with the entry kept, when the byte
  // could not be given back. The caller must not hold the critical section:
  // the wait for the lock file's own lock leaves it.
  bool UnlockTable(TKSTSessionID s, TKSTLockType t, bool remove_all, bool tolerate_missing,
                   TKSTTableLocksFile& file);
  // The record lock of s on the table (one per session and table).
  bool LockRecord(TKSTSessionID s, TKSTTableLocksFile& file, int32_t wait_ms, int32_t tries,
                  const TKSTRecordID& record);
  bool UnlockRecord(TKSTSessionID s, TKSTTableLocksFile& file, const TKSTRecordID& record);
  // Commit: every write-intent table of s gets the write lock; on failure
  // the write locks are given back (20234 when one stays) and false.
  bool LockModifiedTables(TKSTSessionID s);
  // After commit and rollback: tables with a record still locked keep an
  // edit lock; every write-intent and write lock of s goes.
  bool ReleaseTransactionLocks(TKSTSessionID s);
  // A session that disconnects gives back every lock it still holds, so the
  // next session given its slot starts with none.
  void ReleaseSessionLocks(TKSTSessionID s);

  // 20201 when any slot still holds locks.
  void CheckNoLocks() const;
  const TKSTTableLockList& Locks(TKSTSessionID s);
  int32_t Slots() const { return static_cast<int32_t>(lists_.size()); }
  platform::TCriticalSection& CriticalSection() { return cs_; }

 private:
  bool LocksSkipped() const;
  TKSTTableLockList& ListOf(TKSTSessionID s);
  void Wait(uint32_t ms, bool cs_held);
  static bool TakeFileLockOnce(TKSTTableLocksFile& file, bool first_try);
  bool TakeFileLock(TKSTTableLocksFile& file, bool cs_held);
  static bool HoldsFileLock(TKSTTableLockList& list, int32_t table);
  bool GiveCoveredTheirBytes(TKSTSessionID s, TKSTTableLockList& list, TKSTLockType t, int32_t table,
                             bool file_lock_held, TKSTTableLocksFile& file);

  TKSTDiskPageManager& pages_;
  // A deque: a request keeps its list while it sleeps outside the critical
  // section, and growing the lists (ListOf) must not move it.
  std::deque<TKSTTableLockList> lists_;
  platform::TCriticalSection cs_;
};

}  // namespace kst
