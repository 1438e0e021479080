#include "engine/core/DecimalRound.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/rtl/Exception.h"

namespace kst {
namespace {

struct Row {
  int32_t digits;
  double value;
  // Results for modes 1 HALFEVEN .. 9 RNDUP.
  double want[9];
};

// Halfway cases (the decimal tie is only approximately representable in
// 2.345; the allowance makes it count as a tie) at positive and negative
// values, values beside a tie, and exact values.
const std::vector<Row> kRows = {
    //             EVEN   POS    NEG    DOWN   UP     RNDNEG RNDPOS RNDDOWN RNDUP
    {0, 2.5,     {2,     3,     2,     2,     3,     2,     3,     2,     3}},
    {0, -2.5,    {-2,    -2,    -3,    -2,    -3,    -3,    -2,    -2,    -3}},
    {0, 3.5,     {4,     4,     3,     3,     4,     3,     4,     3,     4}},
    {0, -3.5,    {-4,    -3,    -4,    -3,    -4,    -4,    -3,    -3,    -4}},
    {0, 2.4,     {2,     2,     2,     2,     2,     2,     3,     2,     3}},
    {0, -2.6,    {-3,    -3,    -3,    -3,    -3,    -3,    -2,    -2,    -3}},
    {0, -2.1,    {-2,    -2,    -2,    -2,    -2,    -3,    -2,    -2,    -3}},
    {0, 2.0,     {2,     2,     2,     2,     2,     2,     2,     2,     2}},
    {2, 2.345,   {2.34,  2.35,  2.34,  2.34,  2.35,  2.34,  2.35,  2.34,  2.35}},
    {2, -2.345,  {-2.34, -2.34, -2.35, -2.34, -2.35, -2.35, -2.34, -2.34, -2.35}},
    {2, 2.355,   {2.36,  2.36,  2.35,  2.35,  2.36,  2.35,  2.36,  2.35,  2.36}},
    {2, 2.34,    {2.34,  2.34,  2.34,  2.34,  2.34,  2.34,  2.34,  2.34,  2.34}},
    {-2, 1250,   {1200,  1300,  1200,  1200,  1300,  1200,  1300,  1200,  1300}},
    {-2, -1350,  {-1400, -1300, -1400, -1300, -1400, -1400, -1300, -1300, -1400}},
    {-2, 1251,   {1300,  1300,  1300,  1300,  1300,  1200,  1300,  1200,  1300}},
};

TEST(DecimalRound, AllModesOverTiesAndNearTies) {
  for (const Row& row : kRows)
    for (uint8_t mode = 1; mode <= 9; ++mode)
      EXPECT_DOUBLE_EQ(static_cast<double>(DecimalRoundValue(row.value, row.digits, mode)),
                       row.want[mode - 1])
          << "digits " << row.digits << " value " << row.value << " mode " << int(mode);
}

TEST(DecimalRound, UnchangedValues) {
  EXPECT_EQ(DecimalRoundValue(2.345, 2, rmNone), static_cast<long double>(2.345));
  EXPECT_TRUE(std::isnan(DecimalRoundValue(std::nan(""), 2, rmHalfUp)));
  EXPECT_EQ(DecimalRoundValue(-INFINITY, 2, rmHalfUp), -INFINITY);
  EXPECT_TRUE(IsNanOrInfinity(INFINITY));
  EXPECT_FALSE(IsNanOrInfinity(std::numeric_limits<long double>::max()));
  // A mode above 9 rounds to nearest with ties to even.
  EXPECT_EQ(DecimalRound(0, 10, 0.0, 2.5L), 2.0L);
}

TEST(DecimalRound, ExtremeDigitCountsStop) {
  EXPECT_EQ(DecimalRoundValue(1.5, INT_MAX, rmHalfEven), 1.5L);
  EXPECT_EQ(DecimalRoundValue(1.5, 6000, rmRndUp), 1.5L);
  EXPECT_EQ(DecimalRoundValue(123456.0, INT_MIN, rmHalfUp), 0.0L);
  EXPECT_EQ(DecimalRoundValue(-123456.0, -6000, rmRndUp), 0.0L);
  // Within the extended range the scale is exact, and tiny results are 0.
  EXPECT_EQ(DecimalRoundValue(123456.0, -400, rmHalfUp), 0.0L);
}

TEST(DecimalRound, ScaledValueBeyondInt64Raises) {
  EXPECT_THROW(DecimalRoundValue(1.5, 30, rmHalfEven), platform::EInvalidOp);
  EXPECT_THROW(DecimalRoundValue(1e300, 0, rmHalfUp), platform::EInvalidOp);
}

// The allowance is relative to the value: for large scaled values it must not
// grow into whole units and move a value that is already whole.
TEST(DecimalRound, LargeWholeValuesStayPut) {
  for (double v : {1e15, -1e15, 123456789012345678.0, 9.0e18, 1e13 + 1})
    for (uint8_t mode = 1; mode <= 9; ++mode)
      EXPECT_EQ(DecimalRoundValue(v, 0, mode), static_cast<long double>(v))
          << v << " mode " << int(mode);
  EXPECT_EQ(DecimalRoundValue(1e15 + 0.25, 0, rmHalfUp), 1e15L);
  EXPECT_EQ(DecimalRoundValue(1e15 + 0.25, 0, rmRndUp), 1e15L + 1);
  EXPECT_EQ(DecimalRoundValue(12345678901234.5, 1, rmHalfDown), 12345678901234.5L);
}

}  // namespace
}  // namespace kst
