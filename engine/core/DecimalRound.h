// `DecimalRound`: the rounding behind the SQL function ROUND.
//
// Rounds an extended value to `digits` decimal places (negative: to tens,
// hundreds...) in one of nine modes, computing in the x87 80-bit type:
//
//   0 none      value unchanged
//   1 HALFEVEN  nearest, ties to even      6 RNDNEG   toward minus infinity
//   2 HALFPOS   nearest, ties up           7 RNDPOS   toward plus infinity
//   3 HALFNEG   nearest, ties down         8 RNDDOWN  toward zero
//   4 HALFDOWN  nearest, ties toward zero  9 RNDUP    away from zero
//   5 HALFUP    nearest, ties away from zero
//
// A decimal value such as 2.345 is not exactly representable; the allowance
// is the relative error within which a value counts as lying exactly on a
// rounding boundary; it must be above 0 (with 0 the directed modes move
// whole numbers). The scaled value must fit a signed 64-bit integer, else
// platform::EInvalidOp is raised. Digit counts so large that the scale
// overflows leave the value as it is (positive counts) or give 0 (negative).
#pragma once

#include <cstdint>

namespace kst {

enum TKSTRoundingMode : uint8_t {
  rmNone = 0,
  rmHalfEven = 1,
  rmHalfPos = 2,
  rmHalfNeg = 3,
  rmHalfDown = 4,
  rmHalfUp = 5,
  rmRndNeg = 6,
  rmRndPos = 7,
  rmRndDown = 8,
  rmRndUp = 9,
};

// The double denoted by 5.481726184209375e-16.
inline constexpr double RoundingAllowance = 5.481726184209375e-16;

long double DecimalRound(int32_t digits, uint8_t mode, double allowance, long double value);
// DecimalRound with RoundingAllowance.
long double DecimalRoundValue(double value, int32_t digits, uint8_t mode);
// True for a NaN or an infinity.
bool IsNanOrInfinity(long double value);

}  // namespace kst
