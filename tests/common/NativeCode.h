// The native code of the engine exception that a piece of code raises, or 0
// when it raises none; for tables of error cases.
#pragma once

#include <functional>

#include "engine/core/EngineErrors.h"

namespace kst::test {

inline int NativeCodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EKSTException& e) {
    return e.NativeErrorCode();
  }
  return 0;
}

}  // namespace kst::test
