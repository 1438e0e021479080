// The header lock of a database file, and the bounded retries with which
// every byte-range lock of the file is taken.
//
// Lock-area byte 4 serialises, between processes, every read-modify-write of
// the main header: the open, page allocation and release, the commit and the
// page count. Whoever takes it holds it through TKSTHeaderLockGuard, so that
// an exception releases it. The lock nests inside a process: only the
// outermost LockHeader takes the byte (the disk page manager counts).
#pragma once

#include <cstdint>
#include <functional>

#include "engine/core/EngineErrors.h"

namespace kst {

// Tries and wait of the header, tables and NextObjectID locks (about 90 s).
inline constexpr int32_t kLockTries = 4500;
inline constexpr uint32_t kLockWaitMs = 20;

// One try at a lock that others hold only for a few system calls at a time
// (a lock file's check-and-lock step): refused, it is asked again at once
// kLockYields times, yielding the processor in between, before the try
// counts as failed and the caller's own wait of tens of milliseconds begins.
inline constexpr int32_t kLockYields = 8;
bool TryLockAtOnce(const std::function<bool()>& lock);

// One try at a lock that others hold for a little longer (another process's
// open, commit or page allocation under the header or tables lock): after
// TryLockAtOnce, it is asked again kLockPauses times kLockPauseUs apart, about
// two milliseconds in all. The pauses are real time, not the injectable
// clock: they are no part of the waits the callers count.
inline constexpr int32_t kLockPauses = 20;
inline constexpr int32_t kLockPauseUs = 100;
bool TryLockBriefly(const std::function<bool()>& lock);

// Calls lock up to `tries` times, sleeping `wait_ms` (platform::Sleep) after
// each failure but the last; true at the first success. The first try is
// TryLockBriefly.
bool RetryLock(int32_t tries, uint32_t wait_ms, const std::function<bool()>& lock);

// Something that holds a file's header lock.
class TKSTHeaderLockable {
 public:
  // Each answers whether it succeeded.
  virtual bool LockHeader() = 0;
  virtual bool UnlockHeader() = 0;

 protected:
  ~TKSTHeaderLockable() = default;
};

// Takes the header lock with `tries` retries (raising `locked` when it stays
// taken) and releases it on scope exit.
class TKSTHeaderLockGuard {
 public:
  TKSTHeaderLockGuard(TKSTHeaderLockable& owner, const TKSTError& locked, int32_t tries = kLockTries);
  ~TKSTHeaderLockGuard() { owner_.UnlockHeader(); }
  TKSTHeaderLockGuard(const TKSTHeaderLockGuard&) = delete;
  TKSTHeaderLockGuard& operator=(const TKSTHeaderLockGuard&) = delete;

 private:
  TKSTHeaderLockable& owner_;
};

}  // namespace kst
