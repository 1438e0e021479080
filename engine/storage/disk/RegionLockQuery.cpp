#include "engine/storage/disk/RegionLockQuery.h"

#include "engine/storage/file/DatabaseFile.h"
#include "platform/sys/SystemError.h"

namespace kst {

bool QueryRegionLocked(TKSTDatabaseFile& file, int64_t position, int32_t count) {
  if (count <= 0 || file.LockingDisabled()) return false;
  platform::TFileHandle& handle = file.Handle();
  // A handle that cannot take locks, or a question the system cannot answer
  // (a dropped handle among them), goes the long way, which also recovers
  // the handle or switches locking off as the trial lock decides.
  if (!handle.IsOpen() || handle.Access() == platform::TFileAccess::kRead)
    return file.IsRegionLocked(count, position);
  bool locked = false;
  if (handle.QueryRange(position, static_cast<uint64_t>(count), &locked) != platform::kErrorSuccess)
    return file.IsRegionLocked(count, position);
  return locked;
}

}  // namespace kst
