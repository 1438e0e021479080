#include "platform/rtl/Conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "platform/rtl/Arithmetic.h"
#include "platform/rtl/Exception.h"
#include "tests/support/HostileLocale.h"

namespace platform {
namespace {

TEST(Conversions, IntegerText) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"12", true, 12},          {"  12", true, 12},         {"12 ", false, 0},
      {"+7", true, 7},           {"-7", true, -7},           {"- 7", false, 0},
      {"$1F", true, 31},         {"0x1f", true, 31},         {"x10", true, 16},
      {"-$10", true, -16},       {"$FFFFFFFF", true, -1},    {"$100000000", false, 0},
      {"2147483647", true, 2147483647}, {"2147483648", false, 0},
      {"-2147483648", true, -2147483648LL}, {"-2147483649", false, 0},
      {"", false, 0},            {" ", false, 0},            {"-", false, 0},
      {"$", false, 0},           {"1.5", false, 0},          {"12a", false, 0},
      {"\t12", false, 0},        {"0012", true, 12},
  };
  for (const auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(StrToInt64("4294967296"), 4294967296LL);
  int64_t v64;
  EXPECT_FALSE(TryStrToInt64("9223372036854775808", v64));
  try {
    StrToInt("abc");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
  }
}

TEST(Conversions, FloatTextWithDotAndLocaleSeparator) {
  struct Case {
    const char* text;
    bool dot_ok;
    long double dot_value;
    bool locale_ok;
    long double locale_value;
  } cases[] = {
      {"1.5", true, 1.5L, false, 0},
      {"1,5", false, 0, true, 1.5L},
      {" -2.25e2 ", true, -225.0L, false, 0},
      {"-2,25E-2", false, 0, true, -0.0225L},
      {"7", true, 7.0L, true, 7.0L},
      {"+.5", true, 0.5L, false, 0},
      {"5.", true, 5.0L, false, 0},
      {"1e", false, 0, false, 0},
      {".", false, 0, false, 0},
      {"", false, 0, false, 0},
      {"1.2.3", false, 0, false, 0},
      {"1 000", false, 0, false, 0},
      {"1e99999", false, 0, false, 0},
      {"1e-99999", true, 0.0L, true, 0.0L},
      {"nan", false, 0, false, 0},
      {"inf", false, 0, false, 0},
  };
  for (const auto& c : cases) {
    Extended v = -1;
    EXPECT_EQ(TryStrToFloatDot(c.text, v), c.dot_ok) << c.text;
    if (c.dot_ok) {
      EXPECT_EQ(v, c.dot_value) << c.text;
    }
    EXPECT_EQ(TryStrToFloat(c.text, v), c.locale_ok) << c.text;
    if (c.locale_ok) {
      EXPECT_EQ(v, c.locale_value) << c.text;
    }
  }
  // The x87 precision is kept: 0.1 parses to the nearest 64-bit mantissa.
  EXPECT_EQ(StrToFloatDot("0.1"), 0.1L);
  EXPECT_THROW(StrToFloat("x"), EConvertError);
}

TEST(Conversions, FloatToStrGeneralForm) {
  struct Case {
    long double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1.5L, "1,5"},
      {-2, "-2"},
      {100, "100"},
      {1e20L, "1E20"},
      {1.5e-10L, "1,5E-10"},
      {-1.5e-10L, "-1,5E-10"},
      {0.00001L, "0,00001"},
      {0.000001L, "1E-6"},
      {123456789012345.0L, "123456789012345"},
      {1234567890123456.0L, "1,23456789012346E15"},
      {1e15L, "1E15"},
      {1.0L / 3, "0,333333333333333"},
      {2.0L / 3, "0,666666666666667"},
      {static_cast<double>(0.1f), "0,100000001490116"},
      {std::numeric_limits<long double>::infinity(), "INF"},
      {-std::numeric_limits<long double>::infinity(), "-INF"},
      {std::nanl(""), "NAN"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << static_cast<double>(c.value);
  TFormatSettings dot = TFormatSettings::Hungarian();
  dot.DecimalSeparator = '.';
  EXPECT_EQ(FloatToStr(1.25L, dot), "1.25");
}

TEST(Conversions, NumberTextIgnoresTheProcessLocale) {
  kst::test::HostileLocale locale;
  if (!locale.Available()) GTEST_SKIP() << "no comma-decimal locale can be built here";
  EXPECT_EQ(StrToFloatDot("1.5"), 1.5L);
  EXPECT_EQ(StrToFloatDot("-2.5e3"), -2500.0L);
  EXPECT_FALSE(TryStrToFloatDot("1,5", *std::make_unique<Extended>()));
  TFormatSettings dot = TFormatSettings::Hungarian();
  dot.DecimalSeparator = '.';
  EXPECT_EQ(FloatToStr(1.5L, dot), "1.5");
  EXPECT_EQ(FloatToStr(1.5e-10L, dot), "1.5E-10");
  EXPECT_EQ(CurrToStr(StrToCurr("12.25", dot), dot), "12.25");
}

TEST(Conversions, Currency) {
  struct Case {
    const char* text;
    bool ok;
    int64_t scaled;
  } cases[] = {
      {"1,5", true, 15000},
      {"-0,0001", true, -1},
      {"0,00005", true, 0},         // half to even: 0
      {"0,00015", true, 2},         // half to even: 2
      {"0,000051", true, 1},
      {"12", true, 120000},
      {"1,5E2", true, 1500000},
      {"922337203685477,5807", true, std::numeric_limits<int64_t>::max()},
      {"922337203685477,5808", false, 0},
      {"-922337203685477,5808", true, std::numeric_limits<int64_t>::min()},
      {"1.5", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    Currency v;
    EXPECT_EQ(TryStrToCurr(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v.scaled, c.scaled) << c.text;
    }
  }
  EXPECT_EQ(CurrToStr(Currency{15000}), "1,5");
  EXPECT_EQ(CurrToStr(Currency{-1}), "-0,0001");
  EXPECT_EQ(CurrToStr(Currency{70000}), "7");
  EXPECT_EQ(CurrToStr(Currency{std::numeric_limits<int64_t>::min()}), "-922337203685477,5808");
  EXPECT_EQ(Currency::FromDouble(2.00005L).scaled, 20000);  // 2.00005 is below the half in binary
  EXPECT_EQ(Currency::FromDouble(0.5L / 10000).scaled, 0);
  EXPECT_EQ(Currency::FromDouble(1.5L / 10000).scaled, 2);
  EXPECT_THROW(Currency::FromDouble(1e20L), EInvalidOp);
}

TEST(Arithmetic, ErrorsAndTexts) {
  auto message = [](auto fn) -> std::string {
    try {
      fn();
    } catch (const Exception& e) {
      return e.Message();
    }
    return "";
  };
  EXPECT_EQ(message([] { IntDiv(7, 0); }), "Division by zero");
  EXPECT_EQ(message([] { IntDiv(std::numeric_limits<int32_t>::min(), -1); }), "Integer overflow");
  EXPECT_EQ(IntMod(std::numeric_limits<int32_t>::min(), -1), 0);
  EXPECT_EQ(IntDiv(-7, 2), -3);
  EXPECT_THROW(IntDiv(uint32_t{1}, uint32_t{0}), EDivByZero);
  EXPECT_EQ(message([] { FloatDiv(1.0, 0.0); }), "Floating point division by zero");
  EXPECT_EQ(message([] { FloatDiv(0.0, 0.0); }), "Invalid floating point operation");
  EXPECT_EQ(message([] { FloatMul(1e300, 1e300); }), "Floating point overflow");
  EXPECT_EQ(message([] { NarrowFloat<float>(1e300); }), "Floating point overflow");
  EXPECT_THROW(FloatSub(std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()),
               EInvalidOp);
  EXPECT_TRUE(std::isnan(FloatAdd(std::nan(""), 1.0)));  // a NaN operand passes quietly
  EXPECT_EQ(FloatDiv(1.0, 4.0), 0.25);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(Arithmetic, RoundHalvesToEvenAndTrunc) {
  struct Case {
    long double value;
    int64_t round, trunc;
  } cases[] = {
      {0.5L, 0, 0},   {1.5L, 2, 1},    {2.5L, 2, 2},     {3.5L, 4, 3},   {-0.5L, 0, 0},
      {-1.5L, -2, -1}, {-2.5L, -2, -2}, {2.4999L, 2, 2}, {2.5001L, 3, 2}, {-2.7L, -3, -2},
      {9223372036854775807.0L, INT64_MAX, INT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Round(c.value), c.round) << static_cast<double>(c.value);
    EXPECT_EQ(Trunc(c.value), c.trunc) << static_cast<double>(c.value);
  }
  EXPECT_THROW(Round(9223372036854775808.0L), EInvalidOp);
  EXPECT_THROW(Trunc(-1e30L), EInvalidOp);
  EXPECT_THROW(Round(std::nanl("")), EInvalidOp);
}

}  // namespace
}  // namespace platform
