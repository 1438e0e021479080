/*
 * Formats a TDateTime through a format string and parses date and time text, both driven by
 * TFormatSettings. Formatter decodes the value once, then walks the format. Each letter takes its
 * whole run of repeats, and named formats (c, t, ddddd) expand recursively under a depth limit.
 * Scanner reads the text left to right from one position, skipping blanks before every token. The
 * date order comes from ShortDateFormat, and years of two or fewer digits are placed with the
 * century window. The Try functions succeed only when the whole text is consumed, while the Str
 * functions raise EConvertError.
 */
#include "platform/rtl/DateTimeText.h"

#include <cctype>
#include <cmath>

#include "platform/rtl/Exception.h"

namespace platform {
namespace {

// Folds ASCII letters only; cp1250 letters above 127 stay as they are.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool StartsWithNoCase(std::string_view s, size_t pos, std::string_view prefix) {
  // An empty prefix never matches, so an empty TimeAMString or TimePMString cannot match without
  // consuming anything. pos must not exceed s.size(), or the subtraction wraps.
  if (prefix.empty() || s.size() - pos < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Upper(s[pos + i]) != Upper(prefix[i])) return false;
  return true;
}

// Width counts digits only, and longer values are never cut: Pad(7, 2) is "07", Pad(-5, 2) is
// "-05" and Pad(123, 2) is "123".
std::string Pad(int value, int width) {
  std::string s = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return value < 0 ? "-" + s : s;
}

struct Parts {
  int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0, msec = 0, dow = 1;
};

class Formatter {
 public:
  Formatter(TDateTime value, const TFormatSettings& settings) : settings_(settings) {
    DecodeDateTime(value, p_.year, p_.month, p_.day, p_.hour, p_.min, p_.sec, p_.msec);
    // An undecodable date leaves year 0; dow then stays 1 so the day-name lookups keep a valid
    // index.
    p_.dow = p_.year ? DayOfWeek(value) : 1;
  }

  void Append(std::string_view f, int depth) {
    // Nested formats (c, ddddd, t) cannot recurse indefinitely, but a
    // settings string that names itself must still terminate.
    if (depth > 3) return;
    char last = 0;
    size_t i = 0;
    while (i < f.size()) {
      char c = f[i];
      char token = Upper(c);
      if (token >= 'A' && token <= 'Z') {
        // last records only letters, so the "m" in "hh:mm" still follows an hour and means
        // minutes, while the "mm" in "dd.mm" stays the month.
        if (token == 'M' && last == 'H') token = 'N';
        last = token;
      }
      size_t count = 1;
      // Extends count over repeats of the same letter, ignoring case. Branches that do not call
      // run consume one character, unless they set count themselves.
      auto run = [&] {
        while (i + count < f.size() && Upper(f[i + count]) == Upper(c)) ++count;
      };
      switch (token) {
        case 'Y':
          run();
          // "y" or "yy" prints the last two digits (2008 gives "08"); three or more letters print
          // four digits.
          out_ += count <= 2 ? Pad(p_.year % 100, 2) : Pad(p_.year, 4);
          break;
        case 'M':
          run();
          // "m" prints without padding and "mm" with two digits. Three letters give the short name
          // and four or more the long name. Month 0 prints no name.
          if (count <= 2) out_ += Pad(p_.month, static_cast<int>(count));
          else if (p_.month >= 1) out_ += (count == 3 ? settings_.ShortMonthNames : settings_.LongMonthNames)[p_.month - 1];
          break;
        case 'D':
          run();
          // Day names are indexed by dow - 1, so Sunday (1) is entry 0. "ddddd" expands the short
          // date format, and six or more letters the long one.
          if (count <= 2) out_ += Pad(p_.day, static_cast<int>(count));
          else if (count == 3) out_ += settings_.ShortDayNames[p_.dow - 1];
          else if (count == 4) out_ += settings_.LongDayNames[p_.dow - 1];
          else Append(count == 5 ? settings_.ShortDateFormat : settings_.LongDateFormat, depth + 1);
          break;
        case 'H': {
          run();
          int h = p_.hour;
          // Only markers after this hour run count; TwelveHour scans from the run's end to the end
          // of the format.
          if (TwelveHour(f, i + count)) {
            h %= 12;
            // Hour 0 shows as 12 and hour 13 as 1.
            if (h == 0) h = 12;
          }
          out_ += Pad(h, count >= 2 ? 2 : 1);
          break;
        }
        case 'N':
          // An "m" that follows an hour letter: take its own run.
          run();
          out_ += Pad(p_.min, count >= 2 ? 2 : 1);
          break;
        case 'S':
          run();
          out_ += Pad(p_.sec, count >= 2 ? 2 : 1);
          break;
        case 'Z':
          run();
          // "z" prints milliseconds unpadded; "zz" or longer pads to three digits.
          out_ += Pad(p_.msec, count >= 2 ? 3 : 1);
          break;
        case 'T':
          run();
          Append(count == 1 ? settings_.ShortTimeFormat : settings_.LongTimeFormat, depth + 1);
          break;
        case 'C':
          run();
          Append(settings_.ShortDateFormat, depth + 1);
          // The time is added only when it is not exactly midnight, ignoring milliseconds:
          // 00:00:00.500 prints the date alone.
          if (p_.hour != 0 || p_.min != 0 || p_.sec != 0) {
            out_.push_back(' ');
            Append(settings_.LongTimeFormat, depth + 1);
          }
          break;
        case 'A':
          // "am/pm" and "a/p" copy the format's own letters, so case is kept: "AM/PM" at 13:00
          // prints "PM". "ampm" prints the settings strings, and a lone "a" is copied as it is.
          if (StartsWithNoCase(f, i, "am/pm")) {
            out_ += f.substr(i + (p_.hour >= 12 ? 3 : 0), 2);
            count = 5;
          } else if (StartsWithNoCase(f, i, "a/p")) {
            out_ += f.substr(i + (p_.hour >= 12 ? 2 : 0), 1);
            count = 3;
          } else if (StartsWithNoCase(f, i, "ampm")) {
            out_ += p_.hour >= 12 ? settings_.TimePMString : settings_.TimeAMString;
            count = 4;
          } else {
            out_.push_back(c);
          }
          break;
        case '/':
          out_.push_back(settings_.DateSeparator);
          break;
        case ':':
          out_.push_back(settings_.TimeSeparator);
          break;
        case '\'':
        case '"': {
          // The quotes are dropped and an unclosed quote runs to the end. For "'at' h", close is 3
          // and count is 4, which covers the closing quote.
          size_t close = f.find(c, i + 1);
          if (close == std::string_view::npos) close = f.size();
          out_ += f.substr(i + 1, close - i - 1);
          count = close - i + (close < f.size() ? 1 : 0);
          break;
        }
        default:
          out_.push_back(c);
          break;
      }
      i += count;
    }
  }

  std::string Take() { return std::move(out_); }

 private:
  // An am/pm marker later in the format (outside quotes) selects the 12-hour clock.
  static bool TwelveHour(std::string_view f, size_t from) {
    // Quoted text is skipped, so a literal "'am/pm'" does not switch to the 12-hour clock.
    char quote = 0;
    for (size_t i = from; i < f.size(); ++i) {
      if (quote) {
        if (f[i] == quote) quote = 0;
      } else if (f[i] == '"' || f[i] == '\'') {
        quote = f[i];
      } else if (StartsWithNoCase(f, i, "am/pm") || StartsWithNoCase(f, i, "a/p") ||
                 StartsWithNoCase(f, i, "ampm")) {
        return true;
      }
    }
    return false;
  }

  const TFormatSettings& settings_;
  Parts p_;
  std::string out_;
};

// ---- parsing ---------------------------------------------------------------

class Scanner {
 public:
  Scanner(std::string_view s, const TFormatSettings& settings) : s_(s), settings_(settings) {}

  void Blanks() {
    while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
  }
  bool AtEnd() {
    Blanks();
    return pos_ >= s_.size();
  }
  bool Char(char c) {
    Blanks();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool Number(int& value, int& digits) {
    Blanks();
    value = 0;
    digits = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      // A fifth digit fails the whole number ("12345"), and so does having no digit.
      if (++digits > 4) return false;
      value = value * 10 + (s_[pos_++] - '0');
    }
    return digits > 0;
  }
  bool Word(std::string_view w) {
    Blanks();
    if (StartsWithNoCase(s_, pos_, w)) {
      pos_ += w.size();
      return true;
    }
    return false;
  }
  size_t pos() const { return pos_; }
  void set_pos(size_t p) { pos_ = p; }

  bool Date(TDateTime& value) {
    enum { kMDY, kDMY, kYMD } order = kMDY;
    // The first D, Y or M letter sets the order: "dd.mm.yyyy" gives DMY and "yyyy-mm-dd" gives
    // YMD. A format with none of them keeps MDY.
    for (char c : settings_.ShortDateFormat) {
      char u = Upper(c);
      if (u == 'D') { order = kDMY; break; }
      if (u == 'Y') { order = kYMD; break; }
      if (u == 'M') { order = kMDY; break; }
    }
    int n1, n2, n3 = 0, l1, l2, l3 = 0;
    const char sep = settings_.DateSeparator;
    if (!(Number(n1, l1) && Char(sep) && Number(n2, l2))) return false;
    int y, m, d, year_digits;
    // The clock is read only for a date without a year or with a short one.
    auto current_year = [] {
      int y, m, d;
      DecodeDate(platform::Date(), y, m, d);
      return y;
    };
    // A separator with no number after it closes the date ("2008.01.02.").
    bool three = Char(sep) && Number(n3, l3);
    if (three) {
      switch (order) {
        case kMDY: m = n1; d = n2; y = n3; year_digits = l3; break;
        case kDMY: d = n1; m = n2; y = n3; year_digits = l3; break;
        default:   y = n1; m = n2; d = n3; year_digits = l1; break;
      }
      // Accepts an optional trailing separator after the third number.
      Char(sep);
    } else {
      y = current_year();
      year_digits = 4;
      // With two numbers, only DMY reads the day first; YMD and MDY both read month then day.
      if (order == kDMY) { d = n1; m = n2; }
      else { m = n1; d = n2; }
    }
    // The digit count typed decides, not the value: "0008" stays year 8. Example with a window of
    // 50 and the clock in 2024: pivot 1974, so "08" becomes 1908, which is below the pivot and
    // moves to 2008. With no window, it becomes 8 + 2000.
    if (year_digits <= 2) {
      int window = settings_.TwoDigitYearCenturyWindow;
      if (window > 0) {
        int pivot = current_year() - window;
        y += pivot / 100 * 100;
        if (y < pivot) y += 100;
      } else {
        y += current_year() / 100 * 100;
      }
    }
    return TryEncodeDate(y, m, d, value);
  }

  bool Time(TDateTime& value) {
    int base = -1;
    auto marker = [&]() -> int {
      // The marker may come before or after the numbers. The settings strings are tried before the
      // literal "AM" and "PM".
      if (Word(settings_.TimeAMString) || Word("AM")) return 0;
      if (Word(settings_.TimePMString) || Word("PM")) return 12;
      return -1;
    };
    base = marker();
    int hour, min = 0, sec = 0, msec = 0, l;
    // A bare hour is accepted only with a marker: "5 PM" is 17:00, but "5" fails.
    if (!Number(hour, l)) return false;
    bool minutes = false;
    if (Char(settings_.TimeSeparator)) {
      if (!Number(min, l)) return false;
      minutes = true;
      if (Char(settings_.TimeSeparator)) {
        if (!Number(sec, l)) return false;
        // The fraction is read as a whole number of up to four digits, so ",5" means 5 ms, not
        // 500. Values of 1000 or more fail in TryEncodeTime.
        if (Char(settings_.DecimalSeparator) && !Number(msec, l)) return false;
      }
    }
    if (base < 0) base = marker();
    if (base >= 0) {
      // 12 AM becomes 0, 12 PM becomes 12 and 1 PM becomes 13. Hour 0 or 13 with a marker fails.
      if (hour == 0 || hour > 12) return false;
      if (hour == 12) hour = 0;
      hour += base;
    } else if (!minutes) {
      return false;
    }
    return TryEncodeTime(hour, min, sec, msec, value);
  }

 private:
  std::string_view s_;
  const TFormatSettings& settings_;
  size_t pos_ = 0;
};

// Uses the same sign rule as EncodeDateTime.
TDateTime Combine(TDateTime date, TDateTime time) { return date >= 0 ? date + time : date - time; }

[[noreturn]] void Invalid(std::string_view text, const char* what) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings) {
  Formatter f(value, settings);
  f.Append(format, 0);
  return f.Take();
}

std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.ShortDateFormat, value, settings);
}
std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.LongTimeFormat, value, settings);
}
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("c", value, settings);
}

bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  Scanner s(text, settings);
  TDateTime d;
  // AtEnd skips trailing blanks, so they are allowed, but any other leftover text fails.
  if (!s.Date(d) || !s.AtEnd()) return false;
  value = d;
  return true;
}

bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  Scanner s(text, settings);
  TDateTime t;
  if (!s.Time(t) || !s.AtEnd()) return false;
  value = t;
  return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  Scanner s(text, settings);
  TDateTime d = 0, t = 0;
  // The time after a date is optional. A failed date may have consumed text, so the scan rewinds
  // to 0 before trying a time alone.
  if (s.Date(d)) {
    if (!s.AtEnd() && !s.Time(t)) return false;
  } else {
    s.set_pos(0);
    if (!s.Time(t)) return false;
  }
  if (!s.AtEnd()) return false;
  // A missing part stays 0, so a time alone yields just its fraction, and a date alone yields
  // midnight.
  value = Combine(d, t);
  return true;
}

TDateTime StrToDate(std::string_view text, const TFormatSettings& settings) {
  TDateTime v;
  // Invalid always throws, so v is returned only after a successful parse.
  if (!TryStrToDate(text, v, settings)) Invalid(text, "date");
  return v;
}
TDateTime StrToTime(std::string_view text, const TFormatSettings& settings) {
  TDateTime v;
  if (!TryStrToTime(text, v, settings)) Invalid(text, "time");
  return v;
}
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings) {
  TDateTime v;
  if (!TryStrToDateTime(text, v, settings)) Invalid(text, "date and time");
  return v;
}

}  // namespace platform
