// The platform's exception family.
//
// `Exception` holds the message text; every error the platform or the engine
// raises derives from it, so one handler can show any failure. The derived
// classes stand for the run-time library's own errors, which the engine
// catches by kind in a few places (conversion errors, arithmetic errors).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace platform {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }

 private:
  std::string message_;
};

#define PLATFORM_DECLARE_EXCEPTION(Name, Parent) \
  class Name : public Parent {                   \
   public:                                       \
    using Parent::Parent;                        \
  }

// Text-to-value conversions and Format with the wrong arguments.
PLATFORM_DECLARE_EXCEPTION(EConvertError, Exception);
// Variant conversions and operations.
PLATFORM_DECLARE_EXCEPTION(EVariantError, Exception);
// Streams.
PLATFORM_DECLARE_EXCEPTION(EStreamError, Exception);
PLATFORM_DECLARE_EXCEPTION(EReadError, EStreamError);
PLATFORM_DECLARE_EXCEPTION(EWriteError, EStreamError);
PLATFORM_DECLARE_EXCEPTION(EOutOfMemory, Exception);
PLATFORM_DECLARE_EXCEPTION(EInvalidPointer, Exception);
// Lists and arrays.
PLATFORM_DECLARE_EXCEPTION(EListError, Exception);
// The silent exception: ends an operation without a message to show.
PLATFORM_DECLARE_EXCEPTION(EAbort, Exception);

// Arithmetic: integer errors and the floating-point errors that the original's
// unmasked FPU raised.
PLATFORM_DECLARE_EXCEPTION(EExternal, Exception);
PLATFORM_DECLARE_EXCEPTION(EIntError, EExternal);
PLATFORM_DECLARE_EXCEPTION(EDivByZero, EIntError);
PLATFORM_DECLARE_EXCEPTION(ERangeError, EIntError);
PLATFORM_DECLARE_EXCEPTION(EIntOverflow, EIntError);
PLATFORM_DECLARE_EXCEPTION(EMathError, EExternal);
PLATFORM_DECLARE_EXCEPTION(EInvalidOp, EMathError);
PLATFORM_DECLARE_EXCEPTION(EZeroDivide, EMathError);
PLATFORM_DECLARE_EXCEPTION(EOverflow, EMathError);
PLATFORM_DECLARE_EXCEPTION(EUnderflow, EMathError);

// An operating-system call failed; `ErrorCode` is the system's code as the
// original reported it (Windows numbering where the engine tests the code).
class EOSError : public Exception {
 public:
  EOSError(uint32_t code, std::string message) : Exception(std::move(message)), code_(code) {}
  uint32_t ErrorCode() const noexcept { return code_; }

 private:
  uint32_t code_;
};

// The list's error for a position outside it: "List index out of bounds (%d)".
[[noreturn]] inline void RaiseListIndexError(int64_t index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace platform
