#include "engine/storage/disk/DatabaseTableLockManager.h"

#include <utility>

#include "engine/storage/disk/DiskErrors.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/file/HeaderLock.h"
#include "platform/rtl/Random.h"
#include "platform/sys/Clock.h"

namespace kst {

namespace {

// Holds a lock file's own lock from a successful LockFile to scope exit,
// unless kept (an exclusive lock is that very lock) or already held by the
// caller's session.
class FileLockHold {
 public:
  FileLockHold(TKSTTableLocksFile& file, bool already_held) : file_(file), release_(!already_held) {}
  ~FileLockHold() {
    if (release_) file_.UnlockFile();
  }
  FileLockHold(const FileLockHold&) = delete;
  FileLockHold& operator=(const FileLockHold&) = delete;
  void Keep() { release_ = false; }

 private:
  TKSTTableLocksFile& file_;
  bool release_;
};

}  // namespace

// A lock file's own lock is held by another process only for the system
// calls of one step, so the first try of a wait asks for it the way
// TryLockAtOnce does (HeaderLock.h): a sleep of tens of milliseconds for a
// lock free again within microseconds would leave the table idle meanwhile
// (in an unlock step, with this session's lock held). Later tries of the
// same wait ask once, as RetryLock's do.
bool TKSTDatabaseTableLockManager::TakeFileLockOnce(TKSTTableLocksFile& file, bool first_try) {
  return first_try ? TryLockAtOnce([&] { return file.LockFile(); }) : file.LockFile();
}

// The unlock steps' wait for a lock file's own lock: kFileLockTries tries
// kFileLockWaitMs apart, sleeping outside the critical section unless the
// caller holds it, so that the other sessions of the process go on meanwhile.
bool TKSTDatabaseTableLockManager::TakeFileLock(TKSTTableLocksFile& file, bool cs_held) {
  for (int32_t attempt = 0; attempt < kFileLockTries; ++attempt) {
    if (TakeFileLockOnce(file, attempt == 0)) return true;
    if (attempt + 1 < kFileLockTries) Wait(kFileLockWaitMs, cs_held);
  }
  return false;
}

void TKSTTableLockList::CheckEmpty() const {
  if (!entries_.empty()) throw EKSTException(kErrLockListNotEmpty);
}

TKSTTableLockEntry* TKSTTableLockList::Find(TKSTLockType type, int32_t table) {
  for (auto& e : entries_)
    if (e.type == type && e.table == table) return &e;
  return nullptr;
}

TKSTDatabaseTableLockManager::TKSTDatabaseTableLockManager(TKSTDiskPageManager& pages, int32_t slots)
    : pages_(pages), lists_(static_cast<size_t>(slots > 0 ? slots : 0)) {}

bool TKSTDatabaseTableLockManager::LocksSkipped() const { return !pages_.MultiUser() || pages_.Exclusive(); }

TKSTTableLockList& TKSTDatabaseTableLockManager::ListOf(TKSTSessionID s) {
  if (s < 0) throw EKSTException(kErrLockSessionInvalid, {s});
  // A lock file may have more slots than the sessions file counted at open.
  if (static_cast<size_t>(s) >= lists_.size()) lists_.resize(static_cast<size_t>(s) + 1);
  return lists_[static_cast<size_t>(s)];
}

const TKSTTableLockList& TKSTDatabaseTableLockManager::Locks(TKSTSessionID s) {
  platform::CriticalSectionGuard guard(cs_);
  return ListOf(s);
}

void TKSTDatabaseTableLockManager::CheckNoLocks() const {
  for (const auto& list : lists_) list.CheckEmpty();
}

void TKSTDatabaseTableLockManager::Wait(uint32_t ms, bool cs_held) {
  if (cs_held) {
    platform::Sleep(ms);
    return;
  }
  platform::CriticalSectionUnguard let_others_in(cs_);
  platform::Sleep(ms);
}

bool TKSTDatabaseTableLockManager::HoldsFileLock(TKSTTableLockList& list, int32_t table) {
  const TKSTTableLockEntry* e = list.Find(kLockExclusive, table);
  return e && e->in_file;
}

bool TKSTDatabaseTableLockManager::LockTable(TKSTSessionID s, TKSTLockType t, bool f, bool cs_held,
                                             int32_t wait_base, int32_t tries, TKSTTableLocksFile& file) {
  platform::CriticalSectionGuard guard(cs_);
  if (LocksSkipped()) return true;
  TKSTTableLockList& list = ListOf(s);
  const int32_t table = file.GetStartPage();
  if (TKSTTableLockEntry* held = list.Find(t, table)) {
    if (t == kLockEdit) return false;  // one edit lock per session and table
    ++held->count;
    return true;
  }
  for (const auto& e : list.entries_) {
    if (e.table == table && LockTypeCovers(e.type, t)) {
      list.entries_.push_back({t, table, 1, false, true, {}});
      return true;
    }
  }
  const int32_t half = wait_base / 2;
  for (int32_t attempt = 0; attempt < tries; ++attempt) {
    if (TakeFileLockOnce(file, attempt == 0)) {
      FileLockHold hold(file, false);
      if (file.CanLock(s, t, f)) {
        if (t == kLockExclusive) {
          hold.Keep();  // the file's own lock is the exclusive lock
        } else if (!file.LockTypeByte(s, t)) {
          throw EKSTException(kErrSetTableLock);
        }
        list.entries_.push_back({t, table, 1, true, f, {}});
        return true;
      }
    }
    if (attempt + 1 < tries) Wait(static_cast<uint32_t>(half + platform::Random(half)), cs_held);
  }
  return false;
}

// Entries of s on the table that t covered and that had no byte of their
// own take one now, before t's byte goes. The covering lock kept every
// conflicting holder away, so no check is needed.
bool TKSTDatabaseTableLockManager::GiveCoveredTheirBytes(TKSTSessionID s, TKSTTableLockList& list, TKSTLockType t,
                                                        int32_t table, bool file_lock_held,
                                                        TKSTTableLocksFile& file) {
  bool any = false;
  for (const auto& e : list.entries_) any |= e.table == table && !e.in_file && LockTypeCovers(t, e.type);
  if (!any) return true;
  if (!file_lock_held && !TakeFileLock(file, false)) return false;
  FileLockHold hold(file, file_lock_held);
  for (auto& e : list.entries_) {
    if (e.table != table || e.in_file || !LockTypeCovers(t, e.type)) continue;
    const bool taken = e.type == kLockRecord ? file.LockRecordByte(s, e.record) : file.LockTypeByte(s, e.type);
    if (!taken) return false;
    e.in_file = true;
  }
  return true;
}

// The waits of an unlock step (for the lock file's own lock, or to give an
// exclusive lock back) leave the critical section: the entry has left the
// session's list before the first wait and goes back only when the byte
// stays, so the lists are consistent whenever another session looks.
// Callers must not hold the critical section themselves.
bool TKSTDatabaseTableLockManager::UnlockTable(TKSTSessionID s, TKSTLockType t, bool remove_all,
                                               bool tolerate_missing, TKSTTableLocksFile& file) {
  platform::CriticalSectionGuard guard(cs_);
  if (LocksSkipped()) return true;
  TKSTTableLockList& list = ListOf(s);
  const int32_t table = file.GetStartPage();
  TKSTTableLockEntry* held = list.Find(t, table);
  if (!held) {
    if (tolerate_missing) return true;
    throw EKSTException(kErrLockNotFound);
  }
  if (--held->count > 0 && !remove_all) return true;
  const TKSTTableLockEntry removed = *held;
  list.entries_.erase(list.entries_.begin() + (held - list.entries_.data()));
  if (!removed.in_file) return true;

  // The entry goes back when its byte stays: the lists must say what the
  // file holds.
  auto put_back = [&] { list.entries_.push_back({t, table, 1, true, removed.caller_flag, {}}); };
  const bool file_lock_held = t == kLockExclusive || HoldsFileLock(list, table);
  bool moved = false;
  try {
    moved = GiveCoveredTheirBytes(s, list, t, table, file_lock_held, file);
  } catch (...) {
    put_back();
    throw;
  }
  if (!moved) {
    put_back();
    return false;
  }
  if (t == kLockExclusive) {
    for (int32_t attempt = 0; attempt < kFileLockTries; ++attempt) {
      if (file.UnlockFile()) return true;
      if (attempt + 1 < kFileLockTries) Wait(kFileLockWaitMs, false);
    }
    put_back();
    return false;
  }
  if (!file_lock_held && !TakeFileLock(file, false)) {
    put_back();
    return false;
  }
  FileLockHold hold(file, file_lock_held);
  if (!file.UnlockTypeByte(s, t)) {
    put_back();
    throw EKSTException(kErrUnlockTable);
  }
  return true;
}

bool TKSTDatabaseTableLockManager::LockRecord(TKSTSessionID s, TKSTTableLocksFile& file, int32_t wait_ms,
                                              int32_t tries, const TKSTRecordID& record) {
  platform::CriticalSectionGuard guard(cs_);
  if (LocksSkipped()) return true;
  TKSTTableLockList& list = ListOf(s);
  const int32_t table = file.GetStartPage();
  if (list.Find(kLockRecord, table)) return false;
  const TKSTTableLockEntry* intent = list.Find(kLockWriteIntent, table);
  if (list.Find(kLockExclusive, table) || (intent && !intent->caller_flag)) {
    list.entries_.push_back({kLockRecord, table, 1, false, true, record});
    return true;
  }
  const uint32_t start = platform::GetTickCount();
  const uint64_t budget = static_cast<uint64_t>(wait_ms > 0 ? wait_ms : 0) * static_cast<uint64_t>(tries);
  for (int32_t attempt = 1;; ++attempt) {
    if (TakeFileLockOnce(file, attempt == 1)) {
      FileLockHold hold(file, false);
      if (!file.IsRecordLockedByOthers(s, record)) {
        if (!file.LockRecordByte(s, record)) throw EKSTException(kErrLockRecord);
        list.entries_.push_back({kLockRecord, table, 1, true, true, record});
        return true;
      }
    }
    if (attempt >= tries || platform::GetTickCount() - start >= budget) return false;
    Wait(static_cast<uint32_t>(wait_ms), false);
  }
}

bool TKSTDatabaseTableLockManager::UnlockRecord(TKSTSessionID s, TKSTTableLocksFile& file,
                                                const TKSTRecordID& record) {
  (void)record;  // one record lock per session and table
  platform::CriticalSectionGuard guard(cs_);
  if (LocksSkipped()) return true;
  TKSTTableLockList& list = ListOf(s);
  const int32_t table = file.GetStartPage();
  TKSTTableLockEntry* held = list.Find(kLockRecord, table);
  if (!held) return false;
  if (--held->count > 0) return true;
  const TKSTTableLockEntry removed = *held;
  list.entries_.erase(list.entries_.begin() + (held - list.entries_.data()));
  if (!removed.in_file) return true;
  const bool file_lock_held = HoldsFileLock(list, table);
  auto put_back = [&] {
    TKSTTableLockEntry e = removed;
    e.count = 1;
    list.entries_.push_back(e);
  };
  // Waits outside the critical section, as UnlockTable's do.
  if (!file_lock_held && !TakeFileLock(file, false)) {
    put_back();
    throw EKSTException(kErrUnlockRecord);
  }
  FileLockHold hold(file, file_lock_held);
  if (!file.UnlockRecordByte(s)) {
    put_back();
    throw EKSTException(kErrUnlockRecord);
  }
  return true;
}

bool TKSTDatabaseTableLockManager::LockModifiedTables(TKSTSessionID s) {
  std::vector<int32_t> written;
  {
    platform::CriticalSectionGuard guard(cs_);
    if (LocksSkipped()) return true;
    TKSTTableLockList& list = ListOf(s);
    if (list.Empty()) return true;
    std::vector<int32_t> tables;
    for (const auto& e : list.entries_) {
      if (e.type != kLockWriteIntent) continue;
      bool covered = false;
      for (const auto& other : list.entries_)
        covered |=
            other.table == e.table && other.type != kLockWriteIntent && LockTypeCovers(other.type, kLockWrite);
      if (!covered) tables.push_back(e.table);
    }
    bool failed = false;
    for (int32_t table : tables) {
      TKSTTableLocksFile file(pages_);
      file.OpenLocksFile(table);
      if (!LockTable(s, kLockWrite, true, true, kCommitWaitBase, kCommitTries, file)) {
        failed = true;
        break;
      }
    }
    if (!failed) return true;
    for (const auto& e : list.entries_)
      if (e.type == kLockWrite) written.push_back(e.table);
  }
  // Given back outside the section, so that the unlock steps' waits let the
  // other sessions in; only this session's thread changes its list.
  for (int32_t table : written) {
    TKSTTableLocksFile file(pages_);
    file.OpenLocksFile(table);
    if (!UnlockTable(s, kLockWrite, true, true, file)) throw EKSTException(kErrCommitLocksRemain);
  }
  return false;
}

bool TKSTDatabaseTableLockManager::ReleaseTransactionLocks(TKSTSessionID s) {
  std::vector<std::pair<TKSTLockType, int32_t>> transaction;
  {
    platform::CriticalSectionGuard guard(cs_);
    if (LocksSkipped()) return true;
    TKSTTableLockList& list = ListOf(s);
    std::vector<int32_t> record_tables;
    for (const auto& e : list.entries_)
      if (e.type == kLockRecord) record_tables.push_back(e.table);
    for (int32_t table : record_tables) {
      if (list.Find(kLockEdit, table)) continue;
      TKSTTableLocksFile file(pages_);
      file.OpenLocksFile(table);
      if (!LockTable(s, kLockEdit, true, true, kCommitWaitBase, kCommitTries, file)) return false;
    }
    for (const auto& e : list.entries_)
      if (e.type == kLockWriteIntent || e.type == kLockWrite) transaction.emplace_back(e.type, e.table);
  }
  // Outside the section, as in LockModifiedTables.
  bool all = true;
  for (const auto& [type, table] : transaction) {
    TKSTTableLocksFile file(pages_);
    file.OpenLocksFile(table);
    all &= UnlockTable(s, type, true, false, file);
  }
  return all;
}

void TKSTDatabaseTableLockManager::ReleaseSessionLocks(TKSTSessionID s) {
  platform::CriticalSectionGuard guard(cs_);
  if (s < 0 || static_cast<size_t>(s) >= lists_.size()) return;
  TKSTTableLockList& list = lists_[static_cast<size_t>(s)];
  // The bytes go without the files' own locks: giving a lock back is what
  // a process that ends does too, and never lets a conflicting lock in.
  // The exclusive locks (the files' own locks) go last.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& e : list.entries_) {
      if (!e.in_file || (e.type == kLockExclusive) != (pass == 1)) continue;
      TKSTTableLocksFile file(pages_);
      file.OpenLocksFile(e.table);
      if (e.type == kLockExclusive)
        file.UnlockFile();
      else if (e.type == kLockRecord)
        file.UnlockRecordByte(s);
      else
        file.UnlockTypeByte(s, e.type);
    }
  }
  list.entries_.clear();
}

}  // namespace kst
