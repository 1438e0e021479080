#include "platform/rtl/Arithmetic.h"

#include <limits>

namespace platform {

void RaiseDivByZero() { throw EDivByZero(kSDivByZero); }
void RaiseRangeError() { throw ERangeError(kSRangeError); }
void RaiseIntOverflow() { throw EIntOverflow(kSIntOverflow); }
void RaiseInvalidOp() { throw EInvalidOp(kSInvalidOp); }
void RaiseZeroDivide() { throw EZeroDivide(kSZeroDivide); }
void RaiseOverflow() { throw EOverflow(kSOverflow); }

namespace {

int64_t ToInt64(long double whole) {
  if (!(whole >= -9223372036854775808.0L && whole < 9223372036854775808.0L)) RaiseInvalidOp();
  return static_cast<int64_t>(whole);
}

}  // namespace

int64_t Round(long double value) { return ToInt64(std::nearbyint(value)); }
int64_t Trunc(long double value) { return ToInt64(std::trunc(value)); }

namespace {

template <class T>
T SignedDiv(T a, T b, bool remainder) {
  if (b == 0) RaiseDivByZero();
  // The processor raises its divide fault for minimum / -1 too; the library
  // reported it as an overflow.
  if (b == -1 && a == std::numeric_limits<T>::min()) {
    if (remainder) return 0;
    RaiseIntOverflow();
  }
  return remainder ? a % b : a / b;
}

}  // namespace

int32_t IntDiv(int32_t a, int32_t b) { return SignedDiv(a, b, false); }
int64_t IntDiv(int64_t a, int64_t b) { return SignedDiv(a, b, false); }
int32_t IntMod(int32_t a, int32_t b) { return SignedDiv(a, b, true); }
int64_t IntMod(int64_t a, int64_t b) { return SignedDiv(a, b, true); }

uint32_t IntDiv(uint32_t a, uint32_t b) {
  if (b == 0) RaiseDivByZero();
  return a / b;
}

uint64_t IntDiv(uint64_t a, uint64_t b) {
  if (b == 0) RaiseDivByZero();
  return a / b;
}

}  // namespace platform
