// Calendar parts of a platform date-time value (days since 1899-12-30, the
// time as the fraction), as the date functions and date formats need them.
//
// Each raises the platform's EConvertError for a value outside the date-time
// range (a NaN, an infinity, a day number beyond the years 1 to 9999).
#pragma once

#include "platform/rtl/DateTime.h"

namespace kst {

int YearOf(platform::TDateTime value);
int MonthOf(platform::TDateTime value);
int HourOf(platform::TDateTime value);
// 1 for the first of January: the whole days since the first of January of
// the value's year, plus 1.
int DayOfTheYearOf(platform::TDateTime value);
// ISO day of the week: 1 Monday .. 7 Sunday.
int DayOfTheWeekOf(platform::TDateTime value);

// The value's year, month and day; EConvertError for a value outside the
// years 1 to 9999 (the platform's decoder answers 0/0/0 for those).
void DecodeValidDate(platform::TDateTime value, int& year, int& month, int& day);

}  // namespace kst
