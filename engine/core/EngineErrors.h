// `EKSTException`: the one exception through which the engine reports every
// failure.
//
// Each raising place has its own five-digit native code, in three bands:
// 10000-10599 internal checks, 20000-20299 usage and state errors,
// 30000-30599 data, structure, SQL, type, file and memory errors. The message
// always ends with " - Native error: " and the code, which callers (the
// component layer, the password retry) read back from NativeErrorCode(). A
// zero byte in the text (quoted from a hostile statement, say) shows as #0,
// so that the message is whole as a C string.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"

namespace kst {

// `TKSTError`: one native code with its message, declared once as a named
// constant beside the others of its layer (CoreErrors.h, StreamErrors.h, ...)
// and raised by name: `throw EKSTException(kErrInvalidPageNo, {page_no});`.
// `text` is the plain message, or the format when the raise passes arguments.
// A code belongs to one place; tests/build checks that no two constants share one.
struct TKSTError {
  int32_t code;
  std::string_view text;
};

class EKSTException : public platform::Exception {
 public:
  // Create: message, then " - Native error: " and the code as "%.5d".
  EKSTException(int32_t code, std::string_view message);

  // CreateFmt: the arguments formatted into `format` (on a formatting failure
  // the format text followed by " Arguments are invalid!"), then
  // " - Native error: " and the code as "%5d".
  EKSTException(int32_t code, std::string_view format,
                std::initializer_list<platform::FormatArg> args);

  // The named forms: Create with the constant's text, or CreateFmt with the
  // constant's text as the format.
  explicit EKSTException(const TKSTError& error) : EKSTException(error.code, error.text) {}
  EKSTException(const TKSTError& error, std::initializer_list<platform::FormatArg> args)
      : EKSTException(error.code, error.text, args) {}

  int32_t NativeErrorCode() const noexcept { return code_; }

 private:
  int32_t code_;
};

}  // namespace kst
