/*
 * Takes a byte-range lock in three widening steps: immediate asks with yields, then short
 * real-time pauses, then the caller's counted tries with platform sleeps.
 */
#include "engine/storage/file/HeaderLock.h"

#include <chrono>
#include <thread>

#include "platform/sys/Clock.h"

namespace kst {

bool TryLockAtOnce(const std::function<bool()>& lock) {
  for (int32_t i = 0; i < kLockYields; ++i) {
    if (lock()) return true;
    platform::Yield();
  }
  // One last ask after the final yield, so the loop makes kLockYields + 1 asks in all.
  return lock();
}

bool TryLockBriefly(const std::function<bool()>& lock) {
  if (TryLockAtOnce(lock)) return true;
  for (int32_t i = 0; i < kLockPauses; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(kLockPauseUs));
    if (lock()) return true;
  }
  return false;
}

bool RetryLock(int32_t tries, uint32_t wait_ms, const std::function<bool()>& lock) {
  for (int32_t i = 0; i < tries; ++i) {
    // Only the first try runs the brief spin; each later try asks once.
    if (i == 0 ? TryLockBriefly(lock) : lock()) return true;
    if (i + 1 < tries) platform::Sleep(wait_ms);
  }
  return false;
}

TKSTHeaderLockGuard::TKSTHeaderLockGuard(TKSTHeaderLockable& owner, const TKSTError& locked, int32_t tries)
    : owner_(owner) {
  // Throwing here means the guard is never constructed, so its destructor never calls UnlockHeader
  // for a lock that was not taken.
  if (!RetryLock(tries, kLockWaitMs, [&] { return owner_.LockHeader(); })) throw EKSTException(locked);
}

}  // namespace kst
