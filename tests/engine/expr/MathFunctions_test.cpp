// The mathematical functions: results, kinds and types on typical, null and
// edge inputs; ROUND's modes; domain errors instead of NaN or infinity; the
// 32-bit cut of the integer results and the error beyond 64 bits.
#include "engine/expr/MathFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/expr/Expression.h"
#include "platform/rtl/Random.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/TestCursor.h"

namespace kst {
namespace {

using namespace test;

// Fixture whose cursor has four columns with I = -7, SM = -300 and C = -2.5; column 2 (N) is left
// unset, and the null tests expect it to read as null.
class MathFunctionsTest : public ::testing::Test {
 protected:
  // The column order fixes the indexes passed to Set: 0 is I, 1 is SM, 2 is N and 3 is C. The
  // negative values let ABS and SIGN show a change of sign.
  MathFunctionsTest() : c({{"I", fkInteger}, {"SM", fkSmallInt}, {"N", fkInteger}, {"C", fkCurrency}}) {
    TKSTVariant i{vkInteger};
    i.SetAsInteger(-7);
    c.Set(0, i);
    TKSTVariant s{vkSmallInt};
    s.SetAsSmallInt(-300);
    c.Set(1, s);
    TKSTVariant m{vkCurrency};
    m.SetAsCurrency(-2.5);
    c.Set(3, m);
  }
  // Builds an expression bound to the fixture cursor so that column names resolve. Its lexer is
  // stepped with NextCommand before ParseValue reads from it, and the expression owns that lexer,
  // so the returned pointer keeps it alive.
  std::unique_ptr<TKSTExpression> Parse(const std::string& text) {
    auto e = std::make_unique<TKSTExpression>();
    e->Cursor = &c;
    e->OwnLexer = std::make_unique<TKSTLexer>(text);
    e->OwnLexer->NextCommand();
    e->ParseValue(nullptr, e->OwnLexer.get());
    return e;
  }
  TestCursor c;
};

// One row of the table test: the expression text, the expected value (compared within 1e-12), and
// the variant kind and declared field type the result must have.
struct MathCase {
  const char* text;
  double value;
  uint8_t kind;
  uint8_t type;
};

TEST_F(MathFunctionsTest, ResultsKindsAndTypes) {
  // ABS keeps the operand's kind, and a float literal gives FLOAT. SQR of an integer kind declares
  // LARGEINT but stores INTEGER while the square fits, e.g. SQR(SM) = 90000. With digits, ROUND
  // gives FLOAT, and negative digits round left of the point: 1250 at -2 is a tie between 1200 and
  // 1300, and half to even picks 1200.
  const MathCase cases[] = {
      {"ABS(I)", 7, vkInteger, fkInteger},
      {"ABS(SM)", 300, vkSmallInt, fkSmallInt},
      {"ABS(C)", 2.5, vkCurrency, fkCurrency},
      {"ABS(-2.5)", 2.5, vkFloat, fkFloat},
      {"ABS(3)", 3, vkInteger, fkInteger},
      {"ACOS(1)", 0, vkFloat, fkFloat},
      {"ASIN(1)", M_PI / 2, vkFloat, fkFloat},
      {"ATAN(1)", M_PI / 4, vkFloat, fkFloat},
      {"COS(0)", 1, vkFloat, fkFloat},
      {"SIN(0)", 0, vkFloat, fkFloat},
      {"EXP(1)", M_E, vkFloat, fkFloat},
      {"EXP(-1000)", 0, vkFloat, fkFloat},
      {"LOG(1)", 0, vkFloat, fkFloat},
      {"SQRT(2.25)", 1.5, vkFloat, fkFloat},
      {"POWER(2, 10)", 1024, vkFloat, fkFloat},
      {"POWER(2, -1)", 0.5, vkFloat, fkFloat},
      {"CEIL(2.1)", 3, vkInteger, fkInteger},
      {"CEIL(-2.1)", -2, vkInteger, fkInteger},
      {"FLOOR(2.9)", 2, vkInteger, fkInteger},
      {"FLOOR(-2.1)", -3, vkInteger, fkInteger},
      {"SIGN(-0.5)", -1, vkInteger, fkInteger},
      {"SIGN(0)", 0, vkInteger, fkInteger},
      {"SIGN(I * -1)", 1, vkInteger, fkInteger},
      {"SQR(I)", 49, vkInteger, fkLargeInt},  // an integer square is LARGEINT, its value INTEGER where that holds it
      {"SQR(SM)", 90000, vkInteger, fkLargeInt},
      {"SQR(CAST(3000000000 AS LARGEINT))", 9e18, vkLargeInt, fkLargeInt},
      {"SQR(1.5)", 2.25, vkFloat, fkFloat},
      // ROUND: half to even with one operand, as an INTEGER.
      {"ROUND(2.5)", 2, vkInteger, fkInteger},
      {"ROUND(3.5)", 4, vkInteger, fkInteger},
      {"ROUND(-2.5)", -2, vkInteger, fkInteger},
      {"ROUND(2.345, 2)", 2.34, vkFloat, fkFloat},
      {"ROUND(2.355, 2)", 2.36, vkFloat, fkFloat},
      {"ROUND(1250, -2)", 1200, vkFloat, fkFloat},
      // The nine modes on a tie and off a tie.
      {"ROUND(2.345, 2, HALFEVEN)", 2.34, vkFloat, fkFloat},
      {"ROUND(2.345, 2, HALFPOS)", 2.35, vkFloat, fkFloat},
      {"ROUND(-2.345, 2, HALFPOS)", -2.34, vkFloat, fkFloat},
      {"ROUND(2.345, 2, HALFNEG)", 2.34, vkFloat, fkFloat},
      {"ROUND(2.345, 2, HALFDOWN)", 2.34, vkFloat, fkFloat},
      {"ROUND(-2.345, 2, HALFUP)", -2.35, vkFloat, fkFloat},
      {"ROUND(2.341, 2, RNDNEG)", 2.34, vkFloat, fkFloat},
      {"ROUND(-2.341, 2, RNDNEG)", -2.35, vkFloat, fkFloat},
      {"ROUND(2.341, 2, RNDPOS)", 2.35, vkFloat, fkFloat},
      {"ROUND(-2.349, 2, RNDDOWN)", -2.34, vkFloat, fkFloat},
      {"ROUND(-2.341, 2, RNDUP)", -2.35, vkFloat, fkFloat},
  };
  // Every case is checked for its kind, its value, its declared type, and a data size of 0.
  for (const MathCase& k : cases) {
    SCOPED_TRACE(k.text);
    auto e = Parse(k.text);
    ASSERT_TRUE(e->Root);
    const TKSTVariant& v = *e->GetValue(true);
    EXPECT_EQ(+v.Kind(), +k.kind);
    EXPECT_NEAR(v.GetAsDouble(), k.value, 1e-12);
    EXPECT_EQ(+e->GetDataType(), +k.type);
    EXPECT_EQ(e->GetDataSize(), 0);
  }
}

TEST_F(MathFunctionsTest, NullsAndRandom) {
  // A null operand is no number (30016); ABS keeps a null of its kind.
  for (const char* text : {"SQRT(N)", "CEIL(N)", "ROUND(N)", "ROUND(1.5, N)", "POWER(2, N)", "SIGN(N)", "RAND(N)"})
    EXPECT_EQ(CodeOf([&] { Parse(text)->GetValue(true); }), 30016) << text;
  // ABS is the one function here that passes a null through, keeping N's INTEGER kind instead of
  // raising 30016.
  auto abs = Parse("ABS(N)");
  EXPECT_TRUE(abs->GetValue(true)->IsNull());
  EXPECT_EQ(+abs->GetValue(true)->Kind(), +vkInteger);

  // Seeding the shared generator makes the draws repeatable. The loop checks that 50 draws of
  // RAND(10) are INTEGERs from 0 to 9.
  platform::SetRandSeed(12345);
  auto rand = Parse("RAND(10)");
  for (int i = 0; i < 50; ++i) {
    const TKSTVariant& v = *rand->GetValue(true);
    EXPECT_EQ(+v.Kind(), +vkInteger);
    EXPECT_GE(v.GetAsInteger(), 0);
    EXPECT_LT(v.GetAsInteger(), 10);
  }
  // The process-wide generator: the same seed draws the same numbers.
  platform::SetRandSeed(12345);
  // After the same seed, the test expects RAND(10) to return exactly the first value
  // platform::Random(10) draws.
  const int32_t expected = platform::Random(10);
  platform::SetRandSeed(12345);
  EXPECT_EQ(rand->GetValue(true)->GetAsInteger(), expected);
  // A bound of 0 yields 0 rather than an error.
  EXPECT_EQ(Parse("RAND(0)")->GetValue(true)->GetAsInteger(), 0);
}

TEST_F(MathFunctionsTest, NoNumberOrInfinityReachesAValue) {
  // The C math library would give NaN or infinity for each of these: the square root of -1, the
  // log of 0, exp(1000) overflowing a double, or 10^400. Each function raises 30760 naming itself
  // instead. EXP(-1000) underflows to 0 and is accepted in the first test.
  const std::pair<const char*, const char*> cases[] = {
      {"SQRT(-1)", "SQRT"},   {"LOG(0)", "LOG"},       {"LOG(-1)", "LOG"},      {"ACOS(2)", "ACOS"},
      {"ASIN(-1.5)", "ASIN"}, {"EXP(1000)", "EXP"},    {"POWER(0, -1)", "POWER"}, {"POWER(-8, 0.5)", "POWER"},
      {"POWER(10, 400)", "POWER"}, {"SQR(1E200)", "SQR"},
  };
  for (const auto& [text, name] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(MessageOf([&] { Parse(text)->GetValue(true); }, 30760),
              std::string("Invalid argument for function '") + name + "' - Native error: 30760");
  }
}

// CEIL, FLOOR and ROUND with one operand answer INTEGER up to its limits;
// a whole number beyond them is refused, never given as its low 32 bits.
TEST_F(MathFunctionsTest, IntegerResultsBeyondIntegerAreRefused) {
  // The limits that still fit: 2147483646.5 rounds up to INT32_MAX, and -2147483647.5 rounds down
  // to INT32_MIN.
  const std::pair<const char*, int32_t> held[] = {
      {"CEIL(2147483646.5)", INT32_MAX},
      {"FLOOR(-2147483647.5)", INT32_MIN},
      {"ROUND(2147483647.0)", INT32_MAX},
  };
  for (const auto& [text, value] : held) {
    SCOPED_TRACE(text);
    auto e = Parse(text);
    const TKSTVariant& v = *e->GetValue(true);
    EXPECT_EQ(+v.Kind(), +vkInteger);
    EXPECT_EQ(v.GetAsInteger(), value);
  }
  // One step past either limit is refused with 30761. This includes 4294967295, whose low 32 bits
  // would read as -1, and 1e19, which is beyond 64 bits.
  const std::pair<const char*, const char*> refused[] = {
      {"CEIL(2147483647.5)", "CEIL"},  {"FLOOR(2147483648.5)", "FLOOR"}, {"ROUND(4294967295.0)", "ROUND"},
      {"FLOOR(-2147483648.5)", "FLOOR"}, {"CEIL(4294967296.5)", "CEIL"},  {"CEIL(9.2e18)", "CEIL"},
      {"CEIL(1e19)", "CEIL"},          {"FLOOR(-1e19)", "FLOOR"},
  };
  for (const auto& [text, name] : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(MessageOf([&] { Parse(text)->GetValue(true); }, 30761),
              std::string("Result of function '") + name + "' is out of the integer range - Native error: 30761");
  }
  // ROUND beyond 64 bits gives 30763 rather than 30761, as ROUND with digits does on 1e30 below.
  EXPECT_EQ(CodeOf([&] { Parse("ROUND(1e19)")->GetValue(true); }), 30763);
  // A kind's minimum has its absolute value in a wider kind, exactly; the
  // LARGEINT minimum has none, nor has a square beyond LARGEINT.
  auto abs_of_min = Parse("ABS(CAST(-2147483648 AS INTEGER))");
  // The absolute value of INT32_MIN, 2147483648, does not fit INTEGER, so ABS widens to LARGEINT.
  // INT64_MIN has no wider kind and gives 30765.
  const TKSTVariant& abs_min = *abs_of_min->GetValue(true);
  EXPECT_EQ(+abs_min.Kind(), +vkLargeInt);
  EXPECT_EQ(abs_min.GetAsLargeint(), 2147483648);
  EXPECT_EQ(MessageOf([&] { Parse("ABS(-9223372036854775807 - 1)")->GetValue(true); }, 30765),
            "Result of function 'ABS' is out of the range of its kind - Native error: 30765");
  // 4000000000 squared is 1.6e19, beyond INT64_MAX, so SQR raises 30765 rather than wrapping.
  EXPECT_EQ(CodeOf([&] { Parse("SQR(CAST(4000000000 AS LARGEINT))")->GetValue(true); }), 30765);
  EXPECT_EQ(CodeOf([&] { Parse("ROUND(1e30, 2)")->GetValue(true); }), 30763);
}

// Only the nine named modes are accepted. Any other word, even a keyword such as SELECT, is
// reported with 30762, quoting the word.
TEST_F(MathFunctionsTest, ARoundingModeMustBeOneOfTheNineWords) {
  EXPECT_EQ(MessageOf([&] { Parse("ROUND(2.5, 0, SELECT)")->GetValue(true); }, 30762),
            "Unknown rounding mode 'SELECT' for function 'ROUND' - Native error: 30762");
}

}  // namespace
}  // namespace kst
