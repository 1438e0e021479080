#include "engine/core/DateFormater.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine/core/Calendar.h"
#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "tests/support/EngineErrorCapture.h"
#include "engine/core/UniqueName.h"
#include "platform/rtl/Exception.h"

namespace kst {
namespace {

using platform::EncodeDateTime;
using platform::TDateTime;

using test::CodeOf;

// "kind:text" per token, for compact expectations.
std::vector<std::string> TokensOf(std::string_view format) {
  std::vector<std::string> out;
  const TDateFormater formater(format);
  for (const TDateFormatToken& t : formater.Tokens())
    out.push_back(std::to_string(t.Kind) + ":" + t.Text);
  return out;
}

TEST(DateFormater, ParseSplitsWordsAndLiterals) {
  struct Case {
    const char* format;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      {"YYYY-MM-DD HH24:NN:SS",
       {"0:YYYY", "26:-", "6:MM", "26:-", "10:DD", "26: ", "16:HH24", "26::", "21:NN", "26::",
        "23:SS"}},
      {"DD \"de\" MONTH", {"10:DD", "26: ", "26:de", "26: ", "4:MONTH"}},
      {"Dd", {"10:Dd"}},
      // Longest first: MONTH over MON, then a D or M inside words is a word.
      {"Monday", {"5:Mon", "11:day"}},
      {"'Monday'", {"26:Monday"}},
      {"\"it's\" YY", {"26:it's", "26: ", "1:YY"}},
      {"YYYY \"open", {"0:YYYY", "26: ", "26:open"}},
      {"HH12:MI AMPM", {"15:HH12", "26::", "7:M", "26:I ", "25:AMPM"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(TokensOf(c.format), c.tokens) << c.format;
  EXPECT_EQ(TDateFormater::TokenKindOf("month"), dftMONTH);
  EXPECT_EQ(TDateFormater::TokenKindOf("X"), dftLiteral);
  EXPECT_EQ(MaxFormatWordLength, 5);
}

TEST(DateFormater, TextToDateTime) {
  struct Case {
    const char* format;
    const char* text;
    TDateTime want;
  };
  const std::vector<Case> cases = {
      {"YYYY-MM-DD", "2008-03-09", EncodeDateTime(2008, 3, 9, 0, 0, 0, 0)},
      {"HH24:NN", "13:45", platform::EncodeTime(13, 45, 0, 0)},
      {"YY", "29", 0},  // a year alone gives no date
      {"YY-MM-DD", "29-01-02", EncodeDateTime(2029, 1, 2, 0, 0, 0, 0)},
      {"YY-MM-DD", "30-01-02", EncodeDateTime(1930, 1, 2, 0, 0, 0, 0)},
      {"YY-MM-DD", "00-01-02", EncodeDateTime(2000, 1, 2, 0, 0, 0, 0)},
      {"D.M.YYYY", "9.3.2008", EncodeDateTime(2008, 3, 9, 0, 0, 0, 0)},
      {"D.M.YYYY", "19.12.2008", EncodeDateTime(2008, 12, 19, 0, 0, 0, 0)},
      {"YYYY Q DD", "2008 3 15", EncodeDateTime(2008, 7, 15, 0, 0, 0, 0)},
      {"HH AMPM", "10 PM", platform::EncodeTime(22, 0, 0, 0)},
      {"HH AMPM", "10 am", platform::EncodeTime(10, 0, 0, 0)},
      {"H:N:S", "7:5:9", platform::EncodeTime(7, 5, 9, 0)},
      {"H12:NN AMPM", "11:05 PM", platform::EncodeTime(23, 5, 0, 0)},
      // Names and literals skip as many characters as they have.
      {"DD MONTH YYYY", "05 ABCDE 2008", 0},
      {"DD.MM.YYYY MONTH", "05.11.2008 szeptember", EncodeDateTime(2008, 11, 5, 0, 0, 0, 0)},
      {"\"at\" HH24", "xx 08", platform::EncodeTime(8, 0, 0, 0)},
      // Before 1899-12-30 the time still counts forward from midnight.
      {"YYYY-MM-DD HH24", "1850-01-01 06", EncodeDateTime(1850, 1, 1, 6, 0, 0, 0)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TDateFormater(c.format).TextToDateTime(c.text), c.want) << c.format << " / " << c.text;

  int y, m, d, h, n, s, ms;
  platform::DecodeDateTime(TDateFormater("YYYY-MM-DD HH24").TextToDateTime("1850-01-01 06"), y, m, d,
                           h, n, s, ms);
  EXPECT_EQ((std::vector<int>{y, m, d, h}), (std::vector<int>{1850, 1, 1, 6}));
}

TEST(DateFormater, TextToDateTimeErrors) {
  EXPECT_EQ(CodeOf([] { TDateFormater("HH AMPM").TextToDateTime("10 XX"); }), kErrAmPmExpected.code);
  struct Case {
    const char* format;
    const char* text;
  };
  const std::vector<Case> conversion_errors = {
      {"YYYY-MM-DD", "2008-13-01"},  // the encoder refuses
      {"YYYY-MM-DD", "2008-02-30"},
      {"YYYY-MM-DD", "20x8-01-01"},  // not a number
      {"YYYY-MM-DD", "2008-$1-01"},  // hexadecimal is not a date field
      {"YYYY-MM-DD", "2008-01"},     // the text ends early
      {"HH24:NN", "24:00"},
      {"HH AMPM", "12 PM"},          // 12 + 12
  };
  for (const Case& c : conversion_errors)
    EXPECT_THROW(TDateFormater(c.format).TextToDateTime(c.text), platform::EConvertError)
        << c.format << " / " << c.text;
}

TEST(DateFormater, DateTimeToText) {
  struct Case {
    const char* format;
    TDateTime value;
    const char* want;
  };
  const TDateTime sunday = EncodeDateTime(2008, 3, 9, 13, 5, 7, 0);
  const std::vector<Case> cases = {
      {"YYYY-MM-DD HH24:NN:SS", sunday, "2008-03-09 13:05:07"},
      {"D.M.YY H24:N:S", sunday, "9.3.08 13:5:7"},
      {"HH12", EncodeDateTime(2008, 1, 1, 12, 30, 0, 0), "00"},
      {"HH:NN AMPM", EncodeDateTime(2008, 1, 1, 12, 30, 0, 0), "00:30 PM"},
      {"H12 AMPM", EncodeDateTime(2008, 1, 1, 15, 0, 0, 0), "3 PM"},
      {"HH AMPM", EncodeDateTime(2008, 1, 1, 11, 59, 0, 0), "11 AM"},
      {"RM", EncodeDateTime(2008, 4, 1, 0, 0, 0, 0), "IV"},
      {"RM", EncodeDateTime(2008, 8, 1, 0, 0, 0, 0), "VIII"},
      {"Q", EncodeDateTime(2008, 8, 20, 0, 0, 0, 0), "3"},
      {"DW", sunday, "7"},
      {"DW", sunday + 1, "1"},
      {"DY", EncodeDateTime(2008, 12, 31, 0, 0, 0, 0), "366"},
      {"DY", EncodeDateTime(2008, 1, 1, 0, 0, 0, 0), "1"},
      {"YEAR", EncodeDateTime(5, 1, 1, 0, 0, 0, 0), "0005"},
      {"MONTH", EncodeDateTime(2008, 9, 1, 0, 0, 0, 0), "szeptember"},
      {"MON", EncodeDateTime(2008, 9, 1, 0, 0, 0, 0), "szept."},
      {"DAY DDD", EncodeDateTime(2008, 3, 13, 0, 0, 0, 0), "cs\xFCt\xF6rt\xF6k Cs"},
      {"DAY", sunday, "vas\xE1rnap"},
      {"YYYY \"de\" 'Monday'", sunday, "2008 de Monday"},
      // A time format takes the time of any value, the date part unused.
      {"HH24:NN", platform::EncodeTime(6, 30, 0, 0), "06:30"},
      {"YYYY-MM-DD HH24", EncodeDateTime(1850, 1, 1, 6, 0, 0, 0), "1850-01-01 06"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TDateFormater(c.format).DateTimeToText(c.value), c.want) << c.format;
  // A value beyond the years 1 to 9999 has no date.
  EXPECT_THROW(TDateFormater("MONTH").DateTimeToText(1e7), platform::EConvertError);
}

TEST(DateFormater, ResultSizeAndKind) {
  struct Case {
    const char* format;
    int32_t size;
    FieldKind kind;
  };
  const std::vector<Case> cases = {
      {"YYYY-MM-DD HH24:NN:SS", 19, fkDateTime},
      {"YYYY-MM-DD", 10, fkDate},
      {"HH24:NN AMPM", 8, fkTime},
      {"DY", 3, fkDate},
      {"RM", 4, fkDate},
      {"Q", 1, fkDate},
      {"DW", 2, fkDate},
      // The longest Hungarian names: szeptember, szept., csütörtök, Sze.
      {"MONTH", 10, fkDate},
      {"MON", 6, fkDate},
      {"DAY", 9, fkDate},
      {"DDD", 3, fkDate},
      {"\"at\"", 2, fkDateTime},
      {"", 0, fkDateTime},
  };
  for (const Case& c : cases) {
    TDateFormater f(c.format);
    EXPECT_EQ(f.ResultSize(), c.size) << c.format;
    EXPECT_EQ(f.ResultFieldKind(), c.kind) << c.format;
  }
}

// Every word alone and all of them together, over every day of a leap year
// at every hour: the text never exceeds the declared size.
TEST(DateFormater, WritersStayWithinTheDeclaredSize) {
  std::vector<std::string> formats(DateFormatWords.begin(), DateFormatWords.end());
  std::string all;
  for (std::string_view w : DateFormatWords) all += std::string(w) + "\"|\"";
  formats.push_back(all);
  for (const std::string& format : formats) {
    TDateFormater f(format);
    const size_t size = static_cast<size_t>(f.ResultSize());
    size_t longest = 0;
    for (int day = 0; day < 366; ++day)
      for (int hour = 0; hour < 24; hour += 5) {
        TDateTime v = EncodeDateTime(2008, 1, 1, 0, 0, 0, 0) + day + platform::EncodeTime(hour, 59, 59, 0);
        longest = std::max(longest, f.DateTimeToText(v).size());
      }
    EXPECT_LE(longest, size) << format;
  }
}

TEST(Calendar, PartsOfValues) {
  const TDateTime before = -1.25;  // 1899-12-29 06:00
  EXPECT_EQ(YearOf(before), 1899);
  EXPECT_EQ(MonthOf(before), 12);
  EXPECT_EQ(HourOf(before), 6);
  EXPECT_EQ(DayOfTheYearOf(before), 363);
  EXPECT_EQ(DayOfTheWeekOf(0), 6);  // 1899-12-30 was a Saturday
  EXPECT_EQ(DayOfTheWeekOf(EncodeDateTime(1, 1, 1, 0, 0, 0, 0)), 1);
  EXPECT_EQ(DayOfTheYearOf(EncodeDateTime(2007, 12, 31, 23, 0, 0, 0)), 365);
  EXPECT_THROW(YearOf(1e7), platform::EConvertError);
}

TEST(UniqueName, PrefixAndBracedGuid) {
  // "{8-4-4-4-12}" in upper-case hexadecimal after the prefix.
  auto well_formed = [](const std::string& name) {
    const std::string shape = "TMP{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    if (name.size() != shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
      const char c = name[i];
      if (shape[i] != 'X' ? c != shape[i] : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
        return false;
    }
    return true;
  };
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string name = MakeUniqueName("TMP");
    EXPECT_EQ(name.size(), 3u + 38u);
    EXPECT_TRUE(well_formed(name)) << name;
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(MakeUniqueName("").size(), 38u);
}

}  // namespace
}  // namespace kst
