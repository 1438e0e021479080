/*
 * Checks the date and time encoding used across the library. A date becomes a day count from
 * 1899-12-30, and the time of day is a fraction of a day. Day numbers from 1 up to the count of
 * 9999-12-31 map one to one onto calendar dates. Invalid parts raise EConvertError, while the Try
 * form reports false. Values before day zero keep a fraction that counts forward from midnight.
 * Each test encodes, decodes back and compares, so a change on either side shows up.
 */
#include "platform/rtl/DateTime.h"

#include <gtest/gtest.h>

#include "platform/rtl/Exception.h"

namespace platform {
namespace {

TEST(DateTime, EncodeDateKnownDays) {
  struct Case {
    int y, m, d;
    double expected;
  } cases[] = {
      {1899, 12, 30, 0},      {1900, 1, 1, 2},       {2000, 3, 1, 36586},
      {1, 1, 1, -693593},     {9999, 12, 31, 2958465}, {1600, 2, 29, -109512},
      {1899, 12, 29, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.expected) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    DecodeDate(c.expected, y, m, d);
    // Packing year, month and day into one number compares all three at once; for example,
    // 2000-03-01 becomes 20000301.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
}

TEST(DateTime, EveryDayRoundTrips) {
  // Walks the whole calendar range: each day number decodes to a date that
  // encodes back to it, and consecutive days are consecutive dates.
  int py = 1, pm = 1, pd = 0;
  for (int32_t day = 1; day <= DaysFromCivil(9999, 12, 31); ++day) {
    int y, m, d;
    ASSERT_TRUE(CivilFromDays(day, y, m, d));
    ASSERT_EQ(DaysFromCivil(y, m, d), day);
    const bool next_day = (y == py && m == pm && d == pd + 1);
    // A month change is accepted only when the previous day was the last of its month, so a
    // skipped or doubled day at a month end fails.
    const bool next_month = (y == py && m == pm + 1 && d == 1 && pd == DaysInMonth(py, pm));
    const bool next_year = (y == py + 1 && m == 1 && d == 1 && pm == 12 && pd == 31);
    ASSERT_TRUE(next_day || next_month || next_year) << y << "-" << m << "-" << d;
    py = y, pm = m, pd = d;
  }
  int y, m, d;
  // Day 0 and the day after 9999-12-31 lie outside the range, so CivilFromDays reports false for
  // both.
  EXPECT_FALSE(CivilFromDays(0, y, m, d));
  EXPECT_FALSE(CivilFromDays(DaysFromCivil(9999, 12, 31) + 1, y, m, d));
}

TEST(DateTime, InvalidArgumentsRaise) {
  EXPECT_THROW(EncodeDate(2001, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
  EXPECT_THROW(EncodeDate(2000, 13, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
  // r starts at 5 so that the next checks show that a failed TryEncodeDate leaves its output as it
  // was.
  TDateTime r = 5;
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, r));
  EXPECT_EQ(r, 5);
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, r));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(2024, 13), 0);
}

TEST(DateTime, TimeAndNegativeValues) {
  const TDateTime t = EncodeTime(13, 45, 30, 250);
  int h, mi, s, ms;
  DecodeTime(t, h, mi, s, ms);
  EXPECT_EQ(std::make_tuple(h, mi, s, ms), std::make_tuple(13, 45, 30, 250));
  // Before 1899-12-30 the fraction still counts forward from midnight.
  const TDateTime v = EncodeDateTime(1899, 12, 29, 6, 0, 0, 0);
  // The whole part -1 gives 1899-12-29, and the 0.25 beside it is 6 of 24 hours, so the sign
  // covers both parts.
  EXPECT_DOUBLE_EQ(v, -1.25);
  int y, m, d;
  DecodeDateTime(v, y, m, d, h, mi, s, ms);
  EXPECT_EQ(std::make_tuple(y, m, d, h, mi), std::make_tuple(1899, 12, 29, 6, 0));
  // Rounding to the millisecond can carry into the next day.
  DecodeDateTime(1.0 - 0.4 / kMSecsPerDay, y, m, d, h, mi, s, ms);
  // The value lies 0.4 ms before day 1 and rounds up to a whole day. The result is 1899-12-31 at
  // 00:00:00.000, not a time of 1000 ms.
  EXPECT_EQ(std::make_tuple(d, h, ms), std::make_tuple(31, 0, 0));
  const TTimeStamp ts = DateTimeToTimeStamp(v);
  // The time stamp counts days so that 1899-12-30 is kDateDelta, which makes the day before one
  // less. Its time is in milliseconds since midnight: 6 hours are 21,600,000.
  EXPECT_EQ(ts.Date, kDateDelta - 1);
  EXPECT_EQ(ts.Time, 6 * 3600000);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(ts), v);
  // Day 0 in a time stamp lies before the first valid day, so converting it raises.
  EXPECT_THROW(TimeStampToDateTime(TTimeStamp{0, 0}), EConvertError);
}

TEST(DateTime, DayOfWeekAndClock) {
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 1, 1)), 2);  // Monday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // Saturday
  // With Sunday as 1, both 0001-01-01 and 2024-01-01 fall on a Monday.
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);
  const TDateTime now = Now();
  // Now, Date and Time read the clock, so only orderings and ranges are checked.
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
  EXPECT_LE(Date(), now);
  EXPECT_GE(Time(), 0.0);
  EXPECT_LT(Time(), 1.0);
}

}  // namespace
}  // namespace platform
