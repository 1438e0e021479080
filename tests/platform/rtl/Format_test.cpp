/*
 * Checks Format, which fills a printf-like pattern from a braced list of arguments. It covers
 * width, precision, left alignment, argument index and '*' specifiers, and the %n form with
 * thousands separators. Floating-point output keeps a '.' decimal point even when the process
 * locale uses a comma. Arguments of the wrong kind, missing arguments and unknown or cut-off
 * directives raise EConvertError.
 */
#include "platform/rtl/Format.h"

#include <gtest/gtest.h>

#include "platform/rtl/Exception.h"
#include "tests/support/HostileLocale.h"

namespace platform {
namespace {

TEST(Format, Directives) {
  // For %d the precision is a minimum digit count, filled with zeros after the sign, while the
  // width fills with spaces; a longer number is never cut.
  struct Case {
    const char* expected;
    std::string actual;
  } cases[] = {
      {"7", Format("%d", {7})},
      {"-42", Format("%d", {-42})},
      {"1099511627776", Format("%d", {int64_t{1} << 40})},
      {"00042", Format("%.5d", {42})},
      {"-00042", Format("%.5d", {-42})},
      {"   42", Format("%5d", {42})},
      {"42   |", Format("%-5d|", {42})},
      {"07", Format("%.2d", {7})},
      {"123", Format("%.2d", {123})},
      {"a=x b=yz", Format("a=%s b=%s", {"x", std::string("yz")})},
      {"ab", Format("%.2s", {"abcd"})},
      {"100%", Format("%d%%", {100})},
      {"FF", Format("%x", {255})},
      {"1.50", Format("%f", {1.5})},
      {"1.500", Format("%.3f", {1.5})},
      {"second first", Format("%1:s %0:s", {"first", "second"})},
      {"  ab", Format("%*s", {4, "ab"})},
      {"-1,234,567.50", Format("%n", {-1234567.5})},
      {"123.00", Format("%n", {123.0})},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(Format, FloatsIgnoreTheProcessLocale) {
  kst::test::HostileLocale locale;
  // Building the comma locale can fail on some hosts; the test is then skipped rather than failed.
  if (!locale.Available()) GTEST_SKIP() << "no comma-decimal locale can be built here";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5");  // the C library now follows the process locale
  EXPECT_EQ(Format("%f", {1.5}), "1.50");
  EXPECT_EQ(Format("%.3f", {-2.25}), "-2.250");
  EXPECT_EQ(Format("%n", {-1234567.5}), "-1,234,567.50");
  EXPECT_EQ(Format("%g", {1.5}), "1.5");
  // %e writes an upper-case E and a three-digit exponent: 1234.5 with precision 3 becomes
  // 1.23E+003.
  EXPECT_EQ(Format("%.3e", {1234.5}), "1.23E+003");
}

TEST(Format, WrongArgumentsRaise) {
  EXPECT_THROW(Format("%d", {"text"}), EConvertError);
  EXPECT_THROW(Format("%s", {5}), EConvertError);
  EXPECT_THROW(Format("%d %d", {5}), EConvertError);
  EXPECT_THROW(Format("%q", {5}), EConvertError);
  EXPECT_THROW(Format("%", {}), EConvertError);
  // %f takes only a floating-point argument, and an integer raises instead of being converted.
  EXPECT_THROW(Format("%f", {5}), EConvertError);
}

}  // namespace
}  // namespace platform
