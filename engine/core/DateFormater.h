// `TDateFormater`: the format model of the SQL functions TODATE (text to
// date-time) and TOSTRING (date-time to text).
//
// A format text is split once into format words and literal parts. The words
// are matched without regard to case, longest first, in this order (the
// position is the token kind):
//
//   0 YYYY  1 YY    2 YEAR  3 Q     4 MONTH 5 MON   6 MM    7 M     8 RM
//   9 DDD   10 DD   11 DAY  12 DY   13 DW   14 D    15 HH12 16 HH24 17 HH
//   18 H12  19 H24  20 H    21 NN   22 N    23 SS   24 S    25 AMPM
//
// kind 26 is literal text. Text inside single or double quotes is literal;
// any other character that starts no word is literal too (so a D or an M in
// plain words is a format word unless it is quoted).
//
// Names (MONTH, MON, DAY, DDD) come from the process-wide format settings.
// ResultSize() is the longest text the format can produce with the settings
// in force; DateTimeToText() never writes more.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/DataTypes.h"
#include "platform/rtl/DateTime.h"

namespace kst {

enum TDateFormatType : uint8_t {
  dftYYYY, dftYY, dftYEAR, dftQ, dftMONTH, dftMON, dftMM, dftM, dftRM,
  dftDDD, dftDD, dftDAY, dftDY, dftDW, dftD,
  dftHH12, dftHH24, dftHH, dftH12, dftH24, dftH, dftNN, dftN, dftSS, dftS, dftAMPM,
  dftLiteral,
};

inline constexpr std::array<std::string_view, 26> DateFormatWords = {
    "YYYY", "YY", "YEAR", "Q",  "MONTH", "MON", "MM",  "M",  "RM", "DDD", "DD", "DAY", "DY",
    "DW",   "D",  "HH12", "HH24", "HH",  "H12", "H24", "H",  "NN", "N",   "SS", "S",   "AMPM"};

// The length of the longest format word (5, MONTH).
inline constexpr int MaxFormatWordLength = [] {
  size_t longest = 0;
  for (std::string_view w : DateFormatWords) longest = w.size() > longest ? w.size() : longest;
  return static_cast<int>(longest);
}();

struct TDateFormatToken {
  uint8_t Kind = dftLiteral;  // a TDateFormatType
  std::string Text;           // the word as written, or the literal text
};

class TDateFormater {
 public:
  explicit TDateFormater(std::string_view format) { Parse(format); }

  // Reads `text` by the format (TODATE). Numbers go through the platform's
  // integer conversion, whose EConvertError passes through, as does the
  // platform encoders' error for an impossible date or time; an AMPM field
  // that is neither AM nor PM raises 30129. A text without year, month or day
  // gives a time on 1899-12-30.
  platform::TDateTime TextToDateTime(std::string_view text) const;
  // Writes `value` by the format (TOSTRING).
  void DateTimeToText(std::string& text, platform::TDateTime value) const;
  std::string DateTimeToText(platform::TDateTime value) const {
    std::string text;
    DateTimeToText(text, value);
    return text;
  }
  // The declared size of TOSTRING results.
  int32_t ResultSize() const;
  // The field kind of a TODATE result: DATE with only date words, TIME with
  // only time words, DATETIME otherwise.
  FieldKind ResultFieldKind() const;

  // The position of the upper-cased text among the format words, or
  // dftLiteral.
  static uint8_t TokenKindOf(std::string_view text);

  const std::vector<TDateFormatToken>& Tokens() const { return tokens_; }

 private:
  void Parse(std::string_view format);

  std::vector<TDateFormatToken> tokens_;
};

}  // namespace kst
