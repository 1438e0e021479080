// Record bitmap: record-number and index-position operations.
#include "engine/storage/table/RecordBitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/storage/table/TableFixture.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;

// Id builds a record id whose first part is the record number and whose second part is 0. The
// bitmap is declared after the table it is constructed with, and the table itself belongs to the
// database.
class RecordBitmapTest : public ::testing::Test {
 protected:
  static TKSTRecordID Id(int32_t n) { return TKSTRecordID{n, 0}; }
  test::FakeDatabase db;
  test::FakeTable* table = new test::FakeTable(&db);
  TKSTRecordBitmap bitmap{table};
};

// Constructing a bitmap without a table raises 10425.
TEST_F(RecordBitmapTest, ANilTableIsRefused) {
  EXPECT_EQ(CodeOf([] { TKSTRecordBitmap b(nullptr); }), 10425);
}

// Before any reset ChangeStamp is -1. GetRecNo gives a record's 1-based rank among the set bits:
// with 2, 5 and 7 set, 2 is 1 and 7 is 3. GetRecordID goes the other way, so rank 2 is record 5.
// Rank 0 raises 30598 and rank 4, past the count of 3, raises 10428.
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
  EXPECT_EQ(bitmap.NumberOfBits(), 21);
  bitmap.ExcludeRecord(Id(5));
  bitmap.ExcludeRecord(Id(500));  // beyond the array: clear already
  // The set bits are now 2, 7 and 20: 5 was cleared, and 500 lay beyond the bits and changed
  // nothing.
  EXPECT_EQ(bitmap.GetCount(), 3);
  EXPECT_FALSE(bitmap.IsRecordIncluded(Id(5)));
}

// The second argument true starts from an end and ignores the given id. False searches strictly
// after (forward) or strictly before (backward) it. A backward search from 40, past the last bit,
// finds the highest set bit, 12.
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

// Resetting with 4 puts the bitmap into index mode with ChangeStamp 0. With positions 1 and 6 set,
// position 6 has rank 2 and rank 1 is position 1. A forward search strictly after 1 finds 6.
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
  EXPECT_EQ(bitmap.NumberOfBits(), 0);
}

// The bitmap keeps bytes only around its set bits; every answer must be the
// one a buffer of the whole bit count gives. A model set is the reference,
// over walks that include bits upward, downward and scattered, far into a
// large bitmap, then a cut and a fill.
TEST_F(RecordBitmapTest, AWindowAnswersAsTheWholeBitmapWould) {
  std::mt19937 rng(11);
  std::set<int64_t> model;
  int64_t count = 0;
  // Every set bit must have the model's rank both ways. Each probe is then compared with the
  // model: a forward search finds the first member strictly above p only while p is below the bit
  // count, and a backward search finds the last member strictly below min(p, count).
  const auto check = [&](const std::string& where) {
    ASSERT_EQ(bitmap.NumberOfBits(), count) << where;
    ASSERT_EQ(bitmap.GetCount(), static_cast<int64_t>(model.size())) << where;
    int64_t rank = 0;
    for (const int64_t n : model) {
      ++rank;
      ASSERT_EQ(bitmap.GetPositionAt(rank), n) << where;
      ASSERT_EQ(bitmap.GetRecNoAtPosition(n), rank) << where;
      ASSERT_TRUE(bitmap.IsSetAtPosition(n)) << where;
    }
    std::vector<int64_t> probes = {-1, 0, count - 1, count, count + 5};
    for (const int64_t n : model) {
      probes.push_back(n);
      probes.push_back(n - 1);
      probes.push_back(n + 1);
    }
    for (int i = 0; i < 40 && count > 0; ++i) probes.push_back(static_cast<int64_t>(rng() % count));
    // Each search's answer, -1 for none.
    const auto search = [&](bool forward, bool from_end, int64_t p) {
      int64_t found = -1;
      return bitmap.FindNextAtPosition(forward, from_end, found, p) ? found : -1;
    };
    for (const int64_t p : probes) {
      if (p >= 0 && p < count) {
        ASSERT_EQ(bitmap.IsSetAtPosition(p), model.count(p) == 1) << where << " at " << p;
        // A position's rank counts the set bits at or below it, so an unset position gets the
        // number of bits below it.
        const int64_t below = std::distance(model.begin(), model.upper_bound(p));
        ASSERT_EQ(bitmap.GetRecNoAtPosition(p), below) << where << " rank of " << p;
      }
      const auto next = model.upper_bound(p);
      ASSERT_EQ(search(true, false, p), p < count && next != model.end() ? *next : -1) << where << " after " << p;
      const auto prior = model.lower_bound(std::min(p, count));
      ASSERT_EQ(search(false, false, p), prior != model.begin() ? *std::prev(prior) : -1) << where << " before " << p;
    }
    ASSERT_EQ(search(true, true, 0), model.empty() ? -1 : *model.begin()) << where;
    ASSERT_EQ(search(false, true, 0), model.empty() ? -1 : *model.rbegin()) << where;
  };
  const auto include = [&](int64_t n) {
    bitmap.IncludeAtPosition(n);
    model.insert(n);
    count = std::max(count, n + 1);
  };
  check("empty");
  for (int64_t n = 400000; n < 400100; ++n) include(n);  // a range late in a large table
  check("upward");
  for (int64_t n = 399990; n > 390000; n -= 97) include(n);
  check("downward");
  for (int i = 0; i < 60; ++i) include(static_cast<int64_t>(rng() % 500000));
  check("scattered");
  for (int i = 0; i < 40; ++i) {
    // The bit to exclude is drawn from the model, so each exclusion clears a bit that is set.
    const int64_t n = *std::next(model.begin(), static_cast<std::ptrdiff_t>(rng() % model.size()));
    bitmap.ExcludeAtPosition(n);
    model.erase(n);
  }
  bitmap.ExcludeAtPosition(count + 10);  // beyond: nothing changes
  check("excluded");
  bitmap.SetSize(399500);  // a cut drops the bits beyond it
  count = 399500;
  model.erase(model.lower_bound(count), model.end());
  check("cut");
  bitmap.SetSize(400000);  // and they do not come back
  count = 400000;
  check("regrown");
  // Every bit in the count is set, so the last rank is position count - 1. Position 12345 has rank
  // 12346, since positions start at 0 and ranks at 1.
  bitmap.IncludeAll();
  EXPECT_EQ(bitmap.GetCount(), count);
  EXPECT_EQ(bitmap.GetPositionAt(count), count - 1);
  EXPECT_EQ(bitmap.GetRecNoAtPosition(12345), 12346);
}

// A reset with -1 leaves index mode off and marks the bitmap current. Moving the table's change
// counter is enough to make it stale. IncludeAll then sets all 5 bits and Clear empties them.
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
