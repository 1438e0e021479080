/*
 * Checks Variant. It covers the VarType code of each kind, conversions between kinds with their
 * rounding and error behaviour, and arrays with their bounds, deep copies and equality.
 * Conversions to and from strings use a comma as the decimal separator and a year.month.day. date
 * form. A failed conversion raises EVariantError with a message naming both types.
 */
#include "platform/rtl/Variant.h"

#include <gtest/gtest.h>

#include "platform/rtl/Exception.h"

namespace platform {
namespace {

TEST(Variant, TypeCodes) {
  struct Case {
    // 0x200C is the array flag 0x2000 together with element type 12, a variant.
    Variant v;
    uint16_t code;
  } cases[] = {
      {Variant(), 0},
      {Variant::Null(), 1},
      {Variant::FromSmallint(1), 2},
      {Variant::FromInteger(1), 3},
      {Variant::FromSingle(1), 4},
      {Variant::FromDouble(1), 5},
      {Variant::FromCurrency(Currency{1}), 6},
      {Variant::FromDate(1), 7},
      {Variant::FromOleStr(u"a"), 8},
      {Variant::FromBoolean(true), 11},
      {Variant::FromShortInt(1), 16},
      {Variant::FromByte(1), 17},
      {Variant::FromWord(1), 18},
      {Variant::FromLongWord(1), 19},
      {Variant::FromInt64(1), 20},
      {Variant::FromString("a"), 256},
      {Variant::ArrayCreate(0, 1), 0x200C},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.VarType(), c.code);
}

TEST(Variant, Conversions) {
  EXPECT_EQ(Variant::FromDouble(2.5).AsInteger(), 2);  // halves to even
  EXPECT_EQ(Variant::FromDouble(3.5).AsInteger(), 4);
  EXPECT_EQ(Variant::FromString("12").AsInteger(), 12);
  EXPECT_EQ(Variant::FromString("1,5").AsDouble(), 1.5);
  EXPECT_EQ(Variant::FromDouble(1.5).AsString(), "1,5");
  // Currency holds ten-thousandths, so 15000 prints as 1,5.
  EXPECT_EQ(Variant::FromCurrency(Currency{15000}).AsString(), "1,5");
  EXPECT_EQ(Variant::FromBoolean(true).AsString(), "True");
  // True converts to the integer -1, all bits set.
  EXPECT_EQ(Variant::FromBoolean(true).AsInteger(), -1);
  EXPECT_TRUE(Variant::FromString("true").AsBoolean());
  EXPECT_EQ(Variant::FromDate(EncodeDate(2008, 1, 2)).AsString(), "2008.01.02.");
  EXPECT_EQ(Variant::FromString("2008.01.02.").AsDate(), EncodeDate(2008, 1, 2));
  EXPECT_EQ(Variant::FromOleStr(u"\u0151").AsString(), "\xF5");
  EXPECT_EQ(Variant::FromString("\xF5").AsWideString(), u"\u0151");
  EXPECT_EQ(Variant::FromLongWord(4294967295u).AsInt64(), 4294967295LL);
  // An empty variant converts to 0 and an empty string, while Null raises.
  EXPECT_EQ(Variant().AsInteger(), 0);
  EXPECT_EQ(Variant().AsString(), "");

  EXPECT_THROW(Variant::Null().AsInteger(), EVariantError);
  EXPECT_THROW(Variant::FromString("x").AsInteger(), EVariantError);
  // 2^40 does not fit in 32 bits, so AsInteger raises instead of truncating.
  EXPECT_THROW(Variant::FromInt64(1LL << 40).AsInteger(), EVariantError);
  // An array has no string form.
  EXPECT_THROW(Variant::ArrayCreate(0, 0).AsString(), EVariantError);
  try {
    Variant::Null().AsString();
    FAIL();
  } catch (const EVariantError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (Null) into type (String)");
  }
}

TEST(Variant, ArraysAndEquality) {
  Variant a = Variant::ArrayCreate(1, 3);
  EXPECT_EQ(a.ArrayLowBound(), 1);
  EXPECT_EQ(a.ArrayHighBound(), 3);
  a[2] = Variant::FromInteger(5);
  EXPECT_EQ(a[2].AsInteger(), 5);
  EXPECT_TRUE(a[1].IsEmpty());
  EXPECT_THROW(a[4], EVariantError);
  EXPECT_THROW(a[0], EVariantError);
  Variant b = a;  // a deep copy
  b[2] = Variant::FromInteger(6);
  EXPECT_EQ(a[2].AsInteger(), 5);
  EXPECT_FALSE(a == b);
  // Arrays compare element by element under the same cross-type rules, so 1 and 1.0 match.
  EXPECT_TRUE(Variant::ArrayOf({Variant::FromInteger(1)}) == Variant::ArrayOf({Variant::FromDouble(1)}));

  EXPECT_TRUE(Variant::FromInteger(5) == Variant::FromDouble(5.0));
  EXPECT_TRUE(Variant::FromString("ab") == Variant::FromOleStr(u"ab"));
  // A string and a number are unequal here even though the text reads as the number.
  EXPECT_FALSE(Variant::FromString("5") == Variant::FromInteger(5));
  EXPECT_TRUE(Variant::Null() == Variant::Null());
  // Null equals Null, but not an empty variant.
  EXPECT_FALSE(Variant::Null() == Variant());
}

}  // namespace
}  // namespace platform
