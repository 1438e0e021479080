// The run-time library's arithmetic errors and the checked operations that
// raise them.
//
// The original ran with the FPU's invalid-operation, zero-divide and overflow
// exceptions unmasked (underflow, denormal and precision masked), and its
// integer division trapped on a zero divisor. Code that must behave like it
// computes through these helpers: a NaN produced from ordered operands raises
// EInvalidOp, a finite number divided by zero EZeroDivide, a finite result
// that leaves the type's range EOverflow, an integer division by zero
// EDivByZero. Operations on an operand that already is a NaN or an infinity
// pass it through quietly, as the FPU did with quiet NaNs.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/rtl/Exception.h"

namespace platform {

// The library's standard texts for its arithmetic errors.
inline constexpr const char kSDivByZero[] = "Division by zero";
inline constexpr const char kSRangeError[] = "Range check error";
inline constexpr const char kSIntOverflow[] = "Integer overflow";
inline constexpr const char kSInvalidOp[] = "Invalid floating point operation";
inline constexpr const char kSZeroDivide[] = "Floating point division by zero";
inline constexpr const char kSOverflow[] = "Floating point overflow";
inline constexpr const char kSUnderflow[] = "Floating point underflow";

[[noreturn]] void RaiseDivByZero();
[[noreturn]] void RaiseRangeError();
[[noreturn]] void RaiseIntOverflow();
[[noreturn]] void RaiseInvalidOp();
[[noreturn]] void RaiseZeroDivide();
[[noreturn]] void RaiseOverflow();

// Checks the result of a floating operation whose operands were `a` and `b`
// (pass a twice for a one-operand operation).
template <class F>
inline F CheckFloatResult(F result, F a, F b) {
  if (std::isnan(result)) {
    if (!std::isnan(a) && !std::isnan(b)) RaiseInvalidOp();
  } else if (std::isinf(result)) {
    if (std::isfinite(a) && std::isfinite(b)) RaiseOverflow();
  }
  return result;
}

template <class F>
inline F FloatAdd(F a, F b) { return CheckFloatResult<F>(a + b, a, b); }
template <class F>
inline F FloatSub(F a, F b) { return CheckFloatResult<F>(a - b, a, b); }
template <class F>
inline F FloatMul(F a, F b) { return CheckFloatResult<F>(a * b, a, b); }

template <class F>
inline F FloatDiv(F a, F b) {
  if (b == 0 && !std::isnan(a)) {
    if (a == 0) RaiseInvalidOp();
    if (std::isfinite(a)) RaiseZeroDivide();
  }
  return CheckFloatResult<F>(a / b, a, b);
}

// Stores a wider floating value into a narrower type as the FPU's store
// did: a finite value beyond the target's range raises EOverflow.
template <class To, class From>
inline To NarrowFloat(From v) {
  To r = static_cast<To>(v);
  if (std::isinf(r) && std::isfinite(v)) RaiseOverflow();
  return r;
}

// The library's Round and Trunc of a floating value into 64 bits. Round
// takes halves to the even neighbour (the FPU's default rounding: 2.5 -> 2,
// 3.5 -> 4, -2.5 -> -2); Trunc goes toward zero. A NaN or a value outside
// the int64 range raises EInvalidOp, as the FPU's integer store did.
int64_t Round(long double value);
int64_t Trunc(long double value);

// Integer division that traps like the processor: a zero divisor raises
// EDivByZero; the one quotient that does not fit (minimum / -1) raises
// EIntOverflow instead of a signal.
int32_t IntDiv(int32_t a, int32_t b);
int64_t IntDiv(int64_t a, int64_t b);
uint32_t IntDiv(uint32_t a, uint32_t b);
uint64_t IntDiv(uint64_t a, uint64_t b);
int32_t IntMod(int32_t a, int32_t b);
int64_t IntMod(int64_t a, int64_t b);

}  // namespace platform
