// `TKSTLockRetryWaits`: the waits of a loop that asks for a table lock once
// per pass and sleeps between passes (a post or delete that must not hold
// the database lock while it waits).
//
// Such a loop is given a number of passes and a wait. Another process
// usually holds the lock only for one short record operation, or a run of
// them, so a first wait of the full length would mostly leave the table
// idle. The waits start at one millisecond and grow by one per pass up to
// the loop's own wait. (Waits that stay short for longer let the waiters
// take the lock between two operations of a process that posts in a row,
// and every such change of hands costs both the rereads of the pages the
// other changed.) These ramp passes come on top of the loop's passes, so
// the loop gives up no sooner than `passes` waits of `wait_ms` would have
// let it. Sleeps go through platform/sys/Clock.h.
#pragma once

#include <cstdint>

namespace kst {

class TKSTLockRetryWaits {
 public:

  TKSTLockRetryWaits(int32_t passes, uint32_t wait_ms);

  // Sleeps before the next pass and answers true; false, without sleeping,
  // once every pass is spent.
  bool Next();

 private:
  int32_t passes_left_;
  uint32_t wait_ms_;
  uint32_t ramp_ms_ = 0;  // the last ramp wait; the ramp ends below wait_ms_
};

}  // namespace kst
