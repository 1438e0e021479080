// `TFormatSettings`: the locale settings that the run-time library's number,
// currency, date and time texts follow.
//
// The process-wide settings start as the Hungarian defaults of the original's
// Windows installation and are never taken from the C locale or from LANG:
// stored texts and parsed input must read the same on every machine. All
// texts are Windows-1250 bytes.
//
// Format strings follow the library's date/time format syntax (see
// DateTimeText.h): "yyyy.MM.dd." is year, month and day with literal dots.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

struct TFormatSettings {
  // Numbers and currency.
  char DecimalSeparator;
  char ThousandSeparator;
  std::string CurrencyString;
  uint8_t CurrencyFormat;    // positive: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  uint8_t NegCurrFormat;     // the library's 0..15 negative patterns
  uint8_t CurrencyDecimals;
  // Dates and times.
  char DateSeparator;
  char TimeSeparator;
  char ListSeparator;
  std::string ShortDateFormat;
  std::string LongDateFormat;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::string TimeAMString;
  std::string TimePMString;
  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // Sunday first
  std::array<std::string, 7> LongDayNames;
  // A two-digit year is placed within this many years before the current one
  // (0: in the current century).
  int TwoDigitYearCenturyWindow;

  // The Hungarian (hu-HU) defaults, written down in one place.
  static TFormatSettings Hungarian();
};

// The process-wide settings (initially Hungarian). Change them only from the
// single engine thread; conversions read them at each call.
TFormatSettings& FormatSettings();

}  // namespace platform
