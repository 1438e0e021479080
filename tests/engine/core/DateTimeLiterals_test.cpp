#include "engine/core/DateTimeLiterals.h"

#include <gtest/gtest.h>

#include "platform/rtl/Exception.h"

namespace kst {
namespace {

using platform::EncodeDate;
using platform::EncodeDateTime;
using platform::EncodeTime;
using platform::TDateTime;

TEST(DateTimeLiterals, DateForms) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"2008-01-02", true},  {"2008/01/02", true},   {"2008-01-02Z", true},
      {"2008 01 02", true},  {"2008-01-02ZZ", false}, {"20080102x", false},
      {"2008-1-02", false},  {"2008-01-2", false},    {"", false},
      {"2008--01-02", false}, {"08-01-02", false},    {"2008-01", false},
  };
  for (const auto& c : cases) {
    TDateTime d = -7;
    EXPECT_EQ(ParseDateLiteral(c.text, d), c.ok) << c.text;
    EXPECT_EQ(d, c.ok ? EncodeDate(2008, 1, 2) : -7) << c.text;
  }
  TDateTime d;
  EXPECT_THROW(ParseDateLiteral("2008-13-02", d), platform::EConvertError);
  EXPECT_THROW(ParseDateLiteral("2007-02-29", d), platform::EConvertError);
}

TEST(DateTimeLiterals, TimeAndDateTime) {
  TDateTime v = 0;
  EXPECT_TRUE(ParseTimeLiteral("13:14:15", v));
  EXPECT_EQ(v, EncodeTime(13, 14, 15, 0));
  EXPECT_FALSE(ParseTimeLiteral("13:14", v));
  EXPECT_FALSE(ParseTimeLiteral("13:14:15.5", v));
  EXPECT_THROW(ParseTimeLiteral("24:00:00", v), platform::EConvertError);

  EXPECT_TRUE(ParseDateTimeLiteral("2008-01-02 13:14:15", v));
  EXPECT_EQ(v, EncodeDateTime(2008, 1, 2, 13, 14, 15, 0));
  // Before 1899-12-30 the time still counts forward from that day's midnight.
  EXPECT_TRUE(ParseDateTimeLiteral("1800-01-01 12:00:00", v));
  int y, m, d, h, mi, s, ms;
  platform::DecodeDateTime(v, y, m, d, h, mi, s, ms);
  EXPECT_EQ(std::make_tuple(y, m, d, h), std::make_tuple(1800, 1, 1, 12));
  EXPECT_FALSE(ParseDateTimeLiteral("2008-01-02", v));
  EXPECT_FALSE(ParseDateTimeLiteral("2008-01-02 13:14:15:1", v));
}

TEST(DateTimeLiterals, ReadDigitFieldMovesPastTheSeparator) {
  int pos = 1, value = 0;
  EXPECT_TRUE(ReadDigitField("12-345", pos, 2, value));
  EXPECT_EQ(value, 12);
  EXPECT_EQ(pos, 4);
  EXPECT_FALSE(ReadDigitField("12-345", pos, 2, value));
  EXPECT_EQ(pos, 8);  // one past the end
  pos = 1;
  EXPECT_FALSE(ReadDigitField("99999999999999999999", pos, 4, value));
}

}  // namespace
}  // namespace kst
