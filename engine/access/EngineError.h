// Raising the component layer's EKSTEngineError (engine/local/EngineError.h)
// for a cursor's record result code.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/local/EngineError.h"

namespace kst {

// Raises EKSTEngineError for `result_code`, with `text` for -8 (the
// message of the constraint violation).
[[noreturn]] void RaiseEngineError(int32_t result_code, std::string_view text = {});
// Nothing for 0; otherwise RaiseEngineError.
void CheckEngineResult(int32_t result_code, std::string_view text = {});

}  // namespace kst
