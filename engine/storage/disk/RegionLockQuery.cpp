#include "engine/storage/disk/RegionLockQuery.h"

#include <fcntl.h>

#include <cerrno>

#include "engine/storage/file/DatabaseFile.h"

namespace kst {

namespace {

bool HeldByThisHandle(const platform::TFileHandle& handle, int64_t position, int32_t count) {
  const uint64_t b = static_cast<uint64_t>(position);
  for (const platform::TLockRange& r : handle.HeldRanges()) {
    const uint64_t a = static_cast<uint64_t>(r.position);
    if (a < b + static_cast<uint64_t>(count) && b < a + r.count) return true;
  }
  return false;
}

// F_OFD_GETLK reports a lock of another open file that would conflict with
// an exclusive lock of the region; the asker's own locks never conflict.
// -1 when the system could not answer.
int OthersHoldRegion(int fd, int64_t position, int32_t count) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(position);
  fl.l_len = static_cast<off_t>(count);
  fl.l_pid = 0;
  while (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
    if (errno != EINTR) return -1;
  }
  return fl.l_type != F_UNLCK ? 1 : 0;
}

}  // namespace

bool QueryRegionLocked(TKSTDatabaseFile& file, int64_t position, int32_t count) {
  if (count <= 0 || file.LockingDisabled()) return false;
  platform::TFileHandle& handle = file.Handle();
  // A handle that cannot take locks, or a question the system cannot answer
  // (a dropped handle among them), goes the long way, which also recovers
  // the handle or switches locking off as the trial lock decides.
  if (!handle.IsOpen() || handle.Access() == platform::TFileAccess::kRead)
    return file.IsRegionLocked(count, position);
  if (HeldByThisHandle(handle, position, count)) return true;
  const int others = OthersHoldRegion(handle.Descriptor(), position, count);
  if (others < 0) return file.IsRegionLocked(count, position);
  return others == 1;
}

}  // namespace kst
