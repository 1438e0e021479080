/*
 * Exercises TKSTVariant, a typed value with a kind, a null state and a data buffer that is either
 * owned or borrowed from outside memory. Each test builds values through setters or SetBuffer,
 * then checks getters, conversions, comparison, arithmetic, negation and a byte-level stream form.
 * The Saved and Load helpers round-trip values through a memory stream so tests can compare exact
 * bytes. Engine errors are checked by their native code through CodeOf. A final seeded random
 * round feeds arbitrary bytes to the loader and then to every reader.
 */
#include "engine/core/Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "tests/support/EngineErrorCapture.h"
#include "engine/core/MemoryManager.h"
#include "engine/streams/MemoryStream.h"
#include "platform/rtl/Exception.h"

namespace kst {
namespace {

using test::CodeOf;

// Serializes through SaveToStream into a fresh memory stream, then copies everything from Memory()
// up to GetSize(). The tests then compare the bytes exactly: a kind byte, a null flag, a 32-bit
// little-endian size, then the data.
std::vector<uint8_t> Saved(const TKSTVariant& v) {
  TKSTMemoryStream s;
  v.SaveToStream(s);
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.GetSize());
}

// Writes the bytes, then rewinds to position 0 so LoadFromStream reads from the start; without the
// rewind the loader would begin at the end. An empty vector leaves the stream empty, so the loader
// finds no kind byte.
void Load(TKSTVariant& v, const std::vector<uint8_t>& bytes) {
  TKSTMemoryStream s;
  if (!bytes.empty()) s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s.SetPosition(0);
  v.LoadFromStream(s);
}

// The kind chosen at construction stays put: later setters convert into it rather than replacing
// it.
TEST(TKSTVariant, StickyKindsAndNulls) {
  TKSTVariant s(vkString);
  // An empty string on a string-kind value makes it null. It still reads back as "" through
  // GetAsString, but numeric getters and CheckNotNull raise kErrValueIsNull.
  s.SetAsString("");
  EXPECT_TRUE(s.IsNull());
  EXPECT_EQ(s.GetAsString(), "");
  EXPECT_EQ(CodeOf([&] { s.GetAsInteger(); }), kErrValueIsNull.code);
  EXPECT_EQ(CodeOf([&] { s.CheckNotNull(); }), kErrValueIsNull.code);

  TKSTVariant small(vkSmallInt);
  // 70000 does not fit a 16-bit kind, so only the low 16 bits are kept: 70000 - 65536 = 4464, and
  // the value keeps its 2-byte size.
  small.SetAsInteger(70000);
  EXPECT_EQ(small.Kind(), vkSmallInt);
  EXPECT_EQ(small.GetAsSmallInt(), 4464);
  EXPECT_EQ(small.DataSize(), 2);

  TKSTVariant date(vkDate);
  // The string is parsed in ISO form but written back in the dotted form with a trailing dot.
  date.SetAsString("2008-01-02");
  EXPECT_EQ(date.GetAsTDate(), platform::EncodeDate(2008, 1, 2));
  EXPECT_EQ(date.GetAsString(), "2008.01.02.");

  TKSTVariant fresh;
  // A default-constructed value takes its kind from the first setter, so a double makes it
  // vkFloat.
  fresh.SetAsDouble(2.5);
  EXPECT_EQ(fresh.Kind(), vkFloat);
  EXPECT_EQ(fresh.GetAsInteger(), 2);  // truncated toward zero

  TKSTVariant text;
  text.SetAsString("abc");
  EXPECT_EQ(text.Kind(), vkString);
  // DataSize counts the terminator: "abc" takes 3 + 1 = 4 bytes, while GetStringLength gives 3.
  EXPECT_EQ(text.DataSize(), 4);
  EXPECT_EQ(text.GetStringLength(), 3);
  text.SetAsWideString(u"\u0151");  // converted into the value's ANSI kind
  EXPECT_EQ(text.GetAsString(), "\xF5");

  TKSTVariant wide(vkWideString);
  wide.SetAsString("ab");
  // Wide text uses 2-byte units plus a 2-byte terminator: "ab" takes 2*2 + 2 = 6 bytes.
  EXPECT_EQ(wide.DataSize(), 6);
  EXPECT_EQ(wide.GetStringLength(), 2);
  EXPECT_EQ(wide.GetAsWideString(), u"ab");

  // A failed setter leaves the value null.
  TKSTVariant i(vkInteger);
  i.SetAsInteger(5);
  // The cast of "x" to an integer fails and raises kErrCastFailed. The previous 5 is not kept.
  EXPECT_EQ(CodeOf([&] { i.SetAsString("x"); }), kErrCastFailed.code);
  EXPECT_TRUE(i.IsNull());
  EXPECT_EQ(i.Kind(), vkInteger);
}

// Extended values keep a 10-byte payload. The saved form is 1 kind byte + 1 null flag + 4 size
// bytes + 10 data bytes.
TEST(TKSTVariant, ExtendedHeldInTenBytes) {
  TKSTVariant e;
  // Adding epsilon sets the lowest mantissa bit, so equality after the round trip shows no
  // precision was lost.
  const long double v = 1.0L + std::numeric_limits<long double>::epsilon();
  e.SetAsExtended(v);
  EXPECT_EQ(e.Kind(), vkExtended);
  EXPECT_EQ(e.DataSize(), 10);
  EXPECT_EQ(e.GetAsExtended(), v);  // all 64 mantissa bits survive
  std::vector<uint8_t> bytes = Saved(e);
  EXPECT_EQ(bytes.size(), 2u + 4u + 10u);
  TKSTVariant back;
  Load(back, bytes);
  EXPECT_EQ(back.GetAsExtended(), v);
}

TEST(TKSTVariant, BuffersOwnedAndBorrowed) {
  int32_t record_field = 42;
  TKSTVariant b;
  // With the third argument false, the value points at record_field instead of copying it.
  b.SetBuffer(&record_field, 4, false, vkInteger);
  EXPECT_TRUE(b.Borrowed());
  EXPECT_EQ(b.GetAsInteger(), 42);
  // Reads go through the pointer, so a change to the outside variable shows up at once.
  record_field = 43;
  EXPECT_EQ(b.GetAsInteger(), 43);
  // A setter detaches the value onto an owned block, so the outside variable keeps 43.
  b.SetAsInteger(7);  // a borrowed buffer is never written through
  EXPECT_EQ(record_field, 43);
  EXPECT_FALSE(b.Borrowed());

  TKSTVariant copy;
  // Assign with true copies into a block of its own. With false the value shares the source's
  // bytes, so both report the same Data() pointer.
  copy.Assign(b, true);
  EXPECT_FALSE(copy.Borrowed());
  EXPECT_NE(copy.Data(), b.Data());
  TKSTVariant view;
  view.Assign(b, false);
  EXPECT_TRUE(view.Borrowed());
  EXPECT_EQ(view.Data(), b.Data());

  // A move takes the owned block along.
  std::vector<TKSTVariant> values;
  values.emplace_back(vkInteger);
  values.back().Assign(copy, true);
  const uint8_t* block = values.back().Data();
  // Reallocation moves the first element. Its owned block moves along instead of being copied, so
  // the pointer stays the same. The moved-from value is left null.
  values.emplace_back(vkString);  // grows the vector: the first value moves
  EXPECT_EQ(values.front().Data(), block);
  EXPECT_EQ(values.front().GetAsInteger(), 7);
  TKSTVariant moved(std::move(values.front()));
  EXPECT_TRUE(values.front().IsNull());
  EXPECT_EQ(moved.GetAsInteger(), 7);

  // MEMO to STRING copies into an owned block instead of growing the borrowed one.
  const char memo[] = {'m', 'e', 'm', 'o'};
  TKSTVariant m;
  // Converting a borrowed 4-byte memo to a string needs a terminator. The value therefore gets an
  // owned 5-byte block rather than writing past the borrowed memory.
  m.SetBuffer(memo, 4, false, vkMemo);
  m.ConvertTo(vkString);
  EXPECT_FALSE(m.Borrowed());
  EXPECT_EQ(m.DataSize(), 5);
  EXPECT_EQ(m.GetAsString(), "memo");

  // ReadBuffer and its limit.
  uint8_t out[8] = {};
  // With -1 there is no size limit and the 4-byte integer is copied. A limit of 3 is smaller than
  // the data and raises kErrValueBufferSizeExceeded.
  EXPECT_TRUE(copy.ReadBuffer(out, -1));
  EXPECT_EQ(CodeOf([&] { copy.ReadBuffer(out, 3); }), kErrValueBufferSizeExceeded.code);
  TKSTVariant empty_text;
  // A string holding only its terminator makes ReadBuffer return false.
  empty_text.SetBuffer("", 1, true, vkString);
  EXPECT_FALSE(empty_text.ReadBuffer(out, -1));

  // A getter copies at most its own variable's size, whatever DataSize says.
  const uint8_t big[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  TKSTVariant odd;
  // A smallint getter reads just its 2 bytes from the 16-byte buffer, little-endian: bytes 1, 2
  // give 0x0201.
  odd.SetBuffer(big, 16, false, vkSmallInt);
  EXPECT_EQ(odd.GetAsSmallInt(), 0x0201);

  // SetDataType: failure becomes a null of the new kind.
  TKSTVariant t;
  t.SetAsString("x");
  // "x" cannot become an integer, so the value turns into a null integer. Setting "12" on the
  // integer kind later parses it, and the change to vkFloat yields 12.0.
  t.SetDataType(vkInteger);
  EXPECT_TRUE(t.IsNull());
  EXPECT_EQ(t.Kind(), vkInteger);
  t.SetAsString("12");
  t.SetDataType(vkFloat);
  EXPECT_EQ(t.GetAsDouble(), 12.0);
}

// A copy into an owned buffer of the source's size reuses it (an
// expression's result from row to row), and still takes the source's kind,
// value and null state; a buffer that borrows the value's own bytes copies
// onto itself unharmed.
TEST(TKSTVariant, ACopyIntoAnOwnedBufferOfTheSameSizeReusesIt) {
  // x owns a 4-byte integer block, and the test watches that exact address through the later
  // copies.
  TKSTVariant x(vkInteger);
  x.SetAsInteger(7);
  const uint8_t* buffer = x.Data();
  ASSERT_FALSE(x.Borrowed());

  TKSTVariant date(vkDate);
  date.SetAsDate(730000);
  // A date is also 4 bytes, so the same block is reused while the kind switches to vkDate.
  x.Assign(date, true);
  EXPECT_EQ(x.Data(), buffer);
  EXPECT_EQ(x.Kind(), vkDate);
  EXPECT_EQ(x.GetAsDate(), 730000);

  // The block survives SetNull and is reused again when a non-null integer is copied in.
  x.SetNull();
  TKSTVariant five(vkInteger);
  five.SetAsInteger(5);
  x.Assign(five, true);
  EXPECT_EQ(x.Data(), buffer);
  EXPECT_FALSE(x.IsNull());
  EXPECT_EQ(x.Kind(), vkInteger);
  EXPECT_EQ(x.GetAsInteger(), 5);
  five.SetAsInteger(6);  // a copy, not a view
  EXPECT_EQ(x.GetAsInteger(), 5);

  TKSTVariant view;
  // view borrows x's own bytes. Copying view back into x is a copy onto the same memory, and it
  // must still leave 5.
  view.Assign(x, false);
  x.Assign(view, true);
  EXPECT_EQ(x.GetAsInteger(), 5);

  TKSTVariant text;
  text.SetAsString("longer than four");
  // Sixteen characters need more than four bytes, so this copy cannot reuse the block. Only the
  // kind and text are checked.
  x.Assign(text, true);
  EXPECT_EQ(x.Kind(), vkString);
  EXPECT_EQ(x.GetAsString(), "longer than four");

  TKSTVariant null_int(vkInteger);
  // Copying a null source leaves x null, with the source's integer kind.
  x.Assign(null_int, true);
  EXPECT_TRUE(x.IsNull());
  EXPECT_EQ(x.Kind(), vkInteger);
}

TEST(TKSTVariant, NullDateReadsAsDayZero) {
  // 43200000 ms is 12 * 3600000, which is noon.
  TKSTVariant t(vkTime);
  t.SetAsTime(43200000);
  // The date part of the date-time is NullDate, yet its platform value is 0.5, half a day after
  // day zero.
  t.ConvertTo(vkDateTime);  // {NullDate, 12:00}
  EXPECT_EQ(t.GetAsDateTime().Date, NullDate);
  EXPECT_DOUBLE_EQ(t.GetAsTDateTime(), 0.5);
  EXPECT_EQ(t.GetAsVariant().AsDate(), 0.5);
  TKSTVariant d(vkDate);
  d.SetAsDate(NullDate);
  // A null date reads as the platform value 0.0.
  EXPECT_EQ(d.GetAsTDate(), 0.0);
}

// The platform value of a date-time before 1899-12-30 counts its time
// forward from its own midnight (-36523.25 is 1800-01-01 06:00), in either
// stored form; a TIME made from such a value is that time of day.
TEST(TKSTVariant, OldDateTimesReadAsTheirOwnDayAndTime) {
  const platform::TDateTime six_am = platform::EncodeDateTime(1800, 1, 1, 6, 0, 0, 0);
  // Both -6 h and +6 h in milliseconds are accepted as the time of a day before the platform
  // epoch. Each reads back as 06:00, that is 21600000 ms.
  for (int32_t time : {-21600000, 21600000}) {
    TKSTVariant v(vkDateTime);
    v.SetAsDateTime({657072, time});
    EXPECT_DOUBLE_EQ(v.GetAsTDateTime(), six_am) << time;
    EXPECT_EQ(v.GetAsTime(), 21600000) << time;
  }
  TKSTVariant t(vkTime);
  t.SetAsTTime(six_am);
  EXPECT_EQ(t.GetAsTime(), 21600000);
  TKSTVariant d(vkDateTime);
  // Storing the platform value back gives day 657072 again and the same platform value.
  d.SetAsTDateTime(six_am);
  EXPECT_DOUBLE_EQ(d.GetAsTDateTime(), six_am);
  EXPECT_EQ(d.GetAsDate(), 657072);
}

TEST(TKSTVariant, ConvertsExactly) {
  // Each case sets a value, then asks whether converting it to the kind loses nothing.
  struct Case {
    std::function<void(TKSTVariant&)> set;
    uint8_t kind;
    bool exact;
  } cases[] = {
      {[](TKSTVariant& v) { v.SetAsInteger(2); }, vkFloat, true},
      {[](TKSTVariant& v) { v.SetAsDouble(2.0); }, vkInteger, true},
      {[](TKSTVariant& v) { v.SetAsDouble(2.5); }, vkInteger, false},
      {[](TKSTVariant& v) { v.SetAsInteger(70000); }, vkSmallInt, false},
      {[](TKSTVariant& v) { v.SetAsInteger(-8); }, vkWord, false},
      {[](TKSTVariant& v) { v.SetAsInteger(8); }, vkWord, true},
      {[](TKSTVariant& v) { v.SetAsInteger(-1); }, vkCardinal, false},  // and back it is -1 again
      {[](TKSTVariant& v) { v.SetAsWord(65535); }, vkSmallInt, false},
      {[](TKSTVariant& v) { v.SetAsCardinal(4294967295u); }, vkLargeInt, true},
      {[](TKSTVariant& v) { v.SetAsDouble(0.1); }, vkSingle, false},
      {[](TKSTVariant& v) { v.SetAsDouble(1e300); }, vkLargeInt, false},  // the conversion fails
      {[](TKSTVariant& v) { v.SetAsString("x"); }, vkInteger, false},
      {[](TKSTVariant& v) { v.Clear(vkInteger); }, vkSmallInt, true},  // a null
  };
  // The case index is streamed so a failure names its row.
  for (size_t i = 0; i < std::size(cases); ++i) {
    TKSTVariant v;
    cases[i].set(v);
    EXPECT_EQ(ConvertsExactly(v, cases[i].kind), cases[i].exact) << "case " << i;
  }
}

TEST(TKSTVariant, Compare) {
  // The second argument decides how nulls are treated. When true, nulls give crLeftNull or
  // crBothNull. When false, a null sorts below any value and two nulls are equal.
  TKSTVariant null_int(vkInteger), one, two;
  one.SetAsInteger(1);
  two.SetAsDouble(2);
  // An integer and a float are compared by numeric value across kinds.
  EXPECT_EQ(one.Compare(two, true, false, false), crLess);
  EXPECT_EQ(null_int.Compare(one, true, false, false), crLeftNull);
  EXPECT_EQ(null_int.Compare(one, false, false, false), crLess);
  EXPECT_EQ(one.Compare(null_int, false, false, false), crGreater);
  EXPECT_EQ(null_int.Compare(null_int, true, false, false), crBothNull);
  EXPECT_EQ(null_int.Compare(null_int, false, false, false), crEqual);

  TKSTVariant abx, ab, upper;
  abx.SetAsString("abx");
  ab.SetAsString("ab");
  upper.SetAsString("ABX");
  // The fourth argument limits text to the other side's length, so "abx" matches "ab". The third
  // argument ignores case, so "abx" matches "ABX".
  EXPECT_EQ(abx.Compare(ab, true, false, true), crEqual);  // partial: the other's length
  EXPECT_EQ(abx.Compare(ab, true, false, false), crGreater);
  EXPECT_EQ(abx.Compare(upper, true, true, false), crEqual);
}

TEST(TKSTVariant, CompareOfOneFixedSizeKindOrdersInPlace) {
  // Values of one fixed-size kind are ordered without conversion: unsigned
  // kinds as unsigned, a NaN equal to everything, and a buffer shorter than
  // the kind still refused.
  TKSTVariant big(vkCardinal), small(vkCardinal);
  // 4000000000 would be negative if read as a signed 32-bit value, so crGreater shows the cardinal
  // is compared as unsigned.
  big.SetAsCardinal(4000000000u);
  small.SetAsCardinal(1);
  EXPECT_EQ(big.Compare(small, true, false, false), crGreater);
  TKSTVariant nan(vkFloat), x(vkFloat);
  nan.SetAsDouble(std::nan(""));
  x.SetAsDouble(1);
  // A NaN compares as equal rather than as less or greater.
  EXPECT_EQ(nan.Compare(x, true, false, false), crEqual);
  TKSTVariant d1(vkDate), d2(vkDate);
  d1.SetAsDate(700000);
  d2.SetAsDate(700001);
  EXPECT_EQ(d2.Compare(d1, true, false, false), crGreater);
  TKSTVariant shortened, whole(vkInteger);
  const uint8_t two_bytes[2] = {1, 0};
  // A 2-byte buffer tagged as a 4-byte integer is refused with kErrCompareValueTooShort rather
  // than being read past its end.
  shortened.SetBuffer(two_bytes, 2, false, vkInteger);
  whole.SetAsInteger(1);
  EXPECT_EQ(CodeOf([&] { shortened.Compare(whole, true, false, false); }), kErrCompareValueTooShort.code);
}

TEST(TKSTVariant, PlatformVariants) {
  using platform::Variant;
  // Each case gives a platform variant, the kind it should set, and the variant type GetAsVariant
  // returns. Single and currency come back as varDouble and must still compare equal to the input.
  struct Case {
    Variant in;
    uint8_t kind;
    uint16_t out_type;
  } cases[] = {
      {Variant::FromSmallint(-3), vkSmallInt, platform::varSmallint},
      {Variant::FromInteger(5), vkInteger, platform::varInteger},
      {Variant::FromSingle(1.5f), vkSingle, platform::varDouble},
      {Variant::FromDouble(2.5), vkFloat, platform::varDouble},
      {Variant::FromCurrency(platform::Currency{15000}), vkCurrency, platform::varDouble},
      {Variant::FromDate(39449.25), vkDateTime, platform::varDate},
      {Variant::FromOleStr(u"x\u0151"), vkWideString, platform::varOleStr},
      {Variant::FromBoolean(true), vkLogical, platform::varBoolean},
      {Variant::FromShortInt(-1), vkShortInt, platform::varShortInt},
      {Variant::FromByte(200), vkByte, platform::varByte},
      {Variant::FromWord(60000), vkWord, platform::varWord},
      {Variant::FromLongWord(4000000000u), vkCardinal, platform::varLongWord},
      {Variant::FromInt64(1LL << 40), vkLargeInt, platform::varInt64},
      {Variant::FromString("abc"), vkString, platform::varString},
  };
  for (const auto& c : cases) {
    TKSTVariant v;
    v.SetAsVariant(c.in);
    EXPECT_EQ(v.Kind(), c.kind) << c.in.VarType();
    Variant out = v.GetAsVariant();
    EXPECT_EQ(out.VarType(), c.out_type) << c.in.VarType();
    EXPECT_TRUE(out == c.in) << c.in.VarType();
  }
  TKSTVariant v;
  v.SetAsInteger(5);
  // A null variant makes the value null but keeps its integer kind. Arrays and unknown types raise
  // kErrSetUnsupportedVariantType.
  v.SetAsVariant(Variant::Null());
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.Kind(), vkInteger);
  EXPECT_TRUE(v.GetAsVariant().IsNull());
  EXPECT_EQ(CodeOf([&] { v.SetAsVariant(Variant::ArrayCreate(0, 1)); }), kErrSetUnsupportedVariantType.code);
  EXPECT_EQ(CodeOf([&] { v.SetAsVariant(Variant::OfUnknownType(9)); }), kErrSetUnsupportedVariantType.code);

  const uint8_t bytes[] = {1, 2};
  TKSTVariant blob, memo;
  blob.SetBuffer(bytes, 2, true, vkBlob);
  memo.SetBuffer(bytes, 2, true, vkMemo);
  // Blob and memo values cannot leave as variants, and each fails with its own error code.
  EXPECT_EQ(CodeOf([&] { blob.GetAsVariant(); }), kErrCastNotConvertible.code);
  EXPECT_EQ(CodeOf([&] { memo.GetAsVariant(); }), kErrGetUnsupportedVariantType.code);
}

TEST(TKSTVariant, StreamFormToTheByte) {
  TKSTVariant null_int(vkInteger);
  // A null saves only its kind byte and the 0xFF flag, with no size and no data.
  EXPECT_EQ(Saved(null_int), (std::vector<uint8_t>{0x07, 0xFF}));
  TKSTVariant i;
  i.SetAsInteger(-2);
  // -2 as a 4-byte little-endian integer is FE FF FF FF, after a size of 4.
  EXPECT_EQ(Saved(i), (std::vector<uint8_t>{0x07, 0x00, 4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
  TKSTVariant s;
  s.SetAsString("ab");
  // A string's saved size, 3, includes its terminator.
  EXPECT_EQ(Saved(s), (std::vector<uint8_t>{0x03, 0x00, 3, 0, 0, 0, 'a', 'b', 0}));
  TKSTVariant w;
  w.SetAsWideString(u"\u0151");
  // Wide text is saved as 16-bit little-endian units, here 0x0151, plus a 2-byte terminator.
  EXPECT_EQ(Saved(w), (std::vector<uint8_t>{0x04, 0x00, 4, 0, 0, 0, 0x51, 0x01, 0, 0}));
  TKSTVariant b;
  b.SetAsBoolean(true);
  // A logical is saved in 2 bytes, with true as 0xFFFF.
  EXPECT_EQ(Saved(b), (std::vector<uint8_t>{21, 0x00, 2, 0, 0, 0, 0xFF, 0xFF}));

  for (const TKSTVariant* v : {&null_int, &i, &s, &w, &b}) {
    // The target starts as vkFloat so the test shows loading replaces the kind. Loaded data must
    // be owned, not borrowed from the stream.
    TKSTVariant back(vkFloat);
    Load(back, Saved(*v));
    EXPECT_EQ(back.Kind(), v->Kind());
    EXPECT_EQ(back.IsNull(), v->IsNull());
    if (!v->IsNull()) {
      EXPECT_EQ(back.Compare(*v, true, false, false), crEqual);
      EXPECT_FALSE(back.Borrowed());
    }
  }
}

TEST(TKSTVariant, DamagedStreamsRejected) {
  // Each case names the damage, gives the bytes and gives the expected code. The checks run in
  // stream order: kind byte, null flag, size, kind validity, size allowed for that kind,
  // terminator, then the data itself.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t code;
  } cases[] = {
      {"empty", {}, kErrValueKindRead.code},
      {"kind only", {7}, kErrValueNullFlagRead.code},
      {"no size", {7, 0, 4, 0}, kErrValueSizeRead.code},
      {"unknown kind", {25, 0, 4, 0, 0, 0, 1, 2, 3, 4}, kErrValueKindInvalid.code},
      {"unknown kind, null", {200, 0xFF}, kErrValueKindInvalid.code},
      {"kind 0 with data", {0, 0, 1, 0, 0, 0, 1}, kErrValueKindInvalid.code},
      {"negative size", {7, 0, 0xFF, 0xFF, 0xFF, 0xFF}, kErrValueSizeInvalid.code},
      {"integer of 8 bytes", {7, 0, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, kErrValueSizeInvalid.code},
      {"integer of 2 bytes", {7, 0, 2, 0, 0, 0, 1, 2}, kErrValueSizeInvalid.code},
      {"extended of 16 bytes", {14, 0, 16, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, kErrValueSizeInvalid.code},
      {"text without terminator", {3, 0, 2, 0, 0, 0, 'a', 'b'}, kErrValueTextUnterminated.code},
      {"empty text size", {3, 0, 0, 0, 0, 0}, kErrValueSizeInvalid.code},
      {"wide text of odd size", {4, 0, 3, 0, 0, 0, 'a', 0, 0}, kErrValueSizeInvalid.code},
      {"wide text without terminator", {4, 0, 4, 0, 0, 0, 'a', 0, 'b', 0}, kErrValueTextUnterminated.code},
      {"short data", {7, 0, 4, 0, 0, 0, 1, 2}, kErrValueDataRead.code},
      {"huge size", {18, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1}, kErrValueDataRead.code},
  };
  // Allocated bytes are measured around the loop, so a failed load must release anything it
  // allocated.
  const int64_t before = MemoryManager().AllocatedBytes();
  for (const auto& c : cases) {
    // Each target starts as a non-null 5. After any failed load it must be null with kind vkNone.
    TKSTVariant v(vkInteger);
    v.SetAsInteger(5);
    EXPECT_EQ(CodeOf([&] { Load(v, c.bytes); }), c.code) << c.what;
    EXPECT_TRUE(v.IsNull()) << c.what;
    EXPECT_EQ(v.Kind(), vkNone) << c.what;
  }
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
  // A BLOB of any size is fine.
  TKSTVariant blob;
  // Unlike fixed-size kinds, a BLOB accepts any size that its data actually fills.
  Load(blob, {18, 0, 3, 0, 0, 0, 1, 2, 3});
  EXPECT_EQ(blob.DataSize(), 3);
}

TEST(TKSTVariant, Arithmetic) {
  // Values are built on the heap so the unique_ptrs can be moved into the case vectors.
  auto make = [](uint8_t kind, auto setter) {
    auto v = std::make_unique<TKSTVariant>(kind);
    setter(*v);
    return v;
  };
  // Text with NULL.
  TKSTVariant ab, cd, null_text(vkString), null_int(vkInteger), one;
  ab.SetAsString("ab");
  cd.SetAsString("cd");
  one.SetAsInteger(1);
  TKSTVariant x;
  x.Assign(ab, true);
  // A null added to text leaves the text unchanged. A null string plus "cd" becomes an owned "cd".
  x.Add(null_int);
  EXPECT_EQ(x.GetAsString(), "ab");
  TKSTVariant y(vkString);
  y.Add(cd);
  EXPECT_EQ(y.GetAsString(), "cd");
  EXPECT_FALSE(y.Borrowed());
  TKSTVariant z;
  z.Assign(one, true);
  // An integer plus a null is null.
  z.Add(null_int);
  EXPECT_TRUE(z.IsNull());
  x.Add(cd);
  EXPECT_EQ(x.GetAsString(), "abcd");
  // Adding a number to text appends its digits.
  x.Add(one);
  EXPECT_EQ(x.GetAsString(), "abcd1");

  struct Case {
    const char* what;
    std::unique_ptr<TKSTVariant> left, right;
    char op;
    std::function<void(const TKSTVariant&)> check;
  };
  std::vector<Case> cases;
  // Byte arithmetic wraps: 200 + 100 = 300, and 300 - 256 = 44.
  cases.push_back({"byte wrap", make(vkByte, [](auto& v) { v.SetAsByte(200); }), make(vkByte, [](auto& v) { v.SetAsByte(100); }), '+',
                   [](const TKSTVariant& r) { EXPECT_EQ(r.Kind(), vkByte); EXPECT_EQ(r.GetAsByte(), 44); }});
  // 65536 * 65536 = 2^32, which wraps to 0 in 32 bits. INT32_MAX + 1 wraps to INT32_MIN.
  cases.push_back({"int product wrap", make(vkInteger, [](auto& v) { v.SetAsInteger(65536); }), make(vkInteger, [](auto& v) { v.SetAsInteger(65536); }), '*',
                   [](const TKSTVariant& r) { EXPECT_EQ(r.GetAsInteger(), 0); }});
  cases.push_back({"int max + 1", make(vkInteger, [](auto& v) { v.SetAsInteger(INT32_MAX); }), make(vkInteger, [](auto& v) { v.SetAsInteger(1); }), '+',
                   [](const TKSTVariant& r) { EXPECT_EQ(r.GetAsInteger(), INT32_MIN); }});
  // INT64_MAX * 2 = 2^64 - 2, which wraps to -2.
  cases.push_back({"largeint wrap", make(vkLargeInt, [](auto& v) { v.SetAsLargeint(INT64_MAX); }), make(vkLargeInt, [](auto& v) { v.SetAsLargeint(2); }), '*',
                   [](const TKSTVariant& r) { EXPECT_EQ(r.GetAsLargeint(), -2); }});
  // Integer division truncates toward zero: -7 / 2 = -3.
  cases.push_back({"signed quotient", make(vkInteger, [](auto& v) { v.SetAsInteger(-7); }), make(vkInteger, [](auto& v) { v.SetAsInteger(2); }), '/',
                   [](const TKSTVariant& r) { EXPECT_EQ(r.GetAsInteger(), -3); }});
  // For shortint, -128 / -1 wraps back to -128. For integer and largeint the same case raises an
  // error below.
  cases.push_back({"shortint min / -1 wraps", make(vkShortInt, [](auto& v) { v.SetAsShortInt(-128); }), make(vkShortInt, [](auto& v) { v.SetAsShortInt(-1); }), '/',
                   [](const TKSTVariant& r) { EXPECT_EQ(r.GetAsShortInt(), -128); }});
  // A word and a smallint together give an integer, so 65535 + 1 = 65536 does not wrap.
  cases.push_back({"word with smallint is integer", make(vkWord, [](auto& v) { v.SetAsWord(65535); }), make(vkSmallInt, [](auto& v) { v.SetAsSmallInt(1); }), '+',
                   [](const TKSTVariant& r) { EXPECT_EQ(r.Kind(), vkInteger); EXPECT_EQ(r.GetAsInteger(), 65536); }});
  cases.push_back({"float", make(vkFloat, [](auto& v) { v.SetAsDouble(1.5); }), make(vkInteger, [](auto& v) { v.SetAsInteger(2); }), '*',
                   [](const TKSTVariant& r) { EXPECT_EQ(r.GetAsDouble(), 3.0); }});
  // 80000000 + 10000000 = 90000000 ms, which exceeds a day of 86400000. The date carries by one,
  // and the remainder is 3600000.
  cases.push_back({"datetime carry", make(vkDateTime, [](auto& v) { v.SetAsDateTime({730000, 80000000}); }), make(vkDateTime, [](auto& v) { v.SetAsDateTime({0, 10000000}); }), '+',
                   [](const TKSTVariant& r) { EXPECT_EQ(r.GetAsDateTime(), (TStoredDateTime{730001, 3600000})); }});
  // A date plus a time becomes a date-time in either operand order.
  cases.push_back({"date + time", make(vkDate, [](auto& v) { v.SetAsDate(733043); }), make(vkTime, [](auto& v) { v.SetAsTime(36000000); }), '+',
                   [](const TKSTVariant& r) { EXPECT_EQ(r.Kind(), vkDateTime); EXPECT_EQ(r.GetAsDateTime(), (TStoredDateTime{733043, 36000000})); }});
  cases.push_back({"time + date", make(vkTime, [](auto& v) { v.SetAsTime(86399999); }), make(vkDate, [](auto& v) { v.SetAsDate(733043); }), '+',
                   [](const TKSTVariant& r) { EXPECT_EQ(r.GetAsDateTime(), (TStoredDateTime{733043, 86399999})); }});
  // Before 1899-12-30 (day 657072 is 1800-01-01) a date-time's time may be
  // held with its platform value's sign: an hour later is 07:00 all the same.
  cases.push_back({"old datetime + time", make(vkDateTime, [](auto& v) { v.SetAsDateTime({657072, -21600000}); }), make(vkTime, [](auto& v) { v.SetAsTime(3600000); }), '+',
                   [](const TKSTVariant& r) { EXPECT_EQ(r.GetAsDateTime(), (TStoredDateTime{657072, 25200000})); }});
  // A TIME on its own keeps sums past a day: 90000000 is not reduced.
  cases.push_back({"time has no wrap", make(vkTime, [](auto& v) { v.SetAsTime(80000000); }), make(vkTime, [](auto& v) { v.SetAsTime(10000000); }), '+',
                   [](const TKSTVariant& r) { EXPECT_EQ(r.GetAsTime(), 90000000); }});
  // For logicals, '*' gives false * true = true.
  cases.push_back({"logical or", make(vkLogical, [](auto& v) { v.SetAsBoolean(false); }), make(vkLogical, [](auto& v) { v.SetAsBoolean(true); }), '*',
                   [](const TKSTVariant& r) { EXPECT_TRUE(r.GetAsBoolean()); }});
  // A null operand gives a null result that keeps the left kind, vkFloat.
  cases.push_back({"null operand", make(vkFloat, [](auto& v) { v.SetAsDouble(1); }), make(vkInteger, [](auto&) {}), '/',
                   [](const TKSTVariant& r) { EXPECT_TRUE(r.IsNull()); EXPECT_EQ(r.Kind(), vkFloat); }});
  for (auto& c : cases) {
    switch (c.op) {
      case '+': c.left->Add(*c.right); break;
      case '*': c.left->Multiply(*c.right); break;
      default: c.left->Divide(*c.right); break;
    }
    // Labels any failure in the check with the case name.
    SCOPED_TRACE(c.what);
    c.check(*c.left);
  }

  struct Error {
    const char* what;
    std::unique_ptr<TKSTVariant> left, right;
    char op;
    int32_t code;
    const char* text;
  };
  // Each error case has an expected native code and, where given, a required prefix of the
  // message.
  std::vector<Error> errors;
  errors.push_back({"int / 0", make(vkInteger, [](auto& v) { v.SetAsInteger(7); }), make(vkInteger, [](auto& v) { v.SetAsInteger(0); }), '/', kErrDivision.code, "Division error: Division by zero"});
  errors.push_back({"int min / -1", make(vkInteger, [](auto& v) { v.SetAsInteger(INT32_MIN); }), make(vkInteger, [](auto& v) { v.SetAsInteger(-1); }), '/', kErrDivision.code, "Division error: Integer overflow"});
  errors.push_back({"largeint min / -1", make(vkLargeInt, [](auto& v) { v.SetAsLargeint(INT64_MIN); }), make(vkLargeInt, [](auto& v) { v.SetAsLargeint(-1); }), '/', kErrDivision.code, nullptr});
  errors.push_back({"float / 0", make(vkFloat, [](auto& v) { v.SetAsDouble(1); }), make(vkFloat, [](auto& v) { v.SetAsDouble(0); }), '/', kErrDivision.code, "Division error: Floating point division by zero"});
  errors.push_back({"cardinal / 0", make(vkCardinal, [](auto& v) { v.SetAsCardinal(1); }), make(vkCardinal, [](auto& v) { v.SetAsCardinal(0); }), '/', kErrDivision.code, nullptr});
  errors.push_back({"text *", make(vkString, [](auto& v) { v.SetAsString("a"); }), make(vkInteger, [](auto& v) { v.SetAsInteger(1); }), '*', kErrMultiplyNotNumeric.code, "Not numeric argument in numeric operator '*'"});
  errors.push_back({"text /", make(vkString, [](auto& v) { v.SetAsString("a"); }), make(vkString, [](auto& v) { v.SetAsString("b"); }), '/', kErrDivideNotNumeric.code, nullptr});
  errors.push_back({"blob +", make(vkBlob, [](auto& v) { uint8_t b = 1; v.SetBuffer(&b, 1, true, vkBlob); }), make(vkBlob, [](auto& v) { uint8_t b = 1; v.SetBuffer(&b, 1, true, vkBlob); }), '+', kErrCastNotConvertible.code, "Cannot cast from 'BLOB' to 'Unknown'"});
  for (auto& e : errors) {
    try {
      switch (e.op) {
        case '+': e.left->Add(*e.right); break;
        case '*': e.left->Multiply(*e.right); break;
        default: e.left->Divide(*e.right); break;
      }
      // Reaching this line means the operation did not throw.
      ADD_FAILURE() << e.what;
    } catch (const EKSTException& ex) {
      EXPECT_EQ(ex.NativeErrorCode(), e.code) << e.what;
      if (e.text) {
        // rfind(text, 0) == 0 checks that the message starts with the expected text.
        EXPECT_EQ(std::string(ex.what()).rfind(e.text, 0), 0u) << ex.what();
      }
    }
  }
  // Multiplying floats past the range raises the platform's own error.
  TKSTVariant big, big2;
  big.SetAsDouble(1e300);
  big2.SetAsDouble(1e300);
  // A float product past the double range raises the platform's EOverflow rather than an engine
  // error.
  EXPECT_THROW(big.Multiply(big2), platform::EOverflow);
}

TEST(TKSTVariant, Negate) {
  TKSTVariant b(vkByte);
  b.SetAsByte(5);
  // Byte negation wraps: 256 - 5 = 251. Cardinal 5 becomes 2^32 - 5. Shortint -128 stays -128.
  b.Negate();
  EXPECT_EQ(b.GetAsByte(), 251);
  TKSTVariant l;
  l.SetAsBoolean(true);
  // On a logical, Negate flips the truth value.
  l.Negate();
  EXPECT_FALSE(l.GetAsBoolean());
  l.Negate();
  EXPECT_TRUE(l.GetAsBoolean());
  TKSTVariant c(vkCardinal);
  c.SetAsCardinal(5);
  c.Negate();
  EXPECT_EQ(c.GetAsCardinal(), 4294967291u);
  TKSTVariant s(vkShortInt);
  s.SetAsShortInt(-128);
  s.Negate();
  EXPECT_EQ(s.GetAsShortInt(), -128);
  TKSTVariant f;
  f.SetAsDouble(1.5);
  f.Negate();
  EXPECT_EQ(f.GetAsDouble(), -1.5);
  TKSTVariant n(vkInteger);
  // Negating a null leaves it null.
  n.Negate();
  EXPECT_TRUE(n.IsNull());

  TKSTVariant i;
  i.SetAsInteger(INT32_MIN);
  // INT32_MIN, INT64_MIN and a date of INT32_MIN have no positive counterpart, so they raise
  // EIntOverflow.
  EXPECT_THROW(i.Negate(), platform::EIntOverflow);
  TKSTVariant big;
  big.SetAsLargeint(INT64_MIN);
  EXPECT_THROW(big.Negate(), platform::EIntOverflow);
  TKSTVariant d(vkDate);
  d.SetAsDate(INT32_MIN);
  EXPECT_THROW(d.Negate(), platform::EIntOverflow);
  TKSTVariant t(vkTime);
  t.SetAsTime(5);
  try {
    // TIME is not numeric, so Negate raises kErrNegateNotNumeric and names the kind in its
    // message.
    t.Negate();
    FAIL();
  } catch (const EKSTException& e) {
    EXPECT_EQ(e.NativeErrorCode(), kErrNegateNotNumeric.code);
    EXPECT_EQ(std::string(e.what()).rfind("Cannot invert value with not numeric type 'TIME'", 0), 0u);
  }
}

}  // namespace
}  // namespace kst

namespace kst {
namespace {

// Whatever bytes a stream holds, loading and then reading the value either
// works or raises an error of the engine or the platform; it never reads or
// writes outside its buffers (the sanitizers watch this).
TEST(TKSTVariant, ArbitraryStreamBytes) {
  // A fixed seed makes every run feed the same 3000 byte strings.
  std::mt19937 rng(20081);
  for (int round = 0; round < 3000; ++round) {
    // Lengths run from 2 to 25 bytes.
    std::vector<uint8_t> bytes(2 + rng() % 24);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    // Kind bytes 0 to 25 cover both known kinds and unknown ones. Half the time the null flag is
    // forced to 0 so that data gets read.
    bytes[0] = static_cast<uint8_t>(rng() % 26);
    if (rng() % 2) bytes[1] = 0;
    // When there is room, half the time the size field is set to the exact number of bytes that
    // follow. That gets past the size checks to the per-kind and terminator checks.
    if (bytes.size() >= 6 && rng() % 2) {
      const uint32_t size = static_cast<uint32_t>(bytes.size() - 6);
      std::memcpy(&bytes[2], &size, 4);
    }
    TKSTVariant v;
    try {
      Load(v, bytes);
    } catch (const EKSTException&) {
      continue;
    }
    // Every getter, comparison, save, copy-negate and self-division is tried on the loaded value.
    const std::function<void()> reads[] = {
        [&] { v.GetAsString(); },    [&] { v.GetAsWideString(); }, [&] { v.GetAsLargeint(); },
        [&] { v.GetAsDouble(); },    [&] { v.GetAsExtended(); },   [&] { v.GetAsTDateTime(); },
        [&] { v.GetAsBoolean(); },   [&] { v.GetAsVariant(); },    [&] { v.GetStringLength(); },
        [&] { v.Compare(v, true, true, true); },                    [&] { Saved(v); },
        [&] { TKSTVariant c; c.Assign(v, true); c.Negate(); },
        [&] { TKSTVariant c; c.Assign(v, true); c.Divide(v); },
    };
    for (const auto& read : reads) {
      // Each reader catches its own platform::Exception so that one failure does not skip the
      // remaining readers.
      try {
        read();
      } catch (const platform::Exception&) {
      }
    }
  }
}

}  // namespace
}  // namespace kst
