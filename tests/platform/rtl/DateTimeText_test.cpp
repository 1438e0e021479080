#include "platform/rtl/DateTimeText.h"

#include <gtest/gtest.h>

#include "platform/rtl/Exception.h"

namespace platform {
namespace {

TEST(DateTimeText, HungarianTexts) {
  TDateTime d = EncodeDate(2008, 1, 2);
  TDateTime t = EncodeTime(7, 5, 9, 0);
  struct Case {
    std::string actual;
    const char* expected;
  } cases[] = {
      {DateToStr(d), "2008.01.02."},
      {TimeToStr(t), "7:05:09"},
      {DateTimeToStr(d + t), "2008.01.02. 7:05:09"},
      {DateTimeToStr(d), "2008.01.02."},  // midnight: no time
      {DateToStr(0), "1899.12.30."},
      {FormatDateTime("dddd, mmmm d. yy", d), "szerda, janu\xE1r 2. 08"},
      {FormatDateTime("ddd mmm", d), "Sze jan."},
      {FormatDateTime("hh:nn:ss.zzz", d + EncodeTime(13, 4, 5, 60)), "13:04:05.060"},
      {FormatDateTime("h:mm am/pm", d + EncodeTime(13, 4, 0, 0)), "1:04 pm"},
      {FormatDateTime("h AMPM", d + EncodeTime(0, 4, 0, 0)), "12 de."},
      {FormatDateTime("yyyy/mm/dd 'mm' \"yy\"", d), "2008.01.02 mm yy"},
      {FormatDateTime("c", d + EncodeTime(0, 0, 1, 0)), "2008.01.02. 0:00:01"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(DateTimeText, Parsers) {
  struct Case {
    const char* text;
    int kind;  // 0 date, 1 time, 2 date and time
    bool ok;
    TDateTime value;
  } cases[] = {
      {"2008.01.02.", 0, true, EncodeDate(2008, 1, 2)},
      {"2008.01.02", 0, true, EncodeDate(2008, 1, 2)},
      {" 2008. 1. 2. ", 0, true, EncodeDate(2008, 1, 2)},
      {"2008.02.30", 0, false, 0},
      {"2008-01-02", 0, false, 0},
      {"2008.01.02.x", 0, false, 0},
      {"12:30", 1, true, EncodeTime(12, 30, 0, 0)},
      {"12:30:15", 1, true, EncodeTime(12, 30, 15, 0)},
      {"1:30 du.", 1, true, EncodeTime(13, 30, 0, 0)},
      {"12 de.", 1, true, EncodeTime(0, 0, 0, 0)},
      {"25:00", 1, false, 0},
      {"12", 1, false, 0},
      {"2008.01.02. 12:30:15", 2, true, EncodeDate(2008, 1, 2) + EncodeTime(12, 30, 15, 0)},
      {"2008.01.02", 2, true, EncodeDate(2008, 1, 2)},
      {"6:00", 2, true, 0.25},
      {"2008.01.02 x", 2, false, 0},
  };
  for (const auto& c : cases) {
    TDateTime v = -1;
    bool ok = c.kind == 0 ? TryStrToDate(c.text, v) : c.kind == 1 ? TryStrToTime(c.text, v) : TryStrToDateTime(c.text, v);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (ok && c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
  try {
    StrToDate("x");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'x' is not a valid date");
  }
  // Two-digit years fall within the 50 years before the current year.
  int y, m, d;
  DecodeDate(Date(), y, m, d);
  DecodeDate(StrToDate("00.01.02"), y, m, d);
  EXPECT_EQ(y % 100, 0);
  EXPECT_EQ(m, 1);
}

}  // namespace
}  // namespace platform
