/*
 * Routes Sleep, GetTickCount and Yield through one function-local hook set; an empty hook falls
 * back to std::this_thread or steady_clock. FakeClock installs lambdas capturing itself and puts
 * the previous hooks back in its destructor, so nested fakes must end in reverse order of
 * creation.
 */
#include "platform/sys/Clock.h"

#include <chrono>
#include <thread>
#include <utility>

namespace platform {
namespace {

ClockHooks& Hooks() {
  static ClockHooks hooks;
  return hooks;
}

}  // namespace

void Sleep(uint32_t milliseconds) {
  if (Hooks().sleep) {
    Hooks().sleep(milliseconds);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint32_t GetTickCount() {
  if (Hooks().tick_count) return Hooks().tick_count();
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Truncating to 32 bits wraps the count about every 49.7 days.
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void Yield() {
  if (Hooks().yield) {
    Hooks().yield();
    return;
  }
  std::this_thread::yield();
}

ClockHooks SetClockHooks(ClockHooks hooks) {
  return std::exchange(Hooks(), std::move(hooks));
}

FakeClock::FakeClock(Yields yields) {
  previous_ = SetClockHooks(ClockHooks{
      [this](uint32_t ms) {
        now_ += ms;
        slept_ms_ += ms;
        ++sleep_calls_;
        if (on_sleep) on_sleep(sleep_calls_);
      },
      [this]() { return now_; },
      yields == kNoYields ? std::function<void()>([] {}) : std::function<void()>()});
}

FakeClock::~FakeClock() { SetClockHooks(std::move(previous_)); }

}  // namespace platform
