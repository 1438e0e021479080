/*
 * Does the calendar arithmetic behind TDateTime. Dates become day numbers counted from 0001-01-01
 * (DaysFromCivil) and come back through 400-, 100- and 4-year cycles (CivilFromDays). Encoding
 * checks ranges in the Try functions and then shifts by kDateDelta. Decoding always goes through
 * DateTimeToTimeStamp, which rounds to the millisecond before splitting the value into day and
 * time. A negative value keeps its fraction counting forward from midnight, so the time is
 * subtracted on both the encode and decode paths.
 */
#include "platform/rtl/DateTime.h"

#include <cmath>
#include <ctime>

#include "platform/rtl/Exception.h"

namespace platform {

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int32_t DaysFromCivil(int year, int month, int day) {
  // Whole years before `year`, then months, then days.
  const int y = year - 1;
  // The date must already be valid; nothing is checked here. Example: 1899-12-30 gives y = 1898,
  // so 692770 + 474 - 18 + 4 = 693230. Adding the 334 days of January to November and then 30
  // gives 693594, which is kDateDelta.
  int32_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days + day;
}

bool CivilFromDays(int32_t days, int& year, int& month, int& day) {
  if (days < 1 || days > DaysFromCivil(9999, 12, 31)) return false;
  // Split off 400-, 100-, 4- and 1-year cycles of the proleptic Gregorian
  // calendar; the last year of a 100- or 4-cycle is the long one.
  int32_t d = days - 1;
  int y = 1;
  y += (d / 146097) * 400;
  d %= 146097;
  int32_t c = d / 36524;
  // c reaches 4 only on the last day of a 400-year cycle. For day 146097 (0400-12-31), d = 146096
  // would give c = 4; clamping to 3 leaves d = 36524, which works down to day 365 of leap year
  // 400, that is December 31.
  if (c == 4) c = 3;
  y += c * 100;
  d -= c * 36524;
  y += (d / 1461) * 4;
  d %= 1461;
  int32_t n = d / 365;
  if (n == 4) n = 3;
  y += n;
  d -= n * 365;
  int m = 1;
  // At this point d is the zero-based day within year y.
  while (d >= DaysInMonth(y, m)) {
    d -= DaysInMonth(y, m);
    ++m;
  }
  year = y;
  month = m;
  day = static_cast<int>(d) + 1;
  return true;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  // 1899-12-30 encodes as 0.0, and 1900-01-01 as 2.0.
  result = static_cast<double>(DaysFromCivil(year, month, day) - kDateDelta);
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
  if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 ||
      msec >= 1000)
    return false;
  // 06:00 gives 21600000 / 86400000 = 0.25. The largest count, 86399999, still fits an int.
  result = static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / kMSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  // EncodeDate runs first, so a bad date throws before the time is checked. Example: 1899-12-29
  // 06:00 gives d = -1 and t = 0.25, which combine to -1.25.
  const TDateTime d = EncodeDate(year, month, day);
  const TDateTime t = EncodeTime(hour, min, sec, msec);
  // The fraction counts forward from midnight on both sides of day 0.
  return d < 0 ? d - t : d + t;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  // Rounded on the absolute value, so the time of a negative value counts
  // forward from its midnight like that of a positive one.
  const double ms = std::nearbyint(std::fabs(value) * kMSecsPerDay);
  const double whole_days = std::floor(ms / kMSecsPerDay);
  const double signed_days = value < 0 ? -whole_days : whole_days;
  // A NaN or infinite value fails isfinite. The range test keeps Date inside int32 before the
  // cast.
  if (!std::isfinite(ms) || signed_days + kDateDelta > 2147483647.0 ||
      signed_days + kDateDelta < -2147483648.0)
    throw EConvertError("Invalid floating point operation: date-time value out of range");
  TTimeStamp ts;
  // whole_days is the floor of ms / kMSecsPerDay, so Time stays within 0 .. 86399999.
  ts.Time = static_cast<int32_t>(ms - whole_days * kMSecsPerDay);
  ts.Date = static_cast<int32_t>(signed_days + kDateDelta);
  return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  if (stamp.Time < 0 || stamp.Date <= 0)
    throw EConvertError("Invalid argument to time stamp conversion");
  const double d = static_cast<double>(stamp.Date) - kDateDelta;
  const double t = static_cast<double>(stamp.Time) / kMSecsPerDay;
  // Mirrors EncodeDateTime: Date 693593 with Time 21600000 gives -1 - 0.25 = -1.25.
  return d < 0 ? d - t : d + t;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  const TTimeStamp ts = DateTimeToTimeStamp(value);
  if (!CivilFromDays(ts.Date, year, month, day)) year = month = day = 0;
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  int32_t ms = DateTimeToTimeStamp(value).Time;
  // Example: Time 45296789 splits into 12 h, leaving 2096789; then 34 min, leaving 56789; then 56
  // s and 789 ms.
  hour = ms / 3600000;
  ms %= 3600000;
  min = ms / 60000;
  ms %= 60000;
  sec = ms / 1000;
  msec = ms % 1000;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min,
                    int& sec, int& msec) {
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
}

int DayOfWeek(TDateTime value) {
  // Day 1 (0001-01-01) was a Monday.
  const int32_t d = DateTimeToTimeStamp(value).Date;
  // Date 1 gives 2 (Monday), and day 693594 (1899-12-30) gives 693594 % 7 = 6, so 7 (Saturday).
  // Adding 7 before the second modulo keeps the result positive for a negative Date.
  return static_cast<int>(((d % 7) + 7) % 7) + 1;
}

TDateTime Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // A leap second (tm_sec 60) is clamped because EncodeTime rejects 60. Dividing tv_nsec by
  // 1000000 gives 0..999 ms. The plain sum is correct because the date part is positive.
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                    static_cast<int>(now.tv_nsec / 1000000));
}

// For the positive values Now returns, trunc leaves midnight of today.
TDateTime Date() { return std::trunc(Now()); }

TDateTime Time() {
  const TDateTime n = Now();
  return n - std::trunc(n);
}

}  // namespace platform
