// Sleep, giving the processor away, and the millisecond tick count, all
// replaceable.
//
// Lock-retry loops wait thousands of times; tests install a fake clock whose
// Sleep only advances the tick count, so those loops run in microseconds. A
// test whose locks no other process or thread can give back has the fake
// clock return from Yield at once too: a yield on a loaded processor can
// last a whole time slice.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// Sleeps for the given milliseconds through the installed clock.
void Sleep(uint32_t milliseconds);

// Milliseconds since an arbitrary start, wrapping at 2^32 like the original.
uint32_t GetTickCount();

// Gives the rest of the thread's time slice to whatever else is ready to
// run, through the installed clock.
void Yield();

struct ClockHooks {
  std::function<void(uint32_t)> sleep;
  std::function<uint32_t()> tick_count;
  std::function<void()> yield;
};

// Installs hooks (empty members keep the real behaviour) and returns the
// previous ones. Not thread-safe: tests install before they start work.
ClockHooks SetClockHooks(ClockHooks hooks);

// A fake clock for tests: Sleep advances the tick count and counts the calls.
// Yield yields for real (another process may use the time to give a lock
// back), or does nothing with kNoYields.
// Installs itself on construction and restores the previous hooks on destruction.
class FakeClock {
 public:
  enum Yields { kRealYields, kNoYields };
  explicit FakeClock(Yields yields = kRealYields);
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  uint32_t now() const { return now_; }
  uint64_t sleep_calls() const { return sleep_calls_; }
  uint64_t slept_ms() const { return slept_ms_; }
  void Advance(uint32_t ms) { now_ += ms; }

  // Called on every Sleep after the clock advanced; lets a test change the
  // world while the code under test waits (release a lock, say).
  std::function<void(uint64_t call)> on_sleep;

 private:
  ClockHooks previous_;
  uint32_t now_ = 1000;
  uint64_t sleep_calls_ = 0;
  uint64_t slept_ms_ = 0;
};

}  // namespace platform
