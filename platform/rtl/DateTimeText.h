// The run-time library's date and time texts: FormatDateTime and the locale
// parsers behind StrToDate, StrToTime and StrToDateTime.
//
// Format letters (any case): d dd (day), ddd dddd (short/long day name),
// ddddd dddddd (short/long date format), m mm (month, or minute right after
// an hour letter), mmm mmmm (month names), yy yyyy, h hh, n nn, s ss, z zzz,
// t tt (short/long time format), c (short date, then the long time unless the
// time is midnight), am/pm a/p (12-hour clock, letters as written), ampm (the
// settings' AM/PM strings), "/" and ":" (the settings' separators), text in
// single or double quotes verbatim; every other character is copied.
//
// Parsing: the order of year, month and day comes from the first of the
// letters d, m, y in ShortDateFormat; fields are numbers separated by the
// DateSeparator (blanks allowed around them, one trailing separator allowed,
// as in "2008.01.02."); a date of two fields is in the current year; a year of
// one or two digits falls within TwoDigitYearCenturyWindow years before now.
// A time is hours[:minutes[:seconds[<decimal separator>milliseconds]]] with an
// optional AM/PM marker before or after; hours alone need the marker.
// Failures raise EConvertError ("'x' is not a valid date" / "time" /
// "date and time"); impossible calendar values fail the same way.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"

namespace platform {

std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings = FormatSettings());

// ShortDateFormat; LongTimeFormat; "c".
std::string DateToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());
std::string TimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());

bool TryStrToDate(std::string_view text, TDateTime& value,
                  const TFormatSettings& settings = FormatSettings());
bool TryStrToTime(std::string_view text, TDateTime& value,
                  const TFormatSettings& settings = FormatSettings());
bool TryStrToDateTime(std::string_view text, TDateTime& value,
                      const TFormatSettings& settings = FormatSettings());
TDateTime StrToDate(std::string_view text, const TFormatSettings& settings = FormatSettings());
TDateTime StrToTime(std::string_view text, const TFormatSettings& settings = FormatSettings());
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings = FormatSettings());

}  // namespace platform
