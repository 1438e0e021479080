// Test helpers that run a callable and report the engine error it raised.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"

namespace kst::test {

// The errors of a test's own exact transfers, which set up or read back a
// stream and must not run short.
inline constexpr TKSTError kTestWrite{1, kStreamWriteFailedText};
inline constexpr TKSTError kTestRead{1, kStreamReadFailedText};

// The native code of the EKSTException `f` raised; 0 when it raised none.
inline int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EKSTException& e) {
    return e.NativeErrorCode();
  }
  return 0;
}

// The full message of the EKSTException `f` raised, checking its code; a
// test failure when it raised none.
inline std::string MessageOf(const std::function<void()>& f, int expected_code) {
  try {
    f();
  } catch (const EKSTException& e) {
    EXPECT_EQ(e.NativeErrorCode(), expected_code);
    return e.what();
  }
  ADD_FAILURE() << "no exception";
  return {};
}

}  // namespace kst::test
