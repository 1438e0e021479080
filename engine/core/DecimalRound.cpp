#include "engine/core/DecimalRound.h"

#include <algorithm>
#include <cmath>

#include "platform/rtl/Arithmetic.h"

namespace kst {
namespace {

// The run-time's Round: nearest integer, halves to even, in the signed 64-bit
// range (a value outside it is an invalid operation, as the FPU reports it).
int64_t RoundHalfEven(long double v) {
  const long double r = std::nearbyintl(v);  // the default mode rounds ties to even
  if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L))
    platform::RaiseInvalidOp();
  return static_cast<int64_t>(r);
}

constexpr long double kMaxScaledAllowance = 0.2L;

bool IsEven(int64_t v) { return (v & 1) == 0; }

}  // namespace

bool IsNanOrInfinity(long double value) { return std::isnan(value) || std::isinf(value); }

long double DecimalRound(int32_t digits, uint8_t mode, double allowance, long double x) {
  if (IsNanOrInfinity(x) || mode == rmNone) return x;

  const bool scale_up = digits >= 0;
  const int64_t count = scale_up ? int64_t{digits} : -int64_t{digits};
  long double p = 1.0L;
  for (int64_t i = 0; i < count; ++i) {
    p *= 10.0L;
    // Past the extended range no digit of x is affected (positive counts)
    // and every digit is rounded away (negative counts).
    if (std::isinf(p)) return scale_up ? x : 0.0L;
  }

  long double e = std::fabs(x * static_cast<long double>(allowance));
  long double f;
  if (scale_up) {
    f = x * p;
    e *= p;
  } else {
    f = x / p;
    e /= p;
  }
  // Beyond about 3.6e14 the relative allowance would reach a quarter unit
  // and then move whole numbers (ROUND(1e15) gave 1e15 + 1): it is kept
  // below a quarter, which still covers the few units in the last place of a
  // double that the allowance is meant for.
  e = std::min(e, kMaxScaledAllowance);
  const long double g = std::fabs(f);
  const long double h = e - 0.5L;

  int64_t r;
  bool signed_by_x = false;
  switch (mode) {
    case rmHalfEven: {
      r = RoundHalfEven(f - e);
      if (!IsEven(r)) r = RoundHalfEven(f + e);
      break;
    }
    case rmHalfPos: r = RoundHalfEven(f + e); break;
    case rmHalfNeg: r = RoundHalfEven(f - e); break;
    case rmHalfDown: r = RoundHalfEven(g - e); signed_by_x = true; break;
    case rmHalfUp: r = RoundHalfEven(g + e); signed_by_x = true; break;
    case rmRndNeg: r = RoundHalfEven(f + h); break;
    case rmRndPos: r = RoundHalfEven(f - h); break;
    case rmRndDown: r = RoundHalfEven(g + h); signed_by_x = true; break;
    case rmRndUp: r = RoundHalfEven(g - h); signed_by_x = true; break;
    default: r = RoundHalfEven(f); break;
  }

  long double result = scale_up ? static_cast<long double>(r) / p : static_cast<long double>(r) * p;
  if (signed_by_x && x < 0) result = -result;
  return result;
}

long double DecimalRoundValue(double value, int32_t digits, uint8_t mode) {
  return DecimalRound(digits, mode, RoundingAllowance, value);
}

}  // namespace kst
