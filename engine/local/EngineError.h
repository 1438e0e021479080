// `EKSTEngineError`: the error the dataset layer raises for a cursor's
// result code (TKSTResultCode, Cursor.h), and the cursor raises itself where
// an outcome that is otherwise a result code must stop its caller (a BLOB of
// a table that stays locked).
//
// Its message is "Kestrel Engine Error # ", the code in decimal, one blank
// and the code's fixed text; a constraint violation (-8) carries the
// constraint's own message instead, and a code without a text gets none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/DatabaseError.h"

namespace kst {

class EKSTEngineError : public platform::EDatabaseError {
 public:
  // `text` is used only for -8, whose text the caller gives.
  explicit EKSTEngineError(int32_t result_code, std::string_view text = {});

  int32_t ResultCode() const noexcept { return result_code_; }
  const std::string& EngineText() const noexcept { return engine_text_; }

 private:
  int32_t result_code_;
  std::string engine_text_;
};

// The fixed text of a result code ("" for 0, -8 and codes outside -1..-13).
std::string_view EngineErrorText(int32_t result_code);

}  // namespace kst
