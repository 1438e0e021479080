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

bool QueryRegionLockedBesides(TKSTDatabaseFile& file, int64_t position, int32_t count,
                              const std::vector<int64_t>& own) {
  if (count <= 0 || file.LockingDisabled()) return false;
  platform::TFileHandle& handle = file.Handle();
  // The parts between the own bytes, one question each (the long way of
  // QueryRegionLocked, and the answer for this handle's ranges).
  auto parts = [&](const auto& ask) {
    int64_t from = position;
    const int64_t end = position + count;
    for (int64_t byte : own) {
      if (byte > from && ask(from, static_cast<int32_t>(byte - from))) return true;
      from = byte + 1;
    }
    return from < end && ask(from, static_cast<int32_t>(end - from));
  };
  auto long_way = [&] { return parts([&](int64_t at, int32_t n) { return QueryRegionLocked(file, at, n); }); };
  if (!handle.IsOpen() || handle.Access() == platform::TFileAccess::kRead) return long_way();
  for (const platform::TLockRange& r : handle.HeldRanges()) {
    const bool held_by_other_session = parts([&](int64_t at, int32_t n) {
      return static_cast<uint64_t>(r.position) < static_cast<uint64_t>(at) + static_cast<uint64_t>(n) &&
             static_cast<uint64_t>(at) < static_cast<uint64_t>(r.position) + r.count;
    });
    if (held_by_other_session) return true;
  }
  bool locked = false;
  if (handle.QueryOthers(position, static_cast<uint64_t>(count), &locked) != platform::kErrorSuccess)
    return long_way();
  return locked;
}

}  // namespace kst
