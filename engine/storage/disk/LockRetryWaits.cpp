/*
 * Spaces out lock retries: short waits that ramp up one millisecond at a time, then the caller's
 * passes of full waits.
 */
#include "engine/storage/disk/LockRetryWaits.h"

#include "platform/sys/Clock.h"

namespace kst {

TKSTLockRetryWaits::TKSTLockRetryWaits(int32_t passes, uint32_t wait_ms)
    : passes_left_(passes > 0 ? passes : 0), wait_ms_(wait_ms) {}

bool TKSTLockRetryWaits::Next() {
  if (passes_left_ == 0) return false;
  // With wait_ms = 5 the sleeps run 1, 2, 3, 4, then passes of 5 each. A wait of 0 or 1 skips the
  // ramp.
  if (ramp_ms_ + 1 < wait_ms_) {
    ++ramp_ms_;
    platform::Sleep(ramp_ms_);
    return true;
  }
  --passes_left_;
  platform::Sleep(wait_ms_);
  return true;
}

}  // namespace kst
