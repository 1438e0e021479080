#include "engine/storage/disk/ActiveSessionsFile.h"

#include <algorithm>

#include "engine/storage/disk/DiskErrors.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/file/HeaderLock.h"
#include "engine/storage/format/PageFormat.h"

namespace kst {

// The sessions file's own lock for one step. Release answers whether it
// was given back; a lock never had counts as given back.
class TKSTActiveSessionsFile::FileLock {
 public:
  explicit FileLock(TKSTInternalDBDirectAccessFile& file) : file_(file) {
    held_ = RetryLock(kLockTries, kLockWaitMs,
                                           [&] { return file_.LockFile(); });
  }
  ~FileLock() {
    if (held_) file_.UnlockFile();
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Release() {
    if (!held_) return true;
    held_ = false;
    return file_.UnlockFile();
  }

 private:
  TKSTInternalDBDirectAccessFile& file_;
  bool held_ = false;
};

TKSTActiveSessionsFile::TKSTActiveSessionsFile(TKSTDiskPageManager& pages)
    : pages_(pages), file_(pages, kPageTypeActiveSessionList) {}

int32_t TKSTActiveSessionsFile::CreateSessionsFile(int32_t n) {
  TKSTInternalDBDirectAccessFile file(pages_, kPageTypeActiveSessionList);
  file.Create(n);
  return file.StartPage();
}

void TKSTActiveSessionsFile::OpenSessionsFile(int32_t start_page) {
  file_.Open(start_page);
  connection_count_ = std::min(file_.GetSize(), file_.UsableSize());
}

TKSTSessionID TKSTActiveSessionsFile::ConnectSlot() {
  if (!pages_.MultiUser()) return 0;
  FileLock lock(file_);
  TKSTSessionID slot = -1;
  for (int32_t s = 0; s < connection_count_ && slot < 0; ++s)
    if (file_.LockByte(s)) slot = s;
  if (!lock.Release()) {
    // A slot must not stay taken by a connection that failed.
    if (slot >= 0) file_.UnlockByte(slot);
    throw EKSTException(kErrConnectUnlockSessions);
  }
  if (slot < 0) throw EKSTException(kErrNoFreeSlot);
  return slot;
}

void TKSTActiveSessionsFile::DisconnectSlot(TKSTSessionID slot) {
  if (!pages_.MultiUser()) return;
  FileLock lock(file_);
  const bool unlocked = slot >= 0 && slot < connection_count_ && file_.UnlockByte(slot);
  if (!lock.Release()) throw EKSTException(kErrDisconnectUnlockSessions);
  if (!unlocked) throw EKSTException(kErrDisconnectSlot);
}

bool TKSTActiveSessionsFile::LockAllSlots() {
  FileLock lock(file_);
  bool all = false;
  // All slots as one lock per page: another process sees every slot byte
  // taken, as it would after one lock per slot, but the open costs a few
  // system calls instead of one per slot.
  if (!file_.IsRegionLocked(0, connection_count_)) all = file_.LockRegion(0, connection_count_);
  if (!lock.Release()) {
    if (all) file_.UnlockRegion(0, connection_count_);
    throw EKSTException(kErrLockAllUnlockSessions);
  }
  return all;
}

void TKSTActiveSessionsFile::UnlockAllSlots() {
  FileLock lock(file_);
  file_.UnlockRegion(0, connection_count_);
  if (!lock.Release()) throw EKSTException(kErrUnlockAllUnlockSessions);
}

}  // namespace kst
