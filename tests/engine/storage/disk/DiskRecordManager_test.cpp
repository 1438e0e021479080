// Record pages and the disk record manager, on a real database file.
#include "engine/storage/disk/DiskRecordManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "engine/storage/disk/RecordErrors.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/storage/table/TableErrors.h"
#include "engine/streams/MemoryStream.h"
#include "tests/engine/storage/disk/DiskTableFixture.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;
using test::DiskTable;
using test::kSession;
using test::kTableID;
using test::MessageOf;

// Records of 100 stored bytes: a null byte, an integer and 95 bytes.
std::vector<test::FieldSpec> HundredByteRecord() { return {{fkInteger}, {fkBytes, 94}}; }

TKSTRecordID InsertValue(DiskTable& t, int32_t value) {
  auto r = t.NewRecord();
  t.SetInt(r, 0, value);
  std::memset(r.data() + t.Defs().GetFieldDef(1)->MemoryOffset, value & 0xFF, 95);
  SetBufferBit(false, 1, r.data());
  TKSTRecordID id;
  EXPECT_TRUE(t.Records().InsertRecord(kSession, r.data(), id));
  return id;
}

// The values of the table in storage order, read forwards (or backwards).
std::vector<int32_t> ScanValues(DiskTable& t, bool forwards) {
  std::vector<int32_t> values;
  auto r = t.NewRecord();
  TKSTRecordRequest q;
  q.Mode = forwards ? grmNext : grmPrior;
  (forwards ? q.Bof : q.Eof) = true;
  q.RecordBuffer = r.data();
  for (t.Records().GetRecord(kSession, q); q.Result == grRecordRead; t.Records().GetRecord(kSession, q))
    values.push_back(t.GetInt(r, 0));
  EXPECT_EQ(q.Result, forwards ? grEof : grBof);
  return values;
}

class RecordTable : public ::testing::Test {
 protected:
  RecordTable() : t(HundredByteRecord()) {}

  TKSTRecordID Insert(int32_t value) { return InsertValue(t, value); }
  std::vector<int32_t> Scan(bool forwards) { return ScanValues(t, forwards); }

  DiskTable t;
};

TEST(RecordPage, SlotsPerPageFollowTheStoredRecordSize) {
  struct Case {
    int32_t record_size, slots, bitmap;
  };
  for (const Case c : {Case{100, 40, 5}, Case{4054, 1, 1}, Case{4055, 0, 0}, Case{1, 3604, 451}}) {
    EXPECT_EQ(TKSTSmallRecordPage::SlotsPerPage(4056, c.record_size), c.slots) << c.record_size;
    EXPECT_EQ(TKSTSmallRecordPage::BitmapSize(c.slots), c.bitmap) << c.record_size;
    if (c.slots > 0) {
      EXPECT_LT(c.bitmap + int64_t{c.slots} * c.record_size, 4056);
    }
  }
  DiskTable big({{fkInteger}, {fkBytes, 4048}});
  EXPECT_EQ(big.Records().SlotsPerPage(), 1);
  DiskTable fits(std::vector<test::FieldSpec>{{fkInteger}});
  const std::string text =
      MessageOf([&] { fits.Records().SetRecordLayout(4060, 4055, 2); }, kErrRecordTooLarge.code);
  EXPECT_EQ(text,
            "Cannot create table. Record is too large to fit in current database page. Please increase page size of "
            "database file or decrease record size - Native error: 20174");
}

// One page of 20 slots of 10 bytes: the bitmap (3 bytes) and the slots
// after it, and every answer of an empty, a sparse and a full page.
TEST(RecordPage, SlotsAndBitmapOfOnePage) {
  DiskTable t(HundredByteRecord());
  TKSTPageRef ref(t.Pages().AddPage(kSession, kPageTypeTableRecord));
  TKSTPage& page = *ref.get();
  const int32_t p = page.PageNo();
  std::memset(page.Data(), 0, static_cast<size_t>(page.DataSize()));
  EXPECT_EQ(CodeOf([&] { TKSTSmallRecordPage(&page, 10, 406); }), 20140);
  TKSTSmallRecordPage view(&page, 10, 20);
  TKSTRecordID id{p, 0};
  EXPECT_EQ(MessageOf([&] { view.FirstRecord(id); }, 20143),
            "Record not found. PageNo=" + std::to_string(p) + ", PageRecordCount=0 - Native error: 20143");
  EXPECT_EQ(CodeOf([&] { view.LastRecord(id); }), 20144);
  EXPECT_EQ(CodeOf([&] { view.NthRecord(0, id); }), 20146);

  uint8_t record[10];
  for (int32_t s = 0; s < 20; ++s) {
    std::memset(record, s, sizeof record);
    TKSTRecordID added;
    view.AddRecord(record, added);
    EXPECT_EQ(added.PageNo, p);
    EXPECT_EQ(added.SlotNo, s);
  }
  EXPECT_EQ(MessageOf([&] { view.AddRecord(record, id); }, 20141),
            "Cannot add record to page. Page is full - Native error: 20141");
  EXPECT_EQ(page.Data()[0], 0xFF);
  EXPECT_EQ(page.Data()[2], 0x0F);
  EXPECT_EQ(page.Data()[3 + 13 * 10], 13);  // slot 13 at B + 13 R

  for (uint16_t s : {0, 1, 2, 5, 8, 9, 15, 19}) EXPECT_TRUE(view.RemoveRecord({p, s}));
  EXPECT_FALSE(view.RemoveRecord({p, 5}));
  EXPECT_FALSE(view.ReadRecord({p, 5}, record));
  EXPECT_FALSE(view.WriteRecord(record, {p, 20}));
  EXPECT_EQ(view.PageRecordCount(), 12);
  int32_t free_slot = -1;
  EXPECT_TRUE(view.FindFreeSlot(free_slot));
  EXPECT_EQ(free_slot, 0);
  view.FirstRecord(id);
  EXPECT_EQ(id.SlotNo, 3);
  view.LastRecord(id);
  EXPECT_EQ(id.SlotNo, 18);
  id.SlotNo = 4;
  EXPECT_TRUE(view.NextRecord(id));
  EXPECT_EQ(id.SlotNo, 6);
  id.SlotNo = 10;
  EXPECT_TRUE(view.PriorRecord(id));
  EXPECT_EQ(id.SlotNo, 7);
  id.SlotNo = 3;
  EXPECT_FALSE(view.PriorRecord(id));
  id.SlotNo = 18;
  EXPECT_FALSE(view.NextRecord(id));
  view.NthRecord(4, id);
  EXPECT_EQ(id.SlotNo, 10);
  EXPECT_EQ(CodeOf([&] { view.NthRecord(12, id); }), 20146);
  EXPECT_EQ(view.CountBefore({p, 10}), 4);
  EXPECT_EQ(view.CountBefore({p, 19}), 12);
  EXPECT_TRUE(view.ReadRecord({p, 13}, record));
  EXPECT_EQ(record[9], 13);
}

// The count of used slots reads the bitmap eight bytes at a time: for
// every length around a word's edges it counts each slot's bit once and no
// bit beyond the last slot, which a damaged page may set.
TEST(RecordPage, PageRecordCountCountsTheSlotsBitsOnly) {
  DiskTable t(HundredByteRecord());
  TKSTPageRef ref(t.Pages().AddPage(kSession, kPageTypeTableRecord));
  TKSTPage& page = *ref.get();
  std::mt19937 rng(9);
  for (int32_t slots : {1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 71, 72, 73, 127, 128, 129, 200, 3604}) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      uint8_t* bits = page.Data();
      for (int32_t i = 0; i < 460; ++i)
        bits[i] = pattern == 0 ? 0xFF : pattern == 1 ? 0 : static_cast<uint8_t>(rng());
      int64_t expected = 0;
      for (int32_t s = 0; s < slots; ++s) expected += (bits[s >> 3] >> (s & 7)) & 1;
      EXPECT_EQ(TKSTSmallRecordPage(&page, 1, slots).PageRecordCount(), expected) << slots << " " << pattern;
    }
  }
}

TEST_F(RecordTable, RecordsFillSlotsOfOwnedPagesAndTheFortyFirstOpensAPage) {
  ASSERT_EQ(t.Records().SlotsPerPage(), 40);
  std::vector<TKSTRecordID> ids;
  for (int32_t i = 0; i < 41; ++i) ids.push_back(Insert(i + 1));
  t.Commit();
  EXPECT_EQ(ids[39].PageNo, ids[0].PageNo);
  EXPECT_EQ(ids[39].SlotNo, 39);
  EXPECT_NE(ids[40].PageNo, ids[0].PageNo);
  EXPECT_EQ(ids[40].SlotNo, 0);
  EXPECT_EQ(t.Records().RecordCount, 41);
  EXPECT_EQ(t.Records().ChangeCounter, 41);

  const auto first = t.StoredPage(ids[0].PageNo);
  EXPECT_EQ(DiskTable::StoredType(first), kPageTypeTableRecord);
  EXPECT_EQ(DiskTable::StoredOwner(first), kTableID);
  const uint8_t* data = first.data() + kPageHeaderLength;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(data[i], 0xFF) << i;  // 40 slots in use
  // Slot 0 at the bitmap's end: the stored record (null flags, then fields).
  EXPECT_EQ(data[5], 0x00);
  EXPECT_EQ(platform::DecodeInt32(data + 6), 1);
  EXPECT_EQ(data[10], 1);
  // Slot 39 at 5 + 39 x 100.
  EXPECT_EQ(platform::DecodeInt32(data + 5 + 39 * 100 + 1), 40);
  const auto second = t.StoredPage(ids[40].PageNo);
  EXPECT_EQ(DiskTable::StoredOwner(second), kTableID);
  EXPECT_EQ(second[kPageHeaderLength], 0x01);
  t.Records().CheckDirectory(kSession);
}

TEST_F(RecordTable, APageEmptiedByDeletesIsFreedAtTheCommit) {
  std::vector<TKSTRecordID> ids;
  for (int32_t i = 0; i < 42; ++i) ids.push_back(Insert(i + 1));
  // A page behind the record pages, so that freeing them does not shorten
  // the file and the freed page's bytes stay to be read.
  TKSTPageRef(t.Pages().AddPage(kSession, kPageTypeTableBlob));
  t.Commit();
  const int32_t page = ids[40].PageNo;
  EXPECT_TRUE(t.Records().DeleteRecord(kSession, ids[40]));
  EXPECT_FALSE(t.Records().DeleteRecord(kSession, ids[40]));
  EXPECT_TRUE(t.Records().DeleteRecord(kSession, ids[41]));
  EXPECT_EQ(t.Records().RecordCount, 40);
  EXPECT_TRUE(t.Pages().FreeSpaceManager()->IsPageUsed(page));
  t.Commit();
  const auto stored = t.StoredPage(page);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(DiskTable::StoredVersion(stored), kFreedPageVersion);
  EXPECT_FALSE(t.Pages().FreeSpaceManager()->IsPageUsed(page));
  t.Records().CheckDirectory(kSession);
  EXPECT_EQ(Scan(true).size(), 40u);

  // A cursor still standing on the freed page: next reports the end, prior
  // moves to the table's last record.
  auto r = t.NewRecord();
  TKSTRecordRequest q;
  q.RecordID = ids[41];
  q.RecordBuffer = r.data();
  q.Mode = grmNext;
  t.Records().GetRecord(kSession, q);
  EXPECT_EQ(q.Result, grEof);
  q.RecordID = ids[41];
  q.Mode = grmPrior;
  t.Records().GetRecord(kSession, q);
  EXPECT_EQ(q.Result, grRecordRead);
  EXPECT_EQ(q.RecordID, ids[39]);
  q.RecordID = ids[41];
  q.Mode = grmCurrent;
  t.Records().GetRecord(kSession, q);
  EXPECT_EQ(q.Result, grNotFound);
  EXPECT_FALSE(t.Records().UpdateRecord(kSession, r.data(), ids[41]));
}

TEST_F(RecordTable, NavigationWalksPagesInOrderBothWays) {
  TKSTRecordRequest q;
  q.Bof = true;
  q.Mode = grmNext;
  t.Records().GetRecord(kSession, q);
  EXPECT_EQ(q.Result, grEof);  // empty table
  for (int32_t i = 0; i < 100; ++i) Insert(i);
  std::vector<int32_t> expected(100);
  for (int32_t i = 0; i < 100; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(Scan(true), expected);
  std::vector<int32_t> backwards(expected.rbegin(), expected.rend());
  EXPECT_EQ(Scan(false), backwards);

  struct Case {
    bool bof, eof;
    uint8_t mode, result;
  };
  for (const Case c : {Case{true, false, grmPrior, grBof}, Case{true, false, grmCurrent, grNotFound},
                       Case{false, true, grmNext, grEof}, Case{false, true, grmCurrent, grNotFound}}) {
    TKSTRecordRequest e;
    e.Bof = c.bof;
    e.Eof = c.eof;
    e.Mode = c.mode;
    t.Records().GetRecord(kSession, e);
    EXPECT_EQ(e.Result, c.result);
  }
  // A slot number beyond the page's slots holds no record.
  TKSTRecordRequest beyond;
  t.Records().GotoRecordNumber(kSession, beyond.RecordID, 1);
  beyond.RecordID.SlotNo = 40;
  t.Records().GetRecord(kSession, beyond);
  EXPECT_EQ(beyond.Result, grNotFound);
  auto r = t.NewRecord();
  EXPECT_FALSE(t.Records().UpdateRecord(kSession, r.data(), beyond.RecordID));
  EXPECT_FALSE(t.Records().DeleteRecord(kSession, beyond.RecordID));
}

TEST_F(RecordTable, UpdatesRewriteTheSlotAndCountAsChanges) {
  const TKSTRecordID id = Insert(5);
  auto r = t.NewRecord();
  t.SetInt(r, 0, 500);
  const int32_t before = t.Records().ChangeCounter;
  EXPECT_TRUE(t.Records().UpdateRecord(kSession, r.data(), id));
  EXPECT_EQ(t.Records().ChangeCounter, before + 1);
  EXPECT_EQ(Scan(true), std::vector<int32_t>{500});
  TKSTRecordID empty = id;
  empty.SlotNo = 1;
  EXPECT_FALSE(t.Records().UpdateRecord(kSession, r.data(), empty));
  EXPECT_EQ(t.Records().ChangeCounter, before + 1);
  // Inserts after the update still land behind the first record.
  EXPECT_EQ(Insert(6).SlotNo, 1);
  EXPECT_EQ(Scan(true), (std::vector<int32_t>{500, 6}));
}

TEST_F(RecordTable, RecordNumbersCountRecordsInStorageOrder) {
  std::vector<TKSTRecordID> ids;
  for (int32_t i = 0; i < 90; ++i) ids.push_back(Insert(i));
  // Gaps on the first page: numbers stay dense.
  EXPECT_TRUE(t.Records().DeleteRecord(kSession, ids[0]));
  EXPECT_TRUE(t.Records().DeleteRecord(kSession, ids[10]));
  TKSTRecordID id;
  t.Records().GotoRecordNumber(kSession, id, 1);
  EXPECT_EQ(id, ids[1]);
  t.Records().GotoRecordNumber(kSession, id, 10);
  EXPECT_EQ(id, ids[11]);
  t.Records().GotoRecordNumber(kSession, id, 88);
  EXPECT_EQ(id, ids[89]);
  for (int64_t n : {1, 10, 38, 39, 40, 88}) {
    t.Records().GotoRecordNumber(kSession, id, n);
    EXPECT_EQ(t.Records().GetRecordNumber(kSession, id), n);
  }
  EXPECT_NE(MessageOf([&] { t.Records().GotoRecordNumber(kSession, id, 89); }, 20113)
                .find("Cannot set RecNo greater than RecordCount"),
            std::string::npos);
  EXPECT_EQ(CodeOf([&] { t.Records().GotoRecordNumber(kSession, id, 0); }), kErrRecordNumberBelowOne.code);
  EXPECT_EQ(CodeOf([&] { t.Records().GotoRecordNumber(kSession, id, -5); }), kErrRecordNumberBelowOne.code);
  EXPECT_EQ(t.Records().GetRecordNoLimit(kSession), (int64_t{ids[89].PageNo} + 1) * 40);
  EXPECT_EQ(t.Records().EstimateRecNo(kSession, id), 44);
}

TEST(RecordManager, RecordIDsCompareByPageThenSlot) {
  DiskTable t(HundredByteRecord());
  struct Case {
    TKSTRecordID a, b;
    int order;
  };
  for (const Case& c : {Case{{5, 0}, {4, 39}, 1}, Case{{4, 39}, {5, 0}, -1}, Case{{5, 1}, {5, 2}, -1},
                        Case{{5, 2}, {5, 2}, 0}, Case{{5, 3}, {5, 2}, 1}})
    EXPECT_EQ(t.Records().CompareRecordIDs(c.a, c.b), c.order);
}

TEST_F(RecordTable, EmptyingFreesEveryPageAndTheChangeCounterKeepsRising) {
  std::vector<TKSTRecordID> ids;
  for (int32_t i = 0; i < 81; ++i) ids.push_back(Insert(i));
  t.Commit();
  const int32_t before = t.Records().ChangeCounter;
  t.Records().EmptyTable(kSession);
  // A process that cached the table at an earlier counter must not take the
  // emptied table for the one it saw.
  EXPECT_GT(t.Records().ChangeCounter, before);
  EXPECT_EQ(t.Records().RecordCount, 0);
  t.Commit();
  for (const int32_t p : {ids[0].PageNo, ids[40].PageNo, ids[80].PageNo})
    EXPECT_FALSE(t.Pages().FreeSpaceManager()->IsPageUsed(p)) << p;
  EXPECT_TRUE(Scan(true).empty());
  t.Records().CheckDirectory(kSession);
  EXPECT_EQ(t.Records().GetRecordNoLimit(kSession), 1);
  EXPECT_EQ(Insert(1).SlotNo, 0);
  EXPECT_EQ(t.Records().RecordCount, 1);
}

TEST_F(RecordTable, CountersTravelThroughTheMostUpdatedData) {
  for (int32_t i = 0; i < 3; ++i) Insert(i);
  MostUpdatedFile counters;
  t.Records().WriteCounters(counters);
  EXPECT_EQ(counters.ChangeCounter, 3);
  EXPECT_EQ(counters.RecordCount, 3);
  counters.ChangeCounter = 9;
  t.Records().ReadCounters(counters);
  EXPECT_EQ(t.Records().ChangeCounter, 9);
  EXPECT_EQ(t.Records().RecordCount, 3);
  // The directory's root travels through the metadata.
  TKSTMemoryStream metadata;
  t.Records().SaveDirectoryRoot(metadata);
  EXPECT_EQ(metadata.GetSize(), 4);
  const int32_t root = t.Records().Directory().RootPage();
  t.Records().Directory().SetRootPage(-1);
  metadata.SetPosition(0);
  t.Records().LoadDirectoryRoot(metadata);
  EXPECT_EQ(t.Records().Directory().RootPage(), root);
  // Inserts after the counters were reread search the directory again.
  Insert(3);
  EXPECT_EQ(Scan(true), (std::vector<int32_t>{0, 1, 2, 3}));
  t.Records().CheckDirectory(kSession);
}

TEST_F(RecordTable, RebuildingTheDirectoryRecountsTheTablesOwnPages) {
  std::vector<TKSTRecordID> ids;
  for (int32_t i = 0; i < 100; ++i) ids.push_back(Insert(i));
  for (int32_t i = 0; i < 100; i += 3) t.Records().DeleteRecord(kSession, ids[static_cast<size_t>(i)]);
  // A record page of another table is not taken.
  {
    TKSTPageRef other(t.Pages().AddPage(kSession, kPageTypeTableRecord));
    other->SetOwnerObjectID(kTableID + 1);
    other->Data()[0] = 0x0F;
  }
  t.Commit();
  const int64_t count = t.Records().RecordCount;
  EXPECT_EQ(count, 66);
  const auto before = Scan(true);

  // The stored count disagrees with the directory.
  t.Records().RecordCount = 70;
  const std::string text = MessageOf([&] { t.Records().CheckDirectory(kSession); }, 20292);
  EXPECT_NE(text.find("RecordPageIndex.RecordCount=66, MostUpdated.RecordCount=70"), std::string::npos) << text;

  t.Records().RebuildDirectory(kSession);
  t.Commit();
  EXPECT_EQ(t.Records().RecordCount, count);
  t.Records().CheckDirectory(kSession);
  EXPECT_EQ(Scan(true), before);
  TKSTRecordID id;
  t.Records().GotoRecordNumber(kSession, id, 66);
  EXPECT_EQ(id, ids[98]);
}

TEST_F(RecordTable, PagesOfAnotherTableOrTypeHoldNoRecords) {
  const TKSTRecordID id = Insert(1);
  t.Commit();
  {
    TKSTPageRef page(t.Pages().GetPage(kSession, id.PageNo, true, kAnyPageType));
    EXPECT_TRUE(t.Records().IsRecordPageValid(*page.get()));
    page->SetOwnerObjectID(kTableID + 1);
    EXPECT_FALSE(t.Records().IsRecordPageValid(*page.get()));
    page->SetOwnerObjectID(kTableID);
    page->SetPageVersion(kFreedPageVersion);
    EXPECT_FALSE(t.Records().IsRecordPageValid(*page.get()));
    // The check is off while repair asks for it.
    t.Pages().FreeSpaceManager()->SetSkipRecordPageCheck(true);
    EXPECT_TRUE(t.Records().IsRecordPageValid(*page.get()));
    t.Pages().FreeSpaceManager()->SetSkipRecordPageCheck(false);
    page->SetPageVersion(1);
  }
  t.Pages().CancelChanges(kSession);
}

// A rolled-back insert that opened a page: once the counters are reread (as
// the table does after every rollback), the next insert opens a page again
// and the directory counts exactly the committed records.
// Deletes that follow one another on a page carry the page's record count
// from one to the next instead of counting its slots again. Whatever comes
// between two of them and changes what the page holds must make the second
// count afresh: the page's directory entry must end at the records the page
// really holds, and the table's count must agree with the directory.
TEST(RecordManager, ARecordCountCarriedBetweenDeletesIsNotTrustedOnceThePageMayHaveChanged) {
  struct Case {
    const char* between;
    int32_t page_records;  // on the first page after the second delete
  };
  const Case cases[] = {
      {"nothing", 38},
      {"an update on the page", 38},
      {"an insert into the page", 39},
      {"a rollback that rereads the counters", 39},
      {"a rollback the records are not told of", 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.between);
    DiskTable t(HundredByteRecord());
    std::vector<TKSTRecordID> ids;
    for (int32_t i = 0; i < 80; ++i) ids.push_back(InsertValue(t, i));
    ASSERT_EQ(ids[39].PageNo, ids[0].PageNo);
    ASSERT_NE(ids[40].PageNo, ids[0].PageNo);
    t.Commit();
    MostUpdatedFile committed;
    t.Records().WriteCounters(committed);
    ASSERT_TRUE(t.Records().DeleteRecord(kSession, ids[0]));
    const std::string between = c.between;
    if (between == "an update on the page") {
      auto r = t.NewRecord();
      t.SetInt(r, 0, 500);
      ASSERT_TRUE(t.Records().UpdateRecord(kSession, r.data(), ids[5]));
    } else if (between == "an insert into the page") {
      EXPECT_EQ(InsertValue(t, 1000).PageNo, ids[0].PageNo);
    } else if (between == "a rollback that rereads the counters") {
      t.Pages().CancelChanges(kSession);
      t.Records().ReadCounters(committed);
    } else if (between == "a rollback the records are not told of") {
      t.Pages().CancelChanges(kSession);
      t.Records().RecordCount = committed.RecordCount;
    }
    ASSERT_TRUE(t.Records().DeleteRecord(kSession, ids[1]));
    EXPECT_NO_THROW(t.Records().CheckDirectory(kSession));
    TKSTKeyPath path;
    ASSERT_TRUE(t.Records().Directory().FindPage(kSession, ids[0].PageNo, path));
    EXPECT_EQ(t.Records().Directory().GetValue(kSession, path), c.page_records);
    t.Commit();
    EXPECT_EQ(static_cast<int32_t>(ScanValues(t, true).size()), 40 + c.page_records);
  }
}

// A run of deletes on one page leaves the page's directory count behind.
// Whatever reads the counts or changes the table next must find them as the
// pages hold them; a commit must store them so; a rollback must forget the
// count it left behind, also one the records are not told of.
TEST(RecordManager, ACountADeleteRunLeftBehindIsWrittenBeforeAnythingUsesIt) {
  enum class Next { kRecordNumber, kGotoRecordNumber, kCheck, kInsert, kCommit, kRollback, kUntoldRollback, kEmpty };
  struct Case {
    const char* name;
    Next next;
    int32_t first_page;  // records on the first page afterwards (0: unlisted)
  };
  const Case cases[] = {
      {"a record number", Next::kRecordNumber, 35},   {"going to a record number", Next::kGotoRecordNumber, 35},
      {"the directory check", Next::kCheck, 35},      {"an insert", Next::kInsert, 36},
      {"the commit", Next::kCommit, 35},              {"a rollback", Next::kRollback, 40},
      {"a rollback not told of", Next::kUntoldRollback, 40}, {"deletes that empty the page", Next::kEmpty, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiskTable t(HundredByteRecord());
    std::vector<TKSTRecordID> ids;
    for (int32_t i = 0; i < 80; ++i) ids.push_back(InsertValue(t, i));
    t.Commit();
    MostUpdatedFile committed;
    t.Records().WriteCounters(committed);
    for (int32_t i = 0; i < 5; ++i) ASSERT_TRUE(t.Records().DeleteRecord(kSession, ids[static_cast<size_t>(i)]));
    switch (c.next) {
      case Next::kRecordNumber:
        EXPECT_EQ(t.Records().GetRecordNumber(kSession, ids[40]), 36);
        break;
      case Next::kGotoRecordNumber: {
        TKSTRecordID at;
        t.Records().GotoRecordNumber(kSession, at, 36);
        EXPECT_EQ(at, ids[40]);
        break;
      }
      case Next::kCheck:
        EXPECT_NO_THROW(t.Records().CheckDirectory(kSession));
        break;
      case Next::kInsert:
        EXPECT_EQ(InsertValue(t, 1000).PageNo, ids[0].PageNo);
        break;
      case Next::kCommit:
        t.Commit();
        break;
      case Next::kRollback:
        t.Pages().CancelChanges(kSession);
        t.Records().DropDeferredRemovals(kSession);
        t.Records().ReadCounters(committed);
        break;
      case Next::kUntoldRollback:
        t.Pages().CancelChanges(kSession);
        t.Records().RecordCount = committed.RecordCount;
        break;
      case Next::kEmpty:
        for (size_t i = 5; i < 40; ++i) ASSERT_TRUE(t.Records().DeleteRecord(kSession, ids[i]));
        break;
    }
    // Read straight from the directory, which nothing has caught up here
    // but what the case itself did.
    TKSTKeyPath path;
    const bool listed = t.Records().Directory().FindPage(kSession, ids[0].PageNo, path);
    EXPECT_EQ(listed ? t.Records().Directory().GetValue(kSession, path) : 0, c.first_page);
    EXPECT_NO_THROW(t.Records().CheckDirectory(kSession));
    t.Commit();
    EXPECT_EQ(static_cast<int32_t>(ScanValues(t, true).size()), 40 + c.first_page);
    EXPECT_NO_THROW(t.Records().CheckDirectory(kSession));
  }
}

TEST_F(RecordTable, InsertAfterARolledBackNewPageKeepsTheDirectoryWhole) {
  for (int32_t i = 0; i < 40; ++i) Insert(i);
  t.Commit();
  MostUpdatedFile committed;
  t.Records().WriteCounters(committed);
  Insert(40);  // opens a second page
  t.Pages().CancelChanges(kSession);
  t.Records().ReadCounters(committed);
  Insert(41);
  t.Commit();
  std::vector<int32_t> expected(40);
  for (int32_t i = 0; i < 40; ++i) expected[static_cast<size_t>(i)] = i;
  expected.push_back(41);
  EXPECT_EQ(Scan(true), expected);
  EXPECT_NO_THROW(t.Records().CheckDirectory(kSession));
}

}  // namespace
}  // namespace kst
