/*
 * Turns a nonzero record result code into a thrown EKSTEngineError; zero passes through without
 * effect.
 */
#include "engine/access/EngineError.h"

namespace kst {

void RaiseEngineError(int32_t result_code, std::string_view text) { throw EKSTEngineError(result_code, text); }

void CheckEngineResult(int32_t result_code, std::string_view text) {
  if (result_code != 0) RaiseEngineError(result_code, text);
}

}  // namespace kst
