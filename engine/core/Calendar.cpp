/*
 * Gives the calendar parts of a platform date-time. Each date part decodes through
 * DecodeValidDate, which turns the decoder's year 0 into an EConvertError; HourOf decodes only the
 * time and makes no year check of its own.
 */
#include "engine/core/Calendar.h"

#include "platform/rtl/Exception.h"

namespace kst {

void DecodeValidDate(platform::TDateTime value, int& year, int& month, int& day) {
  platform::DecodeDate(value, year, month, day);
  if (year == 0) throw platform::EConvertError("Invalid argument to date decode");
}

int YearOf(platform::TDateTime value) {
  int y, m, d;
  DecodeValidDate(value, y, m, d);
  return y;
}

int MonthOf(platform::TDateTime value) {
  int y, m, d;
  DecodeValidDate(value, y, m, d);
  return m;
}

int HourOf(platform::TDateTime value) {
  int h, n, s, ms;
  platform::DecodeTime(value, h, n, s, ms);
  return h;
}

int DayOfTheYearOf(platform::TDateTime value) {
  int y, m, d;
  DecodeValidDate(value, y, m, d);
  return platform::DaysFromCivil(y, m, d) - platform::DaysFromCivil(y, 1, 1) + 1;
}

int DayOfTheWeekOf(platform::TDateTime value) {
  int y, m, d;
  DecodeValidDate(value, y, m, d);
  // Day 1 of the count (0001-01-01) was a Monday.
  const int32_t count = platform::DaysFromCivil(y, m, d);
  // Day 1 gives (1 - 1) % 7 + 1 = 1, a Monday; day 7 gives 7, a Sunday; day 8 wraps back to 1.
  return (count - 1) % 7 + 1;
}

}  // namespace kst
