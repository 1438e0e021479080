/*
 * Implements TDateFormater. The constructor runs Parse once, which splits the format into tokens_;
 * every later call only walks that token list. TextToDateTime reads input left to right by token,
 * moving a single position through the text by fixed or short field widths. DateTimeToText writes
 * one piece per token and looks up names in the process-wide format settings. ResultSize reads the
 * same settings to bound that output, and ResultFieldKind classifies the tokens.
 */
#include "engine/core/DateFormater.h"

#include <algorithm>

#include "engine/core/Calendar.h"
#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "platform/rtl/CaseMap.h"
#include "platform/rtl/Conversions.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/FormatSettings.h"

namespace kst {
namespace {

constexpr const char* kRomanMonths[12] = {"I",   "II", "III", "IV", "V",  "VI",
                                          "VII", "VIII", "IX", "X",  "XI", "XII"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Kinds 0 to 14 are the year, quarter, month and day words; kinds 15 to 25 are the hour, minute,
// second and AMPM words. Literals (26) fall in neither group.
bool IsDateWord(uint8_t kind) { return kind <= dftD; }
bool IsTimeWord(uint8_t kind) { return kind >= dftHH12 && kind <= dftAMPM; }

// A date field as a decimal number. The platform's integer conversion also
// reads hexadecimal ("$1F", "x1F"); a date field must not.
int32_t FieldNumber(std::string_view field) {
  // Only digits, blanks and signs reach StrToInt. A field such as "1F" or "$1" raises here with
  // the platform's own message text.
  for (char c : field)
    if (!IsDigit(c) && c != ' ' && c != '+' && c != '-')
      throw platform::EConvertError("'" + std::string(field) + "' is not a valid integer value");
  return platform::StrToInt(field);
}

// Used for the name words, where the longest name in the settings bounds the text a word can
// produce.
size_t LongestOf(const auto& names) {
  size_t longest = 0;
  for (const std::string& n : names) longest = std::max(longest, n.size());
  return longest;
}

// Pads to at least two digits: 5 gives "05", and 123 stays "123".
std::string TwoDigits(int v) { return platform::Format("%.2d", {v}); }

}  // namespace

uint8_t TDateFormater::TokenKindOf(std::string_view text) {
  // ASCII only: the C library's toupper follows the process locale.
  const std::string upper = platform::UpperCase(text);
  for (size_t i = 0; i < DateFormatWords.size(); ++i)
    if (DateFormatWords[i] == upper) return static_cast<uint8_t>(i);
  return dftLiteral;
}

void TDateFormater::Parse(std::string_view format) {
  tokens_.clear();
  size_t literal_start = 0;
  char open_quote = 0;  // the quote character of an open quoted part
  // Emits the text from literal_start up to end as one literal token, or nothing when that span is
  // empty, so adjacent words leave no empty literals between them.
  auto flush_literal = [&](size_t end) {
    if (end > literal_start)
      tokens_.push_back({dftLiteral, std::string(format.substr(literal_start, end - literal_start))});
  };

  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (open_quote != 0) {
      if (c == open_quote) {
        // The quoted text is a literal of its own, even when empty.
        tokens_.push_back({dftLiteral, std::string(format.substr(literal_start, i - literal_start))});
        open_quote = 0;
        literal_start = i + 1;
      }
      ++i;
      continue;
    }
    if (c == '\'' || c == '"') {
      flush_literal(i);
      open_quote = c;
      literal_start = i + 1;
      ++i;
      continue;
    }
    bool matched = false;
    // Tries lengths from min(5, remaining) down to 1 and takes the first word found. "DDD"
    // therefore wins over "DD" then "D", and "MMDD" becomes MM and DD, because "MMDD" and "MMD"
    // are not words.
    const size_t longest = std::min<size_t>(MaxFormatWordLength, format.size() - i);
    for (size_t len = longest; len >= 1; --len) {
      const uint8_t kind = TokenKindOf(format.substr(i, len));
      if (kind == dftLiteral) continue;
      flush_literal(i);
      tokens_.push_back({kind, std::string(format.substr(i, len))});
      i += len;
      literal_start = i;
      matched = true;
      break;
    }
    // An unmatched character leaves literal_start where it is, so a run of such characters joins
    // into one literal token.
    if (!matched) ++i;
  }
  // Pending literal text, also that of a quoted part left open.
  flush_literal(format.size());
}

platform::TDateTime TDateFormater::TextToDateTime(std::string_view text) const {
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

  // Returns up to count characters, or an empty field past the end. It always advances pos by
  // count, so each later field starts at its fixed offset.
  auto take = [&](size_t count) {
    std::string_view field = pos < text.size() ? text.substr(pos, count) : std::string_view();
    pos += count;
    return field;
  };
  // One character, or two when the one after the first is a digit.
  auto take_short = [&]() {
    // For "7/3" at pos 0 the next character is '/', so one character is read. For "12/3" two are
    // read.
    return take(pos + 1 < text.size() && IsDigit(text[pos + 1]) ? 2 : 1);
  };

  for (const TDateFormatToken& token : tokens_) {
    switch (token.Kind) {
      case dftYYYY:
      case dftYEAR: year = FieldNumber(take(4)); break;
      case dftYY: {
        const int yy = FieldNumber(take(2));
        // Two-digit years pivot at 30: "29" gives 2029 and "30" gives 1930.
        year = yy < 30 ? 2000 + yy : 1900 + yy;
        break;
      }
      // The quarter becomes its first month: 3 gives month 7.
      case dftQ: month = (FieldNumber(take(1)) - 1) * 3 + 1; break;
      case dftMM: month = FieldNumber(take(2)); break;
      case dftDD: day = FieldNumber(take(2)); break;
      case dftHH24: hour = FieldNumber(take(2)); break;
      case dftNN: minute = FieldNumber(take(2)); break;
      case dftSS: second = FieldNumber(take(2)); break;
      case dftM: month = FieldNumber(take_short()); break;
      case dftD: day = FieldNumber(take_short()); break;
      // H and H12 are read like the other hour words: passing over them as
      // one character of text dropped the hour and, for two digits, broke
      // the fields after it.
      case dftHH12:
      case dftHH:
      case dftH24:
      case dftH12:
      case dftH: hour = FieldNumber(take_short()); break;
      case dftN: minute = FieldNumber(take_short()); break;
      case dftS: second = FieldNumber(take_short()); break;
      case dftAMPM: {
        const std::string word(take(2));
        const std::string upper = platform::UpperCase(word);
        // Adds to the hour already read, so the hour word must come before AMPM in the format.
        if (upper == "PM")
          hour += 12;
        else if (upper != "AM")
          throw EKSTException(kErrAmPmExpected, {word});
        break;
      }
      default:
        // Names, the Roman month, the day of the year or week and literals are not read: as many characters as the item's own text
        // are passed over.
        pos += token.Text.size();
        break;
    }
  }

  // When any of year, month or day is 0 (a word absent or read as 0), the date parts read are
  // dropped and only the time is encoded.
  if (year == 0 || month == 0 || day == 0) return platform::EncodeTime(hour, minute, second, 0);
  return platform::EncodeDateTime(year, month, day, hour, minute, second, 0);
}

void TDateFormater::DateTimeToText(std::string& text, platform::TDateTime value) const {
  const platform::TFormatSettings& settings = platform::FormatSettings();
  text.clear();
  int hour, minute, second, msec;
  platform::DecodeTime(value, hour, minute, second, msec);
  // The date is decoded only when a word needs it, so that a time format
  // takes any value the time decoder takes.
  bool decoded = false;
  int year = 0, month = 0, day = 0;
  // Decodes the date on first use and keeps the result for the remaining tokens.
  auto date = [&]() {
    if (!decoded) DecodeValidDate(value, year, month, day);
    decoded = true;
  };

  for (const TDateFormatToken& token : tokens_) {
    switch (token.Kind) {
      case dftYYYY:
      case dftYEAR: date(); text += platform::Format("%.4d", {year}); break;
      case dftYY: date(); text += TwoDigits(year % 100); break;
      case dftQ: date(); text += std::to_string((month - 1) / 3 + 1); break;
      case dftMONTH: date(); text += settings.LongMonthNames[month - 1]; break;
      case dftMON: date(); text += settings.ShortMonthNames[month - 1]; break;
      case dftMM: date(); text += TwoDigits(month); break;
      case dftM: date(); text += std::to_string(month); break;
      case dftRM: date(); text += kRomanMonths[month - 1]; break;
      // DDD and DAY index the names by the platform's DayOfWeek minus one. They do not need the
      // decoded date fields.
      case dftDDD: text += settings.ShortDayNames[platform::DayOfWeek(value) - 1]; break;
      case dftDD: date(); text += TwoDigits(day); break;
      case dftDAY: text += settings.LongDayNames[platform::DayOfWeek(value) - 1]; break;
      case dftDY: text += std::to_string(DayOfTheYearOf(value)); break;
      case dftDW: text += std::to_string(DayOfTheWeekOf(value)); break;
      case dftD: date(); text += std::to_string(day); break;
      case dftHH12:
      // The 12-hour words print hour % 12: 14:00 gives "02".
      case dftHH: text += TwoDigits(hour % 12); break;
      case dftHH24: text += TwoDigits(hour); break;
      case dftH12:
      case dftH: text += std::to_string(hour % 12); break;
      case dftH24: text += std::to_string(hour); break;
      case dftNN: text += TwoDigits(minute); break;
      case dftN: text += std::to_string(minute); break;
      case dftSS: text += TwoDigits(second); break;
      case dftS: text += std::to_string(second); break;
      // Hours 12 to 23 are PM.
      case dftAMPM: text += hour > 11 ? "PM" : "AM"; break;
      case dftLiteral: text += token.Text; break;
      default: throw platform::Exception("Unknown DateFormatType");
    }
  }
}

int32_t TDateFormater::ResultSize() const {
  const platform::TFormatSettings& settings = platform::FormatSettings();
  size_t size = 0;
  for (const TDateFormatToken& token : tokens_) {
    switch (token.Kind) {
      case dftYYYY:
      case dftYEAR:
      // Four characters cover a four-digit year and the longest Roman month, "VIII". Q takes one
      // character and DY at most three. Every other numeric word and AMPM takes two.
      case dftRM: size += 4; break;
      case dftQ: size += 1; break;
      case dftDY: size += 3; break;
      case dftMONTH: size += LongestOf(settings.LongMonthNames); break;
      case dftMON: size += LongestOf(settings.ShortMonthNames); break;
      case dftDAY: size += LongestOf(settings.LongDayNames); break;
      case dftDDD: size += LongestOf(settings.ShortDayNames); break;
      case dftLiteral: size += token.Text.size(); break;
      default: size += 2; break;
    }
  }
  // Clamps the total so a very long format does not wrap when narrowed to int32_t.
  return static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
}

// Only word kinds count here. "YYYY-MM-DD" gives fkDate and "HH24:NN" gives fkTime. A format with
// both kinds of word, or with neither (literals only), gives fkDateTime.
FieldKind TDateFormater::ResultFieldKind() const {
  bool has_date = false, has_time = false;
  for (const TDateFormatToken& token : tokens_) {
    has_date |= IsDateWord(token.Kind);
    has_time |= IsTimeWord(token.Kind);
  }
  if (has_date && !has_time) return fkDate;
  if (has_time && !has_date) return fkTime;
  return fkDateTime;
}

}  // namespace kst
