// Record bitmap: record-number and index-position operations.
#include "engine/storage/table/RecordBitmap.h"

#include <gtest/gtest.h>

#include "tests/engine/storage/table/TableFixture.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;

class RecordBitmapTest : public ::testing::Test {
 protected:
  static TKSTRecordID Id(int32_t n) { return TKSTRecordID{n, 0}; }
  test::FakeDatabase db;
  test::FakeTable* table = new test::FakeTable(&db);
  TKSTRecordBitmap bitmap{table};
};

TEST_F(RecordBitmapTest, ANilTableIsRefused) {
  EXPECT_EQ(CodeOf([] { TKSTRecordBitmap b(nullptr); }), 10425);
}

TEST_F(RecordBitmapTest, RecordNumbersMapToPositionsAmongTheSetBits) {
  EXPECT_EQ(bitmap.ChangeStamp, -1);
  bitmap.SetSize(10);
  for (int32_t n : {2, 5, 7}) bitmap.IncludeRecord(Id(n));
  EXPECT_EQ(bitmap.GetCount(), 3);
  EXPECT_EQ(bitmap.GetRecNo(Id(2)), 1);
  EXPECT_EQ(bitmap.GetRecNo(Id(7)), 3);
  EXPECT_EQ(bitmap.GetRecNo(Id(10)), -1);  // at the bit count
  EXPECT_EQ(bitmap.GetRecNo(Id(99)), -1);  // beyond it
  EXPECT_EQ(bitmap.GetRecordID(2), Id(5));
  EXPECT_EQ(CodeOf([&] { bitmap.GetRecordID(0); }), 30598);
  EXPECT_EQ(CodeOf([&] { bitmap.GetRecordID(4); }), 10428);

  bitmap.IncludeRecord(Id(20));  // grows to the number + 1
  EXPECT_EQ(bitmap.Bits().NumberOfBits(), 21);
  bitmap.ExcludeRecord(Id(5));
  bitmap.ExcludeRecord(Id(500));  // beyond the array: clear already
  EXPECT_EQ(bitmap.GetCount(), 3);
  EXPECT_FALSE(bitmap.IsRecordIncluded(Id(5)));
}

TEST_F(RecordBitmapTest, FindNextWalksTheSetBitsBothWays) {
  bitmap.SetSize(16);
  for (int32_t n : {3, 8, 12}) bitmap.IncludeRecord(Id(n));
  TKSTRecordID found;
  ASSERT_TRUE(bitmap.FindNext(true, true, found, Id(0)));
  EXPECT_EQ(found, Id(3));
  ASSERT_TRUE(bitmap.FindNext(false, true, found, Id(0)));
  EXPECT_EQ(found, Id(12));
  ASSERT_TRUE(bitmap.FindNext(true, false, found, Id(3)));
  EXPECT_EQ(found, Id(8));
  ASSERT_TRUE(bitmap.FindNext(false, false, found, Id(8)));
  EXPECT_EQ(found, Id(3));
  EXPECT_FALSE(bitmap.FindNext(true, false, found, Id(12)));
  EXPECT_FALSE(bitmap.FindNext(false, false, found, Id(3)));
  ASSERT_TRUE(bitmap.FindNext(false, false, found, Id(40)));  // from beyond the end
  EXPECT_EQ(found, Id(12));
}

TEST_F(RecordBitmapTest, IndexModeClearsOnRecordChangesAndWorksByPosition) {
  table->ResetRecordBitmap(bitmap, 4);
  EXPECT_TRUE(bitmap.IndexMode);
  EXPECT_EQ(bitmap.ChangeStamp, 0);
  bitmap.SetSize(8);
  bitmap.IncludeAtPosition(1);
  bitmap.IncludeAtPosition(6);
  bitmap.Active = true;
  EXPECT_EQ(bitmap.GetRecNoAtPosition(6), 2);
  EXPECT_EQ(bitmap.GetPositionAt(1), 1);
  EXPECT_TRUE(bitmap.IsSetAtPosition(6));
  int64_t p = 0;
  ASSERT_TRUE(bitmap.FindNextAtPosition(true, false, p, 1));
  EXPECT_EQ(p, 6);
  bitmap.IncludeRecord(Id(3));  // a record cannot be placed in index order
  EXPECT_FALSE(bitmap.Active);
  EXPECT_EQ(bitmap.Bits().NumberOfBits(), 0);
}

TEST_F(RecordBitmapTest, StaleOnceTheTablesChangeCounterMoves) {
  table->ResetRecordBitmap(bitmap, -1);
  EXPECT_FALSE(bitmap.IsStale());
  EXPECT_FALSE(bitmap.IndexMode);
  ++table->Records().ChangeCounter;
  EXPECT_TRUE(bitmap.IsStale());
  bitmap.SetSize(5);
  bitmap.IncludeAll();
  EXPECT_EQ(bitmap.GetCount(), 5);
  bitmap.Clear();
  EXPECT_EQ(bitmap.GetCount(), 0);
}

}  // namespace
}  // namespace kst
