// Promotion, conversion and comparison of raw value buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/CommonKind.h"
#include "engine/core/CoreErrors.h"
#include "engine/core/DataTypes.h"
#include "engine/core/EngineErrors.h"
#include "tests/support/EngineErrorCapture.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/ValueCompare.h"
#include "engine/core/ValueConvert.h"
#include "engine/core/WideText.h"
#include "platform/rtl/Cp1250.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Extended.h"

namespace kst {
namespace {

// A value in its kind's layout, built from a C++ value.
struct Raw {
  // The value kind code that the conversion and compare helpers receive as the source kind of the
  // bytes.
  uint8_t kind;
  // The value exactly as the engine reads it: single-byte and wide texts carry their zero
  // terminator, a MEMO has none, and fixed-size kinds hold their layout's full width.
  std::vector<uint8_t> bytes;

  // Copies the object representation of `v` into a buffer of `sizeof(T)` bytes, in host byte
  // order. For example, `Of<int32_t>(vkInteger, 300)` gives 4 bytes, and `Of<int16_t>(vkLogical,
  // -1)` gives the 2-byte stored true.
  template <class T>
  static Raw Of(uint8_t kind, T v) {
    Raw r{kind, std::vector<uint8_t>(sizeof(T))};
    std::memcpy(r.bytes.data(), &v, sizeof(T));
    return r;
  }
  // Holds the characters plus one trailing zero byte, so "abc" is 4 bytes. `size()` therefore
  // counts the terminator the engine expects for these kinds.
  static Raw Text(uint8_t kind, const std::string& s) {
    Raw r{kind, std::vector<uint8_t>(s.begin(), s.end())};
    r.bytes.push_back(0);
    return r;
  }
  // Uses two bytes per UTF-16 unit plus a two-byte zero terminator, which the zero-filled vector
  // already supplies. For example, u"ab" gives 6 bytes.
  static Raw Wide(uint8_t kind, const std::u16string& s) {
    Raw r{kind, std::vector<uint8_t>((s.size() + 1) * 2, 0)};
    std::memcpy(r.bytes.data(), s.data(), s.size() * 2);
    return r;
  }
  // Has no terminator, so the size alone bounds the text; "abc" is 3 bytes. The MEMO compare and
  // conversion depend on that size.
  static Raw Memo(const std::string& s) { return Raw{vkMemo, std::vector<uint8_t>(s.begin(), s.end())}; }
  // Always 10 bytes, written by the platform helper, so the stored extended layout does not depend
  // on how wide the host's `long double` is.
  static Raw Ext(long double v) {
    Raw r{vkExtended, std::vector<uint8_t>(10)};
    platform::StoreExtended(r.bytes.data(), v);
    return r;
  }
  // Holds 8 bytes written by `TStoredDateTime::EncodeTo` from a day number and milliseconds. Read
  // back as `int64_t` on this host, the day is the low 32 bits and the time the high 32 bits, as
  // the expected values below are built.
  static Raw DateTime(int32_t d, int32_t t) {
    Raw r{vkDateTime, std::vector<uint8_t>(8)};
    TStoredDateTime{d, t}.EncodeTo(r.bytes.data());
    return r;
  }
  // The engine's size parameters are `int32_t`, so the vector size is narrowed here once.
  int32_t size() const { return static_cast<int32_t>(bytes.size()); }
};

// Converts and returns the result's bytes.
std::vector<uint8_t> Convert(const Raw& from, uint8_t to) {
  // `ConvertValueData` sets this to the result's byte count through the reference.
  int32_t size = 0;
  KSTBlock block;
  // The block takes the returned buffer, so the bytes are copied out below while the block still
  // holds them.
  block.ref() = ConvertValueData(from.bytes.data(), from.size(), from.kind, size, to);
  return std::vector<uint8_t>(block.data(), block.data() + size);
}

// Expects a single-byte text result: it must be non-empty and end in the zero terminator, which is
// dropped, so bytes "abc\0" give "abc".
std::string AsText(const std::vector<uint8_t>& b) {
  EXPECT_FALSE(b.empty());
  EXPECT_EQ(b.back(), 0);
  return std::string(b.begin(), b.end() - 1);
}

// Reinterprets a fixed-size result as `T`. The size check flags a result of the wrong width, and
// copying at most `sizeof(T)` bytes keeps a longer buffer from being read past `v`; a shorter one
// leaves the rest zero.
template <class T>
T As(const std::vector<uint8_t>& b) {
  EXPECT_EQ(b.size(), sizeof(T));
  T v{};
  std::memcpy(&v, b.data(), std::min(b.size(), sizeof(T)));
  return v;
}

using test::CodeOf;

// Goes from a calendar date through the platform's date value to the stored day number used by
// `vkDate` and by the day half of a DATETIME.
int32_t StoredDate(int y, int m, int d) { return DateTimeToStoredDate(platform::EncodeDate(y, m, d)); }

// `CommonValueKind` is not symmetric, and the comparison flag matters. ShortInt with Word gives
// Word, but Word with ShortInt gives Integer; String with Date gives String for arithmetic but
// Date for a comparison. Binary kinds and MEMO with a number give vkNone.
TEST(CommonValueKind, AsymmetricGroupsAndModes) {
  struct Case {
    uint8_t left, right;
    bool comparison;
    uint8_t expected;
  } cases[] = {
      {vkShortInt, vkWord, false, vkWord},        {vkWord, vkShortInt, false, vkInteger},
      {vkSmallInt, vkWord, false, vkWord},        {vkWord, vkSmallInt, false, vkInteger},
      {vkShortInt, vkCardinal, false, vkCardinal}, {vkCardinal, vkShortInt, false, vkLargeInt},
      {vkSmallInt, vkCardinal, false, vkCardinal}, {vkCardinal, vkSmallInt, false, vkLargeInt},
      {vkSingle, vkCurrency, false, vkCurrency},  {vkCurrency, vkSingle, false, vkSingle},
      {vkFloat, vkCurrency, false, vkCurrency},   {vkCurrency, vkFloat, false, vkFloat},
      {vkExtended, vkCurrency, false, vkCurrency}, {vkCurrency, vkExtended, false, vkExtended},
      {vkBytes, vkBytes, false, vkNone},          {vkBlob, vkBlob, true, vkNone},
      {vkVarBytes, vkString, false, vkNone},      {vkMemo, vkMemo, false, vkChar},
      {vkMemo, vkInteger, false, vkNone},         {vkWideMemo, vkString, false, vkWideString},
      {vkString, vkDate, false, vkString},        {vkString, vkDate, true, vkDate},
      {vkDateTime, vkWideChar, true, vkDateTime}, {vkTime, vkChar, false, vkChar},
      {vkDate, vkTime, false, vkDateTime},        {vkLogical, vkInteger, false, vkInteger},
      {vkNone, vkInteger, false, vkNone},         {vkInteger, 25, false, vkNone},
  };
  // Each failure names the pair and the mode, so a wrong entry in the table can be found.
  for (const auto& c : cases)
    EXPECT_EQ(CommonValueKind(c.left, c.right, c.comparison), c.expected)
        << int(c.left) << "," << int(c.right) << (c.comparison ? " cmp" : " arith");
}

// Every pair that combines must be able to bring both sides to the result.
TEST(CommonValueKind, EveryCombinablePairConverts) {
  // Mode 0 is arithmetic and mode 1 is comparison. Both kind loops start at 1 and run through
  // `kMaxValueKind` inclusive, so every pair is tried in both orders.
  for (int mode = 0; mode < 2; ++mode)
    for (uint8_t l = 1; l <= kMaxValueKind; ++l)
      for (uint8_t r = 1; r <= kMaxValueKind; ++r) {
        uint8_t k = CommonValueKind(l, r, mode == 1);
        if (k == vkNone) continue;
        // A side already of the common kind needs no conversion. Otherwise `IsValueConvertible`
        // must accept it, or the promotion would choose a kind one operand cannot reach.
        EXPECT_TRUE(l == k || IsValueConvertible(l, k)) << int(l) << "->" << int(k);
        EXPECT_TRUE(r == k || IsValueConvertible(r, k)) << int(r) << "->" << int(k);
      }
}

// Field kinds keep the declared special kind rather than a plain integer: AutoInc with Integer
// stays AutoInc, and Integer with TimeStamp gives TimeStamp. Word with SmallInt widens to Integer,
// and two BLOBs have no common kind.
TEST(CommonFieldKind, KeepsTheDeclaredKind) {
  EXPECT_EQ(CommonFieldKind(fkAutoInc, fkInteger, TKSTCombineMode::Arithmetic), fkAutoInc);
  EXPECT_EQ(CommonFieldKind(fkInteger, fkTimeStamp, TKSTCombineMode::Arithmetic), fkTimeStamp);
  EXPECT_EQ(CommonFieldKind(fkWord, fkSmallInt, TKSTCombineMode::Arithmetic), fkInteger);
  EXPECT_EQ(CommonFieldKind(fkBlob, fkBlob, TKSTCombineMode::Arithmetic), fkNone);
}

TEST(ConvertValueData, NumbersAndTexts) {
  // The default conversion wraps rather than raising: 300 to ShortInt is 300 - 256 = 44, -1 to
  // Word is 65535, and a Float is truncated toward zero, so -2.7 gives -2.
  EXPECT_EQ(As<int8_t>(Convert(Raw::Of<int32_t>(vkInteger, 300), vkShortInt)), 44);
  EXPECT_EQ(As<uint16_t>(Convert(Raw::Of<int32_t>(vkInteger, -1), vkWord)), 65535);
  EXPECT_EQ(As<int32_t>(Convert(Raw::Of<double>(vkFloat, -2.7), vkInteger)), -2);
  // Text is parsed at full width and then wrapped as well: "70000" to SmallInt is 70000 - 65536 =
  // 4464. A leading space is accepted (a trailing one fails in the Errors test), and "$10" is read
  // as hexadecimal 16.
  EXPECT_EQ(As<int16_t>(Convert(Raw::Text(vkString, "70000"), vkSmallInt)), 4464);
  EXPECT_EQ(As<int64_t>(Convert(Raw::Text(vkString, "9000000000"), vkLargeInt)), 9000000000LL);
  EXPECT_EQ(As<int32_t>(Convert(Raw::Text(vkString, " 12"), vkInteger)), 12);
  EXPECT_EQ(As<int32_t>(Convert(Raw::Text(vkString, "$10"), vkInteger)), 16);
  EXPECT_EQ(As<double>(Convert(Raw::Text(vkString, "1.5"), vkFloat)), 1.5);
  EXPECT_EQ(As<float>(Convert(Raw::Text(vkString, "0.1"), vkSingle)), 0.1f);
  EXPECT_EQ(As<double>(Convert(Raw::Text(vkString, "1,5"), vkCurrency)), 1.5);  // the locale's currency
  // Text output uses the comma as decimal separator. Currency text is rounded to four decimals, so
  // 1.23456 gives "1,2346" and 2.00004 gives "2".
  EXPECT_EQ(AsText(Convert(Raw::Of<double>(vkFloat, 1.5), vkString)), "1,5");
  EXPECT_EQ(AsText(Convert(Raw::Of<double>(vkCurrency, 2.00004), vkString)), "2");
  EXPECT_EQ(AsText(Convert(Raw::Of<double>(vkCurrency, 1.23456), vkString)), "1,2346");
  EXPECT_EQ(AsText(Convert(Raw::Of<uint32_t>(vkCardinal, 4294967295u), vkString)), "4294967295");
  EXPECT_EQ(AsText(Convert(Raw::Of<int8_t>(vkShortInt, -5), vkChar)), "-5");
  EXPECT_EQ(AsText(Convert(Raw::Of<int16_t>(vkLogical, -1), vkString)), "True");
  // Logical true is stored as -1 and printed "True". Any nonzero logical, such as 7, becomes 1 as
  // an Integer.
  EXPECT_EQ(As<int32_t>(Convert(Raw::Of<int16_t>(vkLogical, 7), vkInteger)), 1);
  EXPECT_EQ(AsText(Convert(Raw::Of<double>(vkFloat, 1e20), vkString)), "1E20");
  // The x87 value survives a round trip through its 10 bytes.
  std::vector<uint8_t> ext = Convert(Raw::Text(vkString, "0.1"), vkExtended);
  // The x87 extended layout is 10 bytes whatever the host's `long double` width.
  ASSERT_EQ(ext.size(), 10u);
  // The exact match holds only if the text was parsed at extended precision, not through a double.
  // Extended 0.1 converted to Float must then give the double nearest 0.1.
  EXPECT_EQ(platform::LoadExtended(ext.data()), 0.1L);
  EXPECT_EQ(As<double>(Convert(Raw::Ext(0.1L), vkFloat)), 0.1);

  // Only "1" and "true" in any case give the stored true (-1). Any other text, including "yes",
  // gives false rather than an error.
  struct Logical {
    const char* text;
    int16_t expected;
  } logical[] = {{"1", -1}, {"true", -1}, {"TRUE", -1}, {"yes", 0}, {"0", 0}};
  for (const auto& c : logical) EXPECT_EQ(As<int16_t>(Convert(Raw::Text(vkString, c.text), vkLogical)), c.expected) << c.text;

  // Wide text and MEMO sources.
  EXPECT_EQ(As<int64_t>(Convert(Raw::Wide(vkWideString, u"9000000000"), vkLargeInt)), 9000000000LL);
  // MEMO text is parsed like a string, but without a terminator. MEMO to String appends one, and
  // MEMO to WideString gives (3 + 1) × 2 = 8 bytes for "abc".
  EXPECT_EQ(As<int64_t>(Convert(Raw::Memo("42"), vkLargeInt)), 42);
  EXPECT_EQ(AsText(Convert(Raw::Memo("abc"), vkString)), "abc");  // the terminator is added
  EXPECT_EQ(Convert(Raw::Memo("abc"), vkWideString).size(), 8u);
  EXPECT_EQ(AsText(Convert(Raw{vkWideMemo, {0x51, 0x01, 'z', 0}}, vkString)), "\xF5z");
}

// Both the ISO form and the locale's dotted form parse to the same day, and a DATE ignores a
// trailing time. A TIME is milliseconds since midnight: 10:20:30 is (36000 + 1200 + 30) × 1000 =
// 37230000. A DATETIME puts 06:00 (21600000 ms) in the high half and the day in the low half.
TEST(ConvertValueData, DatesAndTimes) {
  const int32_t d = StoredDate(2008, 1, 2);
  EXPECT_EQ(As<int32_t>(Convert(Raw::Text(vkString, "2008-01-02"), vkDate)), d);
  EXPECT_EQ(As<int32_t>(Convert(Raw::Text(vkString, "2008.01.02."), vkDate)), d);  // the locale's form
  EXPECT_EQ(As<int32_t>(Convert(Raw::Text(vkString, "2008-01-02 10:00:00"), vkDate)), d);
  EXPECT_EQ(As<int32_t>(Convert(Raw::Text(vkString, "10:20:30"), vkTime)), 37230000);
  EXPECT_EQ(As<int64_t>(Convert(Raw::Text(vkString, "2008-01-02 06:00:00"), vkDateTime)),
            (int64_t{21600000} << 32) | static_cast<uint32_t>(d));
  // Wide text reads only the locale's forms.
  EXPECT_EQ(CodeOf([] { Convert(Raw::Wide(vkWideString, u"2008-01-02"), vkDate); }), kErrCastFailed.code);
  EXPECT_EQ(As<int32_t>(Convert(Raw::Wide(vkWideString, u"2008.01.02."), vkDate)), d);

  // DATE text uses the locale's dotted form, and a DATETIME at midnight prints only its date. A
  // TIME of 0 prints "0:00:00", while a NullDate DATE prints empty text.
  EXPECT_EQ(AsText(Convert(Raw::Of<int32_t>(vkDate, d), vkString)), "2008.01.02.");
  EXPECT_EQ(AsText(Convert(Raw::Of<int32_t>(vkDate, NullDate), vkString)), "");
  EXPECT_EQ(AsText(Convert(Raw::Of<int32_t>(vkTime, 0), vkString)), "0:00:00");  // midnight, not NULL
  EXPECT_EQ(AsText(Convert(Raw::Of<int32_t>(vkTime, 37230000), vkString)), "10:20:30");
  EXPECT_EQ(AsText(Convert(Raw::DateTime(d, 37230000), vkString)), "2008.01.02. 10:20:30");
  EXPECT_EQ(AsText(Convert(Raw::DateTime(d, 0), vkString)), "2008.01.02.");
  // A TIME made into a DATETIME has no date; it reads as day 0, not an
  // overflow, at midnight too (not the empty text, which SQL reads as NULL).
  EXPECT_EQ(AsText(Convert(Raw::DateTime(NullDate, 0), vkString)), "1899.12.30.");
  EXPECT_EQ(AsText(Convert(Raw::DateTime(NullDate, 43200000), vkString)), "1899.12.30. 12:00:00");
  // As a number, a DATETIME is its day number plus the time's fraction of a day: day 0 with
  // 43200000 ms is 0.5, and day 730 at midnight is 730.0.
  EXPECT_EQ(As<double>(Convert(Raw::DateTime(NullDate, 43200000), vkFloat)), 0.5);
  EXPECT_EQ(As<double>(Convert(Raw::DateTime(730, 0), vkFloat)), 730.0);
  // A TIME made into a DATETIME keeps its milliseconds in the high half and gets NullDate in the
  // low half.
  EXPECT_EQ(As<int64_t>(Convert(Raw::Of<int32_t>(vkTime, 5), vkDateTime)),
            (int64_t{5} << 32) | static_cast<uint32_t>(NullDate));
  // Float 1.25 is day 1 plus 0.25 × 86400000 = 21600000 ms.
  EXPECT_EQ(As<int64_t>(Convert(Raw::Of<double>(vkFloat, 1.25), vkDateTime)), (int64_t{21600000} << 32) | 1);
  // A NullDate DATE and a NaN Float both become false rather than raising.
  EXPECT_EQ(As<int16_t>(Convert(Raw::Of<int32_t>(vkDate, NullDate), vkLogical)), 0);
  EXPECT_EQ(As<int16_t>(Convert(Raw::Of<double>(vkFloat, std::nan("")), vkLogical)), 0);
}

// Every conversion between DATE, TIME and DATETIME means what the kinds say:
// a date is at midnight, a time has no date (NullDate), a date-time's time
// is its time of day. Before 1899-12-30 a date-time's stored time may carry
// the sign of its platform value (as files hold it) or not; both forms are
// the same moment. The rows marked as faults gave the day number as
// milliseconds (DATE to TIME), the milliseconds as a day number (TIME to
// DATE), a negative time, or a second less.
TEST(ConvertValueData, BetweenDatesTimesAndDateTimesEachPartKeepsItsMeaning) {
  // A date before 1899-12-30, whose DATETIME time may be stored in either sign form.
  const int32_t d = StoredDate(2008, 3, 15);
  const int32_t old = StoredDate(1800, 1, 1);
  // 12:13:14 is 43200000 + 780000 + 14000 = 43994000 ms.
  const int32_t t = 43994000;  // 12:13:14
  // 06:00 is 6 × 3600000 = 21600000 ms.
  const int32_t six = 21600000;
  struct Case {
    const char* what;
    Raw from;
    uint8_t to;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"DATE to TIME is midnight", Raw::Of<int32_t>(vkDate, d), vkTime, Raw::Of<int32_t>(vkTime, 0).bytes},
      {"no date to TIME is midnight", Raw::Of<int32_t>(vkDate, NullDate), vkTime, Raw::Of<int32_t>(vkTime, 0).bytes},
      {"DATE to DATETIME", Raw::Of<int32_t>(vkDate, d), vkDateTime, Raw::DateTime(d, 0).bytes},
      {"TIME to DATE has no date", Raw::Of<int32_t>(vkTime, t), vkDate, Raw::Of<int32_t>(vkDate, NullDate).bytes},
      {"TIME to DATETIME has no date", Raw::Of<int32_t>(vkTime, t), vkDateTime, Raw::DateTime(NullDate, t).bytes},
      {"DATETIME to DATE", Raw::DateTime(d, t), vkDate, Raw::Of<int32_t>(vkDate, d).bytes},
      {"DATETIME to TIME", Raw::DateTime(d, t), vkTime, Raw::Of<int32_t>(vkTime, t).bytes},
      {"signed old DATETIME to TIME", Raw::DateTime(old, -six), vkTime, Raw::Of<int32_t>(vkTime, six).bytes},
      {"old DATETIME to TIME", Raw::DateTime(old, six), vkTime, Raw::Of<int32_t>(vkTime, six).bytes},
      {"signed old DATETIME to DATE", Raw::DateTime(old, -six), vkDate, Raw::Of<int32_t>(vkDate, old).bytes},
      // The number of a date-time is its day number plus the time's
      // fraction, and the number read back is the same date-time.
      {"DATETIME to FLOAT", Raw::DateTime(d, six), vkFloat, Raw::Of<double>(vkFloat, d + 0.25).bytes},
      {"signed old DATETIME to FLOAT", Raw::DateTime(old, -six), vkFloat, Raw::Of<double>(vkFloat, old + 0.25).bytes},
      {"FLOAT to DATETIME to the millisecond", Raw::Of<double>(vkFloat, d + t / 86400000.0), vkDateTime,
       Raw::DateTime(d, t).bytes},
      {"FLOAT below zero to DATETIME", Raw::Of<double>(vkFloat, -1.5), vkDateTime, Raw::DateTime(-2, 43200000).bytes},
      {"FLOAT to DATETIME carries a rounded day", Raw::Of<double>(vkFloat, 5.9999999999), vkDateTime,
       Raw::DateTime(6, 0).bytes},
  };
  // Whole byte vectors are compared, so a converted DATETIME must also use the expected time sign.
  // A time read from either stored form comes back positive, e.g. -six gives six. -1.5 becomes day
  // -2 at 12:00, because the day is the floor and the fraction is 0.5. 5.9999999999 gives
  // 86399999.99 ms, which rounds to a full day and carries to day 6 at midnight.
  for (const Case& c : cases) EXPECT_EQ(Convert(c.from, c.to), c.expected) << c.what;
  // Texts: midnight is a time; a date-time before 1899-12-30 reads as its
  // own day and time in either stored form.
  EXPECT_EQ(AsText(Convert(Raw{vkTime, Convert(Raw::Of<int32_t>(vkDate, d), vkTime)}, vkString)), "0:00:00");
  // The signed and unsigned stored forms of the same old moment print the same text.
  EXPECT_EQ(AsText(Convert(Raw::DateTime(old, -six), vkString)), "1800.01.01. 6:00:00");
  EXPECT_EQ(AsText(Convert(Raw::DateTime(old, six), vkString)), "1800.01.01. 6:00:00");
  EXPECT_EQ(AsText(Convert(Raw::Of<int32_t>(vkDate, NullDate), vkString)), "");  // no date: no text
}

// A conversion that refuses to wrap raises 10565 for a number the integer
// kind cannot hold, whatever the source; what fits converts as before. The
// conversion that wraps (CAST, a value's setters) is unchanged.
TEST(ConvertValueData, ARefusedNarrowingRaisesForWhatTheKindCannotHold) {
  // The same as `Convert`, except that it passes `TKSTNarrowing::Refuse`, so an integer that does
  // not fit raises instead of wrapping.
  const auto refused = [](const Raw& from, uint8_t to) {
    int32_t size = 0;
    KSTBlock block;
    block.ref() = ConvertValueData(from.bytes.data(), from.size(), from.kind, size, to, TKSTNarrowing::Refuse);
    return std::vector<uint8_t>(block.data(), block.data() + size);
  };
  struct Case {
    Raw from;
    uint8_t to;
    // When a message is set, it is matched as a substring of the exception text. The DATE row
    // checks only the tail, because the day number in its message is not spelled out here.
    const char* message;  // nullptr: it fits
  } cases[] = {
      {Raw::Of<int32_t>(vkInteger, 100000), vkSmallInt, "Value 100000 is out of the range of type 'SMALLINT'"},
      {Raw::Of<int32_t>(vkInteger, -7), vkWord, "Value -7 is out of the range of type 'WORD'"},
      {Raw::Of<int32_t>(vkInteger, 300), vkByte, "Value 300 is out of the range of type 'BYTE'"},
      {Raw::Of<int32_t>(vkInteger, -1), vkCardinal, "Value -1 is out of the range of type 'CARDINAL'"},
      {Raw::Of<int64_t>(vkLargeInt, 5000000000), vkInteger, "Value 5000000000 is out of the range of type 'INTEGER'"},
      {Raw::Of<double>(vkFloat, 128.5), vkShortInt, "Value 128 is out of the range of type 'SHORTINT'"},
      {Raw::Text(vkString, "70000"), vkSmallInt, "Value 70000 is out of the range of type 'SMALLINT'"},
      {Raw::Of<double>(vkCurrency, -1), vkByte, "Value -1 is out of the range of type 'BYTE'"},
      {Raw::Of<int32_t>(vkDate, StoredDate(2008, 1, 2)), vkSmallInt, "is out of the range of type 'SMALLINT'"},
      {Raw::Of<int32_t>(vkInteger, -32768), vkSmallInt, nullptr},
      {Raw::Of<uint32_t>(vkCardinal, 4294967295u), vkLargeInt, nullptr},
      {Raw::Of<double>(vkFloat, 1.5), vkInteger, nullptr},  // a fraction is cut, as SQL's assignment may
      {Raw::Of<int32_t>(vkInteger, 65535), vkWord, nullptr},
  };
  // Each row either converts, and must then give exactly what the wrapping conversion gives, or
  // raises an `EKSTException` with the out-of-range code and its message. Float 128.5 is truncated
  // to 128 before the range check, which exceeds ShortInt's 127; -32768 and 65535 are the exact
  // limits of SmallInt and Word.
  for (const Case& c : cases) {
    try {
      const std::vector<uint8_t> r = refused(c.from, c.to);
      EXPECT_EQ(c.message, nullptr) << "converted: " << c.message;
      EXPECT_EQ(r, Convert(c.from, c.to));  // what fits is what the wrapping conversion gives
    } catch (const EKSTException& e) {
      ASSERT_NE(c.message, nullptr) << e.what();
      EXPECT_EQ(e.NativeErrorCode(), kErrValueOutOfRange.code);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Without refusal, 100000 wraps: 100000 - 131072 = -31072.
  EXPECT_EQ(As<int16_t>(Convert(Raw::Of<int32_t>(vkInteger, 100000), vkSmallInt)), -31072);  // wraps
}

// `WideningValueKind` gives the smallest kind that holds every value of both operands. Byte with
// ShortInt needs SmallInt to span -128..255, and SmallInt with Cardinal needs LargeInt. In the
// pairs shown, order does not matter (Word/ShortInt both ways give Integer), and any text, date or
// logical operand gives vkNone.
TEST(WideningValueKind, HoldsEveryValueOfBothKinds) {
  struct Case {
    uint8_t left, right, expected;
  } cases[] = {
      {vkWord, vkInteger, vkInteger},      {vkSmallInt, vkInteger, vkInteger}, {vkShortInt, vkWord, vkInteger},
      {vkWord, vkShortInt, vkInteger},     {vkByte, vkShortInt, vkSmallInt},   {vkSmallInt, vkCardinal, vkLargeInt},
      {vkCardinal, vkInteger, vkLargeInt}, {vkByte, vkWord, vkWord},          {vkInteger, vkFloat, vkFloat},
      {vkSingle, vkFloat, vkFloat},        {vkLargeInt, vkSingle, vkFloat},    {vkInteger, vkExtended, vkExtended},
      {vkInteger, vkCurrency, vkCurrency}, {vkCurrency, vkFloat, vkFloat},     {vkInteger, vkInteger, vkInteger},
      {vkInteger, vkString, vkNone},       {vkDate, vkInteger, vkNone},        {vkLogical, vkInteger, vkNone},
  };
  // The pair is printed with each failure.
  for (const Case& c : cases)
    EXPECT_EQ(WideningValueKind(c.left, c.right), c.expected) << int(c.left) << " " << int(c.right);
}

// Two codes are kept apart. Cast-failed means the kinds convert but this value does not: bad or
// trailing text, 2147483648 over INTEGER, a comma for FLOAT, month 13, a 9000000000 MEMO, 1e300,
// NaN or a buffer shorter than its kind. Not-convertible means the pair of kinds has no conversion
// at all.
TEST(ConvertValueData, Errors) {
  struct Case {
    Raw from;
    uint8_t to;
    int32_t code;
    const char* message_start;
  } cases[] = {
      {Raw::Text(vkString, "x"), vkInteger, kErrCastFailed.code, "Cannot cast from 'STRING' to 'INTEGER'"},
      {Raw::Text(vkString, "12 "), vkInteger, kErrCastFailed.code, nullptr},
      {Raw::Text(vkString, "2147483648"), vkInteger, kErrCastFailed.code, nullptr},
      {Raw::Text(vkString, "1,5"), vkFloat, kErrCastFailed.code, nullptr},  // "." only
      {Raw::Text(vkString, "2008-13-01"), vkDate, kErrCastFailed.code, nullptr},
      {Raw::Memo("9000000000"), vkLargeInt, kErrCastFailed.code, nullptr},  // a MEMO reads 32-bit integers
      {Raw::Of<double>(vkFloat, 1e300), vkSingle, kErrCastFailed.code, nullptr},
      {Raw::Of<double>(vkFloat, 1e300), vkInteger, kErrCastFailed.code, nullptr},
      {Raw::Of<double>(vkFloat, std::nan("")), vkLargeInt, kErrCastFailed.code, nullptr},
      {Raw{vkBlob, {1, 2, 3}}, vkString, kErrCastNotConvertible.code, "Cannot cast from 'BLOB' to 'STRING'"},
      {Raw::Text(vkString, "a"), vkMemo, kErrCastNotConvertible.code, nullptr},
      {Raw::Of<int16_t>(vkLogical, 1), vkDate, kErrCastNotConvertible.code, nullptr},
      {Raw::Of<double>(vkCurrency, 1), vkDate, kErrCastNotConvertible.code, nullptr},
      {Raw::Of<int32_t>(vkInteger, 1), vkBlob, kErrCastNotConvertible.code, nullptr},
      {Raw::Of<int32_t>(vkInteger, 1), vkNone, kErrCastNotConvertible.code, "Cannot cast from 'INTEGER' to 'Unknown'"},
      {Raw{vkInteger, {1, 2}}, vkFloat, kErrCastFailed.code, nullptr},  // shorter than its kind
  };
  // Comparing the allocated total before and after shows that a conversion that raises releases
  // any block it had made.
  const int64_t before = MemoryManager().AllocatedBytes();
  for (const auto& c : cases) {
    try {
      Convert(c.from, c.to);
      // Reached only when the conversion returned instead of raising.
      ADD_FAILURE() << int(c.from.kind) << "->" << int(c.to);
    } catch (const EKSTException& e) {
      EXPECT_EQ(e.NativeErrorCode(), c.code) << int(c.from.kind) << "->" << int(c.to);
      if (c.message_start) {
        // `rfind` from position 0 returning 0 means the message starts with the expected text.
        EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
      }
    }
  }
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);  // no block left behind
}

// `CompareValueData` takes the right-null flag before the left-null one, and the right kind and
// both sizes after them. This helper keeps the more natural left-then-right order. A partial of -1
// compares whole values, while 2 compares only the first two characters.
CompareResult Cmp(const Raw& l, const Raw& r, bool ci = false, int32_t partial = -1,
                  bool lnull = false, bool rnull = false) {
  return CompareValueData(l.bytes.data(), r.bytes.data(), l.kind, kUserDefaultLocale, ci, partial,
                          rnull, lnull, r.kind, l.size(), r.size());
}

// Mixed kinds compare after promotion, without wrapping: Integer 5 equals Float 5.0, and Integer
// -1 is below Cardinal 1. Any nonzero logical equals true, and NaN compares equal. Text against
// SmallInt compares as text, so "10" is before "9". Extended keeps a 1e-18 difference that a
// double would lose.
TEST(CompareValueData, Results) {
  const int32_t d = StoredDate(2008, 1, 2);
  const int32_t old = StoredDate(1800, 1, 1);
  struct Case {
    Raw left, right;
    bool ci;
    int32_t partial;
    bool lnull, rnull;
    CompareResult expected;
  } cases[] = {
      {Raw::Of<int32_t>(vkInteger, 5), Raw::Of<double>(vkFloat, 5.0), false, -1, false, false, crEqual},
      {Raw::Of<int32_t>(vkInteger, -1), Raw::Of<uint32_t>(vkCardinal, 1), false, -1, false, false, crLess},
      {Raw::Of<uint32_t>(vkCardinal, 4000000000u), Raw::Of<uint32_t>(vkCardinal, 1), false, -1, false, false, crGreater},
      {Raw::Of<int16_t>(vkLogical, 0), Raw::Of<int16_t>(vkLogical, -1), false, -1, false, false, crLess},
      {Raw::Of<int16_t>(vkLogical, 5), Raw::Of<int16_t>(vkLogical, -1), false, -1, false, false, crEqual},
      {Raw::Of<double>(vkFloat, std::nan("")), Raw::Of<double>(vkFloat, 1.0), false, -1, false, false, crEqual},
      {Raw::Ext(1.0L), Raw::Ext(1.0L + 1e-18L), false, -1, false, false, crLess},
      {Raw::Text(vkString, "2008-01-02"), Raw::Of<int32_t>(vkDate, d), false, -1, false, false, crEqual},
      {Raw::Of<int32_t>(vkDate, d), Raw::Text(vkString, "2008-01-03"), false, -1, false, false, crLess},
      {Raw::Text(vkString, "10"), Raw::Of<int16_t>(vkSmallInt, 9), false, -1, false, false, crLess},  // as text
      {Raw::DateTime(d, 5), Raw::DateTime(d, 4), false, -1, false, false, crGreater},
      // Before 1899-12-30 by time of day, in either stored form: 06:00 is
      // before 07:00 (the signed times once ordered them the other way).
      {Raw::DateTime(old, -21600000), Raw::DateTime(old, -25200000), false, -1, false, false, crLess},
      {Raw::DateTime(old, -21600000), Raw::DateTime(old, 25200000), false, -1, false, false, crLess},
      {Raw::DateTime(old, -21600000), Raw::DateTime(old, 21600000), false, -1, false, false, crEqual},
      {Raw::Text(vkString, "abc"), Raw::Text(vkString, "ABC"), true, -1, false, false, crEqual},
      {Raw::Text(vkString, "abc"), Raw::Text(vkString, "ABC"), false, -1, false, false, crLess},
      {Raw::Text(vkString, "abx"), Raw::Text(vkString, "ab"), false, 2, false, false, crEqual},
      {Raw::Text(vkString, "a"), Raw::Text(vkString, "ab"), false, 2, false, false, crLess},
      {Raw::Wide(vkWideString, u"\u00e1rv\u00edz"), Raw::Wide(vkWideString, u"\u00c1RV\u00cdZ"), true, -1, false, false, crEqual},
      {Raw::Text(vkString, "cs"), Raw::Text(vkString, "d"), false, -1, false, false, crLess},
      {Raw::Text(vkString, "cz"), Raw::Text(vkString, "cs"), false, -1, false, false, crLess},  // Hungarian "cs" is one letter after "c"
      {Raw::Memo("abc"), Raw::Memo("abd"), false, -1, false, false, crLess},
      {Raw::Memo("abc"), Raw::Text(vkString, "abc"), false, -1, false, false, crEqual},
      {Raw::Of<int32_t>(vkInteger, 1), Raw::Of<int32_t>(vkInteger, 2), false, -1, true, false, crLeftNull},
      {Raw::Of<int32_t>(vkInteger, 1), Raw::Of<int32_t>(vkInteger, 2), false, -1, false, true, crRightNull},
      {Raw::Of<int32_t>(vkInteger, 1), Raw{vkBlob, {}}, false, -1, true, true, crBothNull},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // The case index identifies a failing row, since the rows have no names.
    EXPECT_EQ(Cmp(c.left, c.right, c.ci, c.partial, c.lnull, c.rnull), c.expected) << "case " << i;
  }
  // The folded order puts nulls first and two nulls together.
  Raw one = Raw::Of<int32_t>(vkInteger, 1);
  // In the argument order the right-null flag comes first, so this call has a null left side and
  // gives -1: the null sorts first. The next call gives 1 for a null right side, and two nulls
  // give 0.
  EXPECT_EQ(CompareValueDataOrder(one.bytes.data(), one.bytes.data(), vkInteger, 0, false, -1, false, true, vkInteger), -1);
  EXPECT_EQ(CompareValueDataOrder(one.bytes.data(), one.bytes.data(), vkInteger, 0, false, -1, true, false, vkInteger), 1);
  EXPECT_EQ(CompareValueDataOrder(one.bytes.data(), one.bytes.data(), vkInteger, 0, false, -1, true, true, vkInteger), 0);
}

// MEMO values carry no terminator: their sizes bound the compare.
TEST(CompareValueData, MemoUsesItsSize) {
  std::vector<uint8_t> a = {'a', 'b', 'c', 'z', 'z'};
  std::vector<uint8_t> b = {'a', 'b', 'c', 'y'};
  // With sizes 3 and 3, only "abc" is compared on each side, so the extra bytes are ignored and
  // the values are equal. With sizes 4 and 4, 'z' after 'y' decides.
  EXPECT_EQ(CompareValueData(a.data(), b.data(), vkMemo, 0, false, -1, false, false, vkMemo, 3, 3), crEqual);
  EXPECT_EQ(CompareValueData(a.data(), b.data(), vkMemo, 0, false, -1, false, false, vkMemo, 4, 4), crGreater);
}

// BLOB and VarBytes cannot be ordered even against themselves, while BLOB with String and MEMO
// with Integer are incompatible pairs. Text against DATE is converted first, so unparsable text
// raises the cast code. A null pointer with no null flag raises value-is-null.
TEST(CompareValueData, Errors) {
  Raw blob{vkBlob, {1}};
  Raw bytes{vkVarBytes, {1, 0}};
  Raw text = Raw::Text(vkString, "a");
  Raw i = Raw::Of<int32_t>(vkInteger, 1);
  EXPECT_EQ(CodeOf([&] { Cmp(blob, blob); }), kErrCompareUnknownDataType.code);
  EXPECT_EQ(CodeOf([&] { Cmp(bytes, bytes); }), kErrCompareUnknownDataType.code);
  EXPECT_EQ(CodeOf([&] { Cmp(blob, text); }), kErrCompareIncompatible.code);
  EXPECT_EQ(CodeOf([&] { Cmp(Raw::Memo("1"), i); }), kErrCompareIncompatible.code);
  EXPECT_EQ(CodeOf([&] { Cmp(Raw::Text(vkString, "x"), Raw::Of<int32_t>(vkDate, 1)); }), kErrCastFailed.code);
  EXPECT_EQ(CodeOf([&] {
              CompareValueData(nullptr, i.bytes.data(), vkInteger, 0, false, -1, false, false, vkInteger);
            }), kErrCompareValueIsNull.code);
  // A fixed-size value given fewer bytes than its kind's layout, compared in
  // its own kind or after the other side was converted to it.
  EXPECT_EQ(CodeOf([&] { Cmp(Raw{vkInteger, {1, 2}}, i); }), kErrCompareValueTooShort.code);
  // A Float given 3 of its 8 bytes is likewise too short.
  EXPECT_EQ(CodeOf([&] { Cmp(Raw{vkFloat, {1, 2, 3}}, i); }), kErrCompareValueTooShort.code);
  // A system without wide-character support answers 0 from the wide compare.
  TCompareStringWProc saved = CompareStringWProc;
  CompareStringWProc = [](uint32_t, std::u16string_view, std::u16string_view) { return 0; };
  const int32_t wide_code = CodeOf([] { Cmp(Raw::Wide(vkWideString, u"a"), Raw::Wide(vkWideString, u"b")); });
  CompareStringWProc = saved;
  EXPECT_EQ(wide_code, kErrCompareWideFailed.code);
  // The message must name both kinds in this order.
  try {
    Cmp(blob, text);
  } catch (const EKSTException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot compare Incompatible DataTypes: 'BLOB' and 'STRING'", 0), 0u);
  }
}

}  // namespace
}  // namespace kst

namespace kst {
namespace {

// ASCII texts take ICU's UTF-8 path, all others are widened first; both must
// order texts exactly as the wide compare does.
TEST(CompareValueData, AnsiAgreesWithWide) {
  // The texts cover case, punctuation, a trailing space, the empty text, digit runs, non-ASCII
  // Cp1250 bytes and the "cs"/"cz" pair, so both the ASCII path and the widened path are
  // exercised.
  const char* texts[] = {"abc", "ABC", "ab-c", "abc ", "a", "", "Z", "zz", "1", "10", "9",
                         "\xE1rv\xEDz", "arviz", "cs", "cz", "d", "o\xF6", "oo"};
  for (const char* a : texts)
    for (const char* b : texts)
      for (bool ci : {false, true}) {
        // Every ordered pair is compared in both case modes: 18 × 18 × 2 = 648 comparisons.
        Raw ra = Raw::Text(vkString, a), rb = Raw::Text(vkString, b);
        // The wide operands come from the same bytes decoded as Cp1250, so both sides hold the
        // same characters.
        Raw wa = Raw::Wide(vkWideString, platform::Cp1250ToUtf16(a));
        Raw wb = Raw::Wide(vkWideString, platform::Cp1250ToUtf16(b));
        // The single-byte result must equal the wide result exactly, including the direction of
        // crLess or crGreater.
        EXPECT_EQ(Cmp(ra, rb, ci), Cmp(wa, wb, ci)) << a << " / " << b << (ci ? " ci" : "");
      }
}

}  // namespace
}  // namespace kst
