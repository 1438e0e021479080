#include "platform/rtl/FormatSettings.h"

namespace platform {

// The values of the Hungarian regional settings the original was used with.
// Accented letters are Windows-1250 bytes: \xE1 a-acute, \xE9 e-acute,
// \xED i-acute, \xF3 o-acute, \xF6 o-umlaut, \xF5 o-double-acute,
// \xFA u-acute, \xFC u-umlaut, \xFB u-double-acute; \xA0 is the no-break space.
TFormatSettings TFormatSettings::Hungarian() {
  TFormatSettings s;
  s.DecimalSeparator = ',';
  s.ThousandSeparator = '\xA0';
  s.CurrencyString = "Ft";
  s.CurrencyFormat = 3;  // "1 Ft"
  s.NegCurrFormat = 8;   // "-1 Ft"
  s.CurrencyDecimals = 2;
  s.DateSeparator = '.';
  s.TimeSeparator = ':';
  s.ListSeparator = ';';
  s.ShortDateFormat = "yyyy.MM.dd.";
  s.LongDateFormat = "yyyy. MMMM d.";
  s.ShortTimeFormat = "H:mm";
  s.LongTimeFormat = "H:mm:ss";
  s.TimeAMString = "de.";
  s.TimePMString = "du.";
  s.ShortMonthNames = {"jan.", "febr.", "m\xE1rc.", "\xE1pr.", "m\xE1j.", "j\xFAn.",
                       "j\xFAl.", "aug.", "szept.", "okt.", "nov.", "dec."};
  s.LongMonthNames = {"janu\xE1r",  "febru\xE1r", "m\xE1rcius",  "\xE1prilis",
                      "m\xE1jus",   "j\xFAnius",  "j\xFAlius",   "augusztus",
                      "szeptember", "okt\xF3" "ber", "november", "december"};
  s.ShortDayNames = {"V", "H", "K", "Sze", "Cs", "P", "Szo"};
  s.LongDayNames = {"vas\xE1rnap", "h\xE9tf\xF5", "kedd", "szerda",
                    "cs\xFCt\xF6rt\xF6k", "p\xE9ntek", "szombat"};
  s.TwoDigitYearCenturyWindow = 50;
  return s;
}

TFormatSettings& FormatSettings() {
  static TFormatSettings settings = TFormatSettings::Hungarian();
  return settings;
}

}  // namespace platform
