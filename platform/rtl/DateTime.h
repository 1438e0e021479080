// `TDateTime`: the platform's date-time value.
//
// A double counting days since 1899-12-30 00:00; the fraction is the time of
// day. Before that day the value is negative and the fraction still counts
// forward from midnight (-1.25 is 1899-12-29 06:00). Years run from 1 to
// 9999. `TTimeStamp` is the split form: Date counts days from 0001-01-01
// (day 1), Time milliseconds since midnight; day 693594 is 1899-12-30.
#pragma once

#include <cstdint>

namespace platform {

using TDateTime = double;

constexpr int32_t kDateDelta = 693594;  // days from 0001-01-01 (day 1) to 1899-12-30
constexpr int32_t kMSecsPerDay = 86400000;
constexpr int32_t kSecsPerDay = 86400;

struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight
  int32_t Date = 0;  // days, 0001-01-01 is 1
};

bool IsLeapYear(int year);
// 0 for a month outside 1 to 12.
int DaysInMonth(int year, int month);

// Raise EConvertError ("Invalid argument to date encode" / "... time encode")
// for a date outside 0001-01-01 .. 9999-12-31 or a time outside 00:00:00.000
// .. 23:59:59.999.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);

// The value is rounded to the nearest millisecond first, so 23:59:59.9996
// decodes as the next day. Dates outside the years 1..9999 decode as 0/0/0.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min,
                    int& sec, int& msec);

// 1 Sunday .. 7 Saturday.
int DayOfWeek(TDateTime value);

// Raises EConvertError for a value whose day number does not fit.
TTimeStamp DateTimeToTimeStamp(TDateTime value);
// Raises EConvertError for a negative time or a day number below 1.
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);

// Day number (0001-01-01 = 1) of a valid date, and back. The reverse answers
// false for a day number outside the years 1..9999.
int32_t DaysFromCivil(int year, int month, int day);
bool CivilFromDays(int32_t days, int& year, int& month, int& day);

// The local clock.
TDateTime Now();
TDateTime Date();
TDateTime Time();

}  // namespace platform
