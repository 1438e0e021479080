// Record-page and BLOB-page directories.
#include "engine/storage/btree/PageDirectory.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <random>

#include "engine/storage/btree/BTreeErrors.h"
#include "engine/storage/pager/MemoryPageManager.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/MapPageManager.h"

namespace kst {
namespace {

using test::CodeOf;
using test::MapPageManager;
using test::MessageOf;

constexpr TKSTSessionID kDirectorySession = 0;

// Pages of a database file: 4096 bytes with a 40-byte header, D = 4056.
class RecordDirectoryTest : public ::testing::Test {
 protected:
  // CreateRoot has to come before any other directory call; a directory without a root refuses
  // them, as WithoutATreeEveryOperationSaysSo checks.
  RecordDirectoryTest() : m(4096, 40), dir(&m) {
    dir.RecordsPerPage = 10;
    dir.CreateRoot(kDirectorySession);
  }
  void Commit() { m.ApplyChanges(kDirectorySession); }
  MapPageManager m;
  TKSTBTreeRecordPageIndex dir;
};

TEST_F(RecordDirectoryTest, RecordNumbersMapToPagesInPageOrder) {
  // Records are numbered in page order, not in the order they were added. Page 7's three records
  // are 0..2 and page 9's two are 3..4, so record 3 is page 9 ordinal 0, and page 9 ordinal 1 is
  // record 4.
  dir.AddRecords(kDirectorySession, 9, 2);
  dir.AddRecords(kDirectorySession, 7, 3);
  int32_t page = 0, ordinal = 0;
  dir.RecNoToPage(kDirectorySession, page, ordinal, 3);
  EXPECT_EQ(page, 9);
  EXPECT_EQ(ordinal, 0);
  dir.RecNoToPage(kDirectorySession, page, ordinal, 2);
  EXPECT_EQ(page, 7);
  EXPECT_EQ(ordinal, 2);
  int64_t rec_no = 0;
  dir.PageToRecNo(kDirectorySession, 9, rec_no, 1);
  EXPECT_EQ(rec_no, 4);
  // Record numbers run from 0 to count - 1, so 5, which equals the count, is refused.
  EXPECT_NE(MessageOf([&] { dir.RecNoToPage(kDirectorySession, page, ordinal, 5); }, 20113)
                .find("Cannot set RecNo greater than RecordCount - Native error: 20113"),
            std::string::npos);
  EXPECT_EQ(CodeOf([&] { dir.RecNoToPage(kDirectorySession, page, ordinal, -1); }), 20041);
  EXPECT_EQ(CodeOf([&] { dir.PageToRecNo(kDirectorySession, 9, rec_no, -1); }), 20041);
  EXPECT_EQ(CodeOf([&] { dir.PageToRecNo(kDirectorySession, 8, rec_no, 0); }), 20114);
  // CheckRecordCount answers the count when it matches the expected one, and raises 20292 naming
  // both counts when it does not.
  EXPECT_EQ(dir.CheckRecordCount(kDirectorySession, 5), 5);
  const std::string text = MessageOf([&] { dir.CheckRecordCount(kDirectorySession, 6); }, 20292);
  EXPECT_NE(text.find("RecordPageIndex.RecordCount=5, MostUpdated.RecordCount=6"), std::string::npos) << text;
}

TEST_F(RecordDirectoryTest, PagesWalkInOrderAndUnknownPagesAreRefused) {
  // Entries are keyed by page number, so the walk goes 10, 20, 30 whatever the order of adding.
  // Stepping past either end answers false, while stepping from a page with no entry raises an
  // error.
  for (int32_t p : {30, 10, 20}) dir.AddRecords(kDirectorySession, p, 1);
  int32_t page = 0;
  ASSERT_TRUE(dir.FirstPage(kDirectorySession, page));
  EXPECT_EQ(page, 10);
  ASSERT_TRUE(dir.NextPage(kDirectorySession, 10, page));
  EXPECT_EQ(page, 20);
  EXPECT_FALSE(dir.NextPage(kDirectorySession, 30, page));
  ASSERT_TRUE(dir.LastPage(kDirectorySession, page));
  EXPECT_EQ(page, 30);
  ASSERT_TRUE(dir.PriorPage(kDirectorySession, 30, page));
  EXPECT_EQ(page, 20);
  EXPECT_FALSE(dir.PriorPage(kDirectorySession, 10, page));
  EXPECT_EQ(CodeOf([&] { dir.NextPage(kDirectorySession, 15, page); }), 20104);
  EXPECT_EQ(CodeOf([&] { dir.PriorPage(kDirectorySession, 15, page); }), 20105);
  TKSTKeyPath empty;
  EXPECT_EQ(CodeOf([&] { dir.GotoNext(kDirectorySession, empty); }), 20099);
  EXPECT_EQ(CodeOf([&] { dir.GotoPrior(kDirectorySession, empty); }), 20101);
  EXPECT_EQ(CodeOf([&] { dir.GetKey(kDirectorySession, empty); }), 20103);
  EXPECT_EQ(CodeOf([&] { dir.GetValue(kDirectorySession, empty); }), 20107);
  EXPECT_EQ(CodeOf([&] { dir.SetValue(kDirectorySession, empty, 1); }), 20108);
}

TEST_F(RecordDirectoryTest, CountsGoUpAndDownAndEmptyPagesLeave) {
  dir.AddRecords(kDirectorySession, 5, 9);
  dir.AddRecords(kDirectorySession, 5, 1);
  // 9 + 1 fills the page to RecordsPerPage; one more is refused, and no page has a free slot.
  EXPECT_EQ(CodeOf([&] { dir.AddRecords(kDirectorySession, 5, 1); }), 20106);  // 10 records per page
  int32_t page = 0;
  EXPECT_FALSE(dir.FindPageWithFreeSlot(kDirectorySession, page));
  dir.RemoveRecord(kDirectorySession, 5);
  ASSERT_TRUE(dir.FindPageWithFreeSlot(kDirectorySession, page));
  EXPECT_EQ(page, 5);
  // A new value of 1 sets the count outright rather than taking one away. The next plain removal
  // brings it to 0, and the entry leaves the directory.
  dir.RemoveRecord(kDirectorySession, 5, 1);
  dir.RemoveRecord(kDirectorySession, 5);
  EXPECT_FALSE(dir.FirstPage(kDirectorySession, page));
  EXPECT_EQ(CodeOf([&] { dir.RemoveRecord(kDirectorySession, 5); }), 20111);
  dir.AddRecords(kDirectorySession, 6, 2);
  // Taking 3 records from a page that holds 2 is refused.
  EXPECT_EQ(CodeOf([&] { dir.RemoveFromPage(kDirectorySession, 3, -1, 6); }), 20112);
}

// An entry's value is a uint16: a value it cannot hold is refused before
// anything changes, never stored cut.
TEST_F(RecordDirectoryTest, ValuesAnEntryCannotHoldAreRefused) {
  dir.AddRecords(kDirectorySession, 5, 4);
  struct Case {
    int32_t amount, new_value, refused;
  };
  // With new_value -1 the entry drops by amount, so 4 - (-65535) gives 65539, which is beyond a
  // uint16. Any other new_value is taken as the value itself, which is why -2 and INT32_MIN are
  // refused.
  for (const Case& c : {Case{1, 65536, 65536}, Case{1, 70000, 70000}, Case{1, -2, -2}, Case{1, INT32_MIN, INT32_MIN},
                        Case{-65535, -1, 65539}}) {
    const std::string text = MessageOf([&] { dir.RemoveFromPage(kDirectorySession, c.amount, c.new_value, 5); }, 20042);
    EXPECT_NE(text.find("Index error: invalid page directory value " + std::to_string(c.refused)), std::string::npos)
        << text;
    TKSTKeyPath path;
    ASSERT_TRUE(dir.FindPage(kDirectorySession, 5, path));
    // After each refusal the entry still holds 4.
    EXPECT_EQ(dir.GetValue(kDirectorySession, path), 4);
  }
  // The largest value the entry holds is taken as it is.
  dir.RemoveFromPage(kDirectorySession, 1, 65535, 5);
  TKSTKeyPath path;
  ASSERT_TRUE(dir.FindPage(kDirectorySession, 5, path));
  EXPECT_EQ(dir.GetValue(kDirectorySession, path), 65535);
}

// A path carried from one removal to the next is used while it ends on the
// page's entry; one that ends elsewhere is sought afresh, and the path goes
// empty once the entry leaves.
TEST(RecordDirectory, APathCarriedBetweenRemovalsFollowsTheEntry) {
  // 256-byte pages less a 40-byte header leave room for far fewer than 200 entries per leaf, so
  // the tree gets more than one level.
  MapPageManager m(256, 40);  // small leaves: several of them
  TKSTBTreeRecordPageIndex dir(&m);
  dir.RecordsPerPage = 50;
  dir.CreateRoot(kDirectorySession);
  for (int32_t page = 1; page <= 200; ++page) dir.AddRecords(kDirectorySession, page, 3);
  TKSTKeyPath path;
  dir.RemoveRecord(kDirectorySession, 150, -1, &path);
  ASSERT_GT(path.Depth(), 1);
  EXPECT_EQ(dir.GetKey(kDirectorySession, path), 150);
  // The same path, still ending on page 150's entry, takes its count from 2 to 1.
  dir.RemoveRecord(kDirectorySession, 150, -1, &path);
  EXPECT_EQ(dir.GetValue(kDirectorySession, path), 1);
  // The same path for another page, on another leaf: that page's entry.
  dir.RemoveRecord(kDirectorySession, 7, -1, &path);
  EXPECT_EQ(dir.GetKey(kDirectorySession, path), 7);
  EXPECT_EQ(dir.GetValue(kDirectorySession, path), 2);
  TKSTKeyPath check;
  ASSERT_TRUE(dir.FindPage(kDirectorySession, 150, check));
  EXPECT_EQ(dir.GetValue(kDirectorySession, check), 1);
  // A new value of 0 removes the entry and empties the carried path.
  dir.RemoveRecord(kDirectorySession, 7, 0, &path);
  EXPECT_EQ(path.Depth(), 0);
  EXPECT_FALSE(dir.FindPage(kDirectorySession, 7, check));
  // Once the entry is gone the removal is refused, and the path stays empty.
  EXPECT_EQ(CodeOf([&] { dir.RemoveRecord(kDirectorySession, 7, -1, &path); }), 20111);
  EXPECT_EQ(path.Depth(), 0);
  // 200 pages of 3 records, less page 7's three and the two taken from page 150: 600 - 3 - 2 =
  // 595.
  EXPECT_EQ(dir.CheckRecordCount(kDirectorySession, 199 * 3 - 2), 199 * 3 - 2);
}

TEST_F(RecordDirectoryTest, WithoutATreeEveryOperationSaysSo) {
  // No CreateRoot here. Each operation raises its own code, except FindPageWithFreeSlot, which
  // just answers false.
  TKSTBTreeRecordPageIndex none(&m);
  TKSTKeyPath path;
  int32_t page = 0;
  EXPECT_EQ(CodeOf([&] { none.GotoFirst(kDirectorySession, path); }), 20115);
  EXPECT_EQ(CodeOf([&] { none.GotoLast(kDirectorySession, path); }), 20116);
  EXPECT_EQ(CodeOf([&] { none.FindPage(kDirectorySession, 1, path); }), 20117);
  EXPECT_EQ(CodeOf([&] { none.AddRecords(kDirectorySession, 1, 1); }), 20118);
  EXPECT_EQ(CodeOf([&] { none.RemoveRecord(kDirectorySession, 1); }), 20110);
  EXPECT_FALSE(none.FindPageWithFreeSlot(kDirectorySession, page));
}

TEST_F(RecordDirectoryTest, FullLeafSplitsEvenlyAtItsSixHundredSeventyFourthEntry) {
  for (int32_t p = 1; p <= 673; ++p) dir.AddRecords(kDirectorySession, p, 1);
  {
    TKSTBTreePage root(&m, &dir.KeyRef());
    root.Load(kDirectorySession, dir.RootPage(), 0);
    ASSERT_TRUE(root.IsLeaf());
    // Each page-directory entry is a 4-byte page key and a 2-byte value. So 673 entries take 4038
    // bytes, and with 18 bytes of leaf overhead that is the whole 4056.
    EXPECT_EQ(root.Count(), 673);  // 673 x 6 + 18 = 4056: full
  }
  // The 674th entry splits the leaf into two halves of 337 under a new interior root.
  dir.AddRecords(kDirectorySession, 674, 1);
  TKSTBTreePage root(&m, &dir.KeyRef());
  root.Load(kDirectorySession, dir.RootPage(), 0);
  ASSERT_FALSE(root.IsLeaf());
  ASSERT_EQ(root.Count(), 2);
  TKSTBTreePage left(&m, &dir.KeyRef()), right(&m, &dir.KeyRef());
  left.Load(kDirectorySession, root.ChildPage(0), 1);
  right.Load(kDirectorySession, root.ChildPage(1), 1);
  EXPECT_EQ(left.Count(), 337);
  EXPECT_EQ(right.Count(), 337);
  root.Release();
  left.Release();
  right.Release();
  EXPECT_EQ(dir.CheckRecordCount(kDirectorySession, 674), 674);
  int32_t page = 0, ordinal = 0;
  // Pages 1..674 hold one record each, so record 400 lies on page 401.
  dir.RecNoToPage(kDirectorySession, page, ordinal, 400);
  EXPECT_EQ(page, 401);
}

TEST_F(RecordDirectoryTest, RoomIsSoughtInTheLastLeafThenTheFirst) {
  // Two leaves: 1 .. 337 and 338 .. 674; every page full but page 2.
  for (int32_t p = 1; p <= 674; ++p) dir.AddRecords(kDirectorySession, p, p == 2 ? 3 : 10);
  int32_t page = 0;
  ASSERT_TRUE(dir.FindPageWithFreeSlot(kDirectorySession, page));
  EXPECT_EQ(page, 2);
  dir.RemoveRecord(kDirectorySession, 600);
  dir.RemoveRecord(kDirectorySession, 650);
  ASSERT_TRUE(dir.FindPageWithFreeSlot(kDirectorySession, page));
  // Page 600 also has room, but the search starts at the end of the last leaf, and it finds 650
  // before the first leaf's page 2.
  EXPECT_EQ(page, 650);  // the last leaf first, from its end
}

TEST_F(RecordDirectoryTest, DropAndEmptyFreeThePages) {
  // Each page count is read after ApplyChanges. 2000 entries need more than three pages.
  for (int32_t p = 1; p <= 2000; ++p) dir.AddRecords(kDirectorySession, p, 1);
  Commit();
  const int32_t pages = m.GetPageCount();
  ASSERT_GT(pages, 3);
  // Emptying keeps only the root page; dropping frees that as well and leaves the root at -1.
  dir.EmptyDirectory(kDirectorySession);
  Commit();
  EXPECT_EQ(m.GetPageCount(), 1);
  int32_t page = 0;
  EXPECT_FALSE(dir.FirstPage(kDirectorySession, page));
  dir.AddRecords(kDirectorySession, 3, 1);
  dir.DropDirectory(kDirectorySession);
  Commit();
  EXPECT_EQ(m.GetPageCount(), 0);
  EXPECT_EQ(dir.RootPage(), -1);
}

TEST(BlobDirectory, UsedBytes) {
  TKSTMemoryPageManager m;
  TKSTBTreeBlobPageIndex dir(&m);
  dir.CreateRoot(kDirectorySession);
  // A page with no entry answers -1.
  EXPECT_EQ(dir.UsedBytes(kDirectorySession, 4), -1);
  dir.AddBytes(kDirectorySession, 4000, 4);
  EXPECT_EQ(dir.UsedBytes(kDirectorySession, 4), 4000);
  // With 4000 bytes used, 93 more fit and 94 do not, and AddBytes refuses the 94 with the same
  // code as a full record page.
  EXPECT_FALSE(dir.HasRoom(4000, 94));  // room below the data size - 2
  EXPECT_TRUE(dir.HasRoom(4000, 93));
  EXPECT_EQ(CodeOf([&] { dir.AddBytes(kDirectorySession, 94, 4); }), 20106);
  // Amounts no page could take are refused, never summed past 32 bits.
  EXPECT_FALSE(dir.HasRoom(4000, INT32_MAX));
  EXPECT_EQ(CodeOf([&] { dir.AddBytes(kDirectorySession, INT32_MAX, 4); }), 20106);
  TKSTBTreeRecordPageIndex records(&m);
  records.RecordsPerPage = 50;
  records.CreateRoot(kDirectorySession);
  records.AddRecords(kDirectorySession, 9, 1);
  EXPECT_EQ(CodeOf([&] { records.AddRecords(kDirectorySession, 9, INT32_MAX); }), 20106);
  int32_t page = 0;
  ASSERT_TRUE(dir.FindPageWithRoom(kDirectorySession, 93, page));
  EXPECT_EQ(page, 4);
  // Removing every used byte removes the entry, so the page answers -1 again.
  dir.RemoveBytes(kDirectorySession, 4000, 4);
  EXPECT_EQ(dir.UsedBytes(kDirectorySession, 4), -1);
}

TEST(RecordDirectory, RandomCountsMatchAMap) {
  MapPageManager m(256, 40);  // small leaves: a few levels
  TKSTBTreeRecordPageIndex dir(&m);
  dir.RecordsPerPage = 50;
  dir.CreateRoot(kDirectorySession);
  std::map<int32_t, int32_t> model;
  // A fixed seed makes every run take the same 4000 steps.
  std::mt19937 rng(3);
  for (int step = 0; step < 4000; ++step) {
    const int32_t page = static_cast<int32_t>(rng() % 600);
    // The model's 50 mirrors RecordsPerPage, so the directory is never asked to go past a full
    // page.
    if (rng() % 2 == 0 && model[page] < 50) {
      dir.AddRecords(kDirectorySession, page, 1);
      ++model[page];
    } else if (model.count(page) && model[page] > 0) {
      dir.RemoveRecord(kDirectorySession, page);
      --model[page];
    }
    // operator[] creates zero counts. They are erased so that the model holds only pages with
    // entries, as the directory does; the checks below would otherwise ask about pages the
    // directory refuses.
    if (model.count(page) && model[page] == 0) model.erase(page);
    // Committing every 100 steps makes the tree carry changes across many commits.
    if (step % 100 == 0) m.ApplyChanges(kDirectorySession);
  }
  int64_t total = 0;
  for (const auto& [p, c] : model) total += c;
  EXPECT_EQ(dir.CheckRecordCount(kDirectorySession, static_cast<int32_t>(total)), total);
  TKSTKeyPath path;
  {
    TKSTBTreePage root(&m, &dir.KeyRef());
    root.Load(kDirectorySession, dir.RootPage(), 0);
    // The integrity check walks the tree from the root, filling the empty path as it goes.
    root.CheckIntegrity(kDirectorySession, path);
  }
  int64_t rec_no = 0;
  // The map iterates in page order, as the directory numbers records. Each page's first record is
  // the running total of the counts before it, and its last record maps back to it at ordinal c -
  // 1.
  for (const auto& [p, c] : model) {
    int64_t got = -1;
    dir.PageToRecNo(kDirectorySession, p, got, 0);
    EXPECT_EQ(got, rec_no);
    int32_t page = 0, ordinal = 0;
    dir.RecNoToPage(kDirectorySession, page, ordinal, rec_no + c - 1);
    EXPECT_EQ(page, p);
    EXPECT_EQ(ordinal, c - 1);
    rec_no += c;
  }
}

}  // namespace
}  // namespace kst
