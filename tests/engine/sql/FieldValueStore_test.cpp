/*
 * Checks StoreValueInField, which copies a TKSTVariant into a platform field of a memory data set.
 * One test writes a value of each kind into a column of matching type and reads it back after
 * Post. Another checks that a variant with no value set makes the field null, and that a null
 * variant pointer raises EKSTException. The fixture builds nine columns, opens the set and leaves
 * it in insert state, so each test writes one fresh record.
 */
#include "engine/sql/FieldValueStore.h"

#include <gtest/gtest.h>

#include "engine/core/EngineErrors.h"
#include "engine/core/Variant.h"
#include "tests/support/MemDataSet.h"

namespace kst {
namespace {

// Builds a variant of the given kind with no value assigned; the second test relies on such a
// variant being stored as null.
TKSTVariant Value(uint8_t kind) { return TKSTVariant(kind); }

class FieldValueStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds_.AddColumn("I", platform::ftInteger);
    ds_.AddColumn("L", platform::ftLargeint);
    ds_.AddColumn("D", platform::ftDate);
    ds_.AddColumn("T", platform::ftTime);
    ds_.AddColumn("DT", platform::ftDateTime);
    ds_.AddColumn("B", platform::ftBlob);
    ds_.AddColumn("M", platform::ftMemo);
    // Only the string column is given a size, 20 characters, which "Anna" fits.
    ds_.AddColumn("S", platform::ftString, 20);
    ds_.AddColumn("F", platform::ftFloat);
    ds_.Open();
    ds_.Insert();
  }
  void TearDown() override {
    // A test that stops before Post leaves its record being inserted; Cancel discards it.
    if (ds_.State() != platform::dsBrowse) ds_.Cancel();
  }
  platform::TField& Field(const char* name) { return ds_.FieldByName(name); }
  test::MemDataSet ds_;
};

TEST_F(FieldValueStoreTest, EachFieldTypeTakesTheValueInItsOwnForm) {
  TKSTVariant text = Value(vkString);
  text.SetAsString("42");
  StoreValueInField(&text, Field("I"));  // a text converts to the integer
  TKSTVariant big = Value(vkLargeInt);
  big.SetAsLargeint(int64_t{1} << 40);
  StoreValueInField(&big, Field("L"));
  TKSTVariant date = Value(vkDate);
  date.SetAsTDate(39522);
  StoreValueInField(&date, Field("D"));
  TKSTVariant time = Value(vkTime);
  time.SetAsTTime(0.5);
  StoreValueInField(&time, Field("T"));
  TKSTVariant stamp = Value(vkDateTime);
  stamp.SetAsTDateTime(39522.25);
  StoreValueInField(&stamp, Field("DT"));
  // Binary bytes keep their whole length, zero bytes and all.
  const char bytes[] = {'a', '\0', 'b', '\0'};
  TKSTVariant blob = Value(vkBlob);
  blob.SetBuffer(bytes, 4, true, vkBlob);
  StoreValueInField(&blob, Field("B"));
  // A string-kind variant goes into the memo column the same way it goes into the string column.
  TKSTVariant memo = Value(vkString);
  memo.SetAsString("text");
  StoreValueInField(&memo, Field("M"));
  TKSTVariant name = Value(vkString);
  name.SetAsString("Anna");
  StoreValueInField(&name, Field("S"));
  TKSTVariant f = Value(vkFloat);
  f.SetAsDouble(-0.5);
  StoreValueInField(&f, Field("F"));
  // Post returns the set to browse state, so TearDown has nothing to cancel afterwards.
  ds_.Post();

  EXPECT_EQ(Field("I").AsInteger(), 42);
  EXPECT_EQ(Field("L").AsLargeInt(), int64_t{1} << 40);
  EXPECT_DOUBLE_EQ(Field("D").AsDateTime(), 39522);
  EXPECT_DOUBLE_EQ(Field("T").AsDateTime(), 0.5);
  EXPECT_DOUBLE_EQ(Field("DT").AsDateTime(), 39522.25);
  // Comparing against std::string(bytes, 4) rather than a literal checks all four bytes, the zeros
  // included.
  EXPECT_EQ(Field("B").AsString(), std::string(bytes, 4));
  EXPECT_EQ(Field("M").AsString(), "text");
  EXPECT_EQ(Field("S").AsString(), "Anna");
  EXPECT_DOUBLE_EQ(Field("F").AsFloat(), -0.5);
}

TEST_F(FieldValueStoreTest, ANullClearsAndAMissingValueIsRefused) {
  // The field holds 7 beforehand, so IsNull afterwards shows that the store cleared an existing
  // value.
  Field("I").SetAsInteger(7);
  TKSTVariant null = Value(vkInteger);
  StoreValueInField(&null, Field("I"));
  EXPECT_TRUE(Field("I").IsNull());
  try {
    // A null pointer, unlike a null variant, must throw; FAIL is reached only if the call returns,
    // and the catch checks the native error code.
    StoreValueInField(nullptr, Field("S"));
    FAIL() << "stored";
  } catch (const EKSTException& e) {
    EXPECT_EQ(e.NativeErrorCode(), 30359);
  }
}

}  // namespace
}  // namespace kst
