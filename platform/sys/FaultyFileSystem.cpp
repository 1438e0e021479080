/*
 * Forwards each read, write, truncate, sync and range-lock call to the target unless an armed
 * fault is due for it. Due counts every call by kind under one mutex and advances the count of
 * each armed fault that matches, so all of them see the call while only the first due one is
 * applied. The wrappers then fail the call, write part of it, or kill the process.
 */
#include "platform/sys/FaultyFileSystem.h"

#include <algorithm>
#include <csignal>

namespace platform {

void TFaultyFileSystem::Add(const TFileFault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_.push_back({fault, 0});
}

void TFaultyFileSystem::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_.clear();
}

int64_t TFaultyFileSystem::Calls(TFileCall call) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_[static_cast<int>(call)];
}

bool TFaultyFileSystem::Due(TFileCall call, int64_t position, TFileFault* due) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_[static_cast<int>(call)];
  bool found = false;
  for (Armed& a : armed_) {
    // A fault position of -1 matches any position.
    if (a.fault.call != call || (a.fault.position >= 0 && a.fault.position != position)) continue;
    const int64_t n = ++a.seen;
    // With nth 2 and times 3, the matching calls 2, 3 and 4 are due, since n must stay below 5.
    const bool in_range = n >= a.fault.nth && (a.fault.times == kEveryCall || n < a.fault.nth + a.fault.times);
    // Later due faults still had their count advanced above, but only the first one found is
    // returned.
    if (in_range && !found) {
      *due = a.fault;
      found = true;
    }
  }
  return found;
}

int TFaultyFileSystem::FailOrKill(const TFileFault& fault) {
  // SIGKILL ends the process, so errno and the return below are reached only for kFail.
  if (fault.action == TFileFault::kKill) std::raise(SIGKILL);
  errno = fault.error;
  return -1;
}

ssize_t TFaultyFileSystem::PRead(int fd, void* buffer, size_t count, off_t position) {
  TFileFault fault;
  if (Due(TFileCall::kRead, position, &fault)) return FailOrKill(fault);
  return target().PRead(fd, buffer, count, position);
}

ssize_t TFaultyFileSystem::PWrite(int fd, const void* buffer, size_t count, off_t position) {
  TFileFault fault;
  if (!Due(TFileCall::kWrite, position, &fault)) return target().PWrite(fd, buffer, count, position);
  if (fault.action == TFileFault::kFail) return FailOrKill(fault);
  // The kept part is capped at the buffer; a zero keep writes nothing and reports 0 bytes.
  const size_t keep = std::min(fault.keep, count);
  ssize_t written = keep > 0 ? target().PWrite(fd, buffer, keep, position) : 0;
  if (fault.action == TFileFault::kKill) std::raise(SIGKILL);
  return written;
}

int TFaultyFileSystem::Truncate(int fd, off_t size) {
  TFileFault fault;
  if (Due(TFileCall::kTruncate, size, &fault)) return FailOrKill(fault);
  return target().Truncate(fd, size);
}

int TFaultyFileSystem::Sync(int fd) {
  TFileFault fault;
  // A sync has no position, so a fault that names one never matches it.
  if (Due(TFileCall::kSync, -1, &fault)) return FailOrKill(fault);
  return target().Sync(fd);
}

int TFaultyFileSystem::Lock(int fd, int command, struct flock* lock) {
  // Only F_OFD_SETLK is counted or failed; lock queries pass straight through.
  if (command != F_OFD_SETLK) return target().Lock(fd, command, lock);
  const TFileCall call = lock->l_type == F_UNLCK ? TFileCall::kUnlock : TFileCall::kLock;
  TFileFault fault;
  if (Due(call, lock->l_start, &fault)) return FailOrKill(fault);
  return target().Lock(fd, command, lock);
}

}  // namespace platform
