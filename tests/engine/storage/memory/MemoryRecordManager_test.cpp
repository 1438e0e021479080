// Memory record store: slots, deletions, record numbers and reading at both ends.
#include "engine/storage/memory/MemoryRecordManager.h"
#include "engine/storage/memory/TemporaryRecordManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;

// The manager holds 4-byte records and grows by 3 slots. The helpers insert a record filled with
// one byte value, or read at a slot with the given Bof and Eof flags into the shared buffer.
class MemoryRecordManagerTest : public ::testing::Test {
 protected:
  // The returned ID's PageNo is the slot the record went to.
  TKSTRecordID Insert(uint8_t value) {
    std::vector<uint8_t> r(4, value);
    TKSTRecordID id;
    EXPECT_TRUE(records.InsertRecord(0, r.data(), id));
    return id;
  }
  TKSTRecordRequest Read(uint8_t mode, int32_t slot, bool bof = false, bool eof = false) {
    TKSTRecordRequest r;
    r.Mode = mode;
    r.RecordID = TKSTRecordID{slot, 0};
    r.RecordBuffer = buffer.data();
    r.Bof = bof;
    r.Eof = eof;
    records.GetRecord(0, r);
    return r;
  }

  TKSTMemoryRecordManager records{4, 3};
  std::vector<uint8_t> buffer = std::vector<uint8_t>(4);
};

TEST_F(MemoryRecordManagerTest, ARecordSizeOfZeroIsRefused) {
  // A record size of 0 raises 10011 unless the third argument is true, in which case the size is
  // kept.
  EXPECT_EQ(CodeOf([] { TKSTMemoryRecordManager m(0, 10); }), 10011);
  TKSTMemoryRecordManager design(0, 10, true);
  EXPECT_EQ(design.RecordSize, 0);
}

TEST_F(MemoryRecordManagerTest, RecordNumbersFollowTheLiveSlots) {
  for (uint8_t i = 0; i < 5; ++i) EXPECT_EQ(Insert(i).PageNo, i);  // grows 3 slots at a time
  // Five inserts, growing three slots at a time, give room for six records.
  EXPECT_EQ(records.Capacity(), 6);
  ASSERT_TRUE(records.DeleteRecord(0, TKSTRecordID{1, 0}));
  std::vector<int32_t> slots;
  // Record numbers count the live slots from 1, so once slot 1 is deleted, number 2 is slot 2.
  for (int64_t n = 1; n <= 4; ++n) slots.push_back(records.SlotOfNumber(n));
  EXPECT_EQ(slots, (std::vector<int32_t>{0, 2, 3, 4}));
  EXPECT_EQ(records.NumberOfSlot(3), 3);
  EXPECT_EQ(records.NumberOfSlot(1), -1);  // deleted
  EXPECT_EQ(records.SlotOfNumber(0), -1);
  EXPECT_EQ(records.SlotOfNumber(5), -1);
  EXPECT_EQ(Insert(9).PageNo, 5);  // a deleted slot is not reused
  EXPECT_EQ(records.SlotOfNumber(5), 5);
  EXPECT_EQ(records.RecordCount, 5);
}

TEST_F(MemoryRecordManagerTest, UpdateAndDeleteRefuseSlotsThatHoldNoRecord) {
  for (uint8_t i = 0; i < 3; ++i) Insert(i);
  const int32_t stamp = records.ChangeCounter;
  std::vector<uint8_t> r(4, 7);
  ASSERT_TRUE(records.DeleteRecord(0, TKSTRecordID{1, 0}));
  EXPECT_FALSE(records.UpdateRecord(0, r.data(), TKSTRecordID{1, 0}));  // inside the live range, deleted
  EXPECT_FALSE(records.UpdateRecord(0, r.data(), TKSTRecordID{3, 0}));
  EXPECT_FALSE(records.DeleteRecord(0, TKSTRecordID{1, 0}));
  // Only the first, successful delete moved the counter; the refused updates and delete left it
  // unchanged.
  EXPECT_EQ(records.ChangeCounter, stamp + 1);
  EXPECT_EQ(Read(grmCurrent, 1).Result, grNotFound);
  EXPECT_TRUE(records.UpdateRecord(0, r.data(), TKSTRecordID{2, 0}));
  EXPECT_EQ(Read(grmCurrent, 2).Result, grRecordRead);
  EXPECT_EQ(buffer[0], 7);
}

TEST_F(MemoryRecordManagerTest, DeletingTheLastRecordResetsTheRange) {
  Insert(1);
  Insert(2);
  ASSERT_TRUE(records.DeleteRecord(0, TKSTRecordID{0, 0}));
  // Deleting the first record moves the range start to 1. Deleting the only record left resets
  // start and end to 0, so slot 0 is used again.
  EXPECT_EQ(records.FirstSlot(), 1);
  ASSERT_TRUE(records.DeleteRecord(0, TKSTRecordID{1, 0}));
  EXPECT_EQ(records.FirstSlot(), 0);
  EXPECT_EQ(records.LastSlot(), 0);
  EXPECT_EQ(Insert(3).PageNo, 0);
}

TEST_F(MemoryRecordManagerTest, ReadsAtBothEndsOfAnEmptyAndAOneRecordTable) {
  struct Case {
    uint8_t mode;
    bool bof, eof;
    uint8_t empty, one;
  } cases[] = {
      {grmNext, true, false, grEof, grRecordRead},  {grmPrior, true, false, grEof, grBof},
      {grmCurrent, true, false, grEof, grNotFound}, {grmNext, false, true, grEof, grEof},
      {grmPrior, false, true, grEof, grRecordRead}, {grmCurrent, false, false, grEof, grRecordRead},
      {grmNext, false, false, grEof, grEof},        {grmPrior, false, false, grEof, grBof},
  };
  // From Bof, Next reads the first record and Prior gives Bof. From Eof, Prior reads the last
  // record. With neither flag set the request starts at slot 0 itself, so Current reads it and
  // Next and Prior leave the table. An empty table answers Eof to every request.
  for (const Case& c : cases)
    EXPECT_EQ(Read(c.mode, 0, c.bof, c.eof).Result, c.empty) << int(c.mode) << c.bof << c.eof;
  Insert(5);
  for (const Case& c : cases) {
    const TKSTRecordRequest r = Read(c.mode, 0, c.bof, c.eof);
    EXPECT_EQ(r.Result, c.one) << int(c.mode) << c.bof << c.eof;
    if (r.Result == grRecordRead) {
      // A successful read clears both flags.
      EXPECT_FALSE(r.Bof || r.Eof);
    }
  }
  // Slot 1 was never filled.
  EXPECT_EQ(Read(grmCurrent, 1).Result, grNotFound);
}

TEST_F(MemoryRecordManagerTest, NextAndPriorSkipDeletedSlots) {
  for (uint8_t i = 0; i < 6; ++i) Insert(i);
  for (int32_t s : {0, 2, 3, 5}) ASSERT_TRUE(records.DeleteRecord(0, TKSTRecordID{s, 0}));
  std::vector<int32_t> forward;
  // Each step reads on from the slot just read, passing over the deleted slots 0, 2, 3 and 5.
  for (TKSTRecordRequest r = Read(grmNext, 0, true); r.Result == grRecordRead;
       r = Read(grmNext, r.RecordID.PageNo))
    forward.push_back(r.RecordID.PageNo);
  EXPECT_EQ(forward, (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(Read(grmPrior, 4).RecordID.PageNo, 1);
  EXPECT_EQ(Read(grmPrior, 1).Result, grBof);
  // The estimate is the record number: slot 1, the first live slot, is number 1, and deleted slot
  // 0 has none.
  EXPECT_EQ(records.EstimateRecNo(0, TKSTRecordID{1, 0}), 1);
  EXPECT_EQ(records.EstimateRecNo(0, TKSTRecordID{0, 0}), -1);
}


TEST_F(MemoryRecordManagerTest, TheChangeCounterWrapsInsteadOfOverflowing) {
  // Every kind of change, each from the largest counter value.
  const std::vector<std::function<void()>> changes = {
      [&] { Insert(1); },
      [&] { EXPECT_TRUE(records.UpdateRecord(0, buffer.data(), TKSTRecordID{0, 0})); },
      [&] { EXPECT_TRUE(records.DeleteRecord(0, TKSTRecordID{0, 0})); },
      [&] { records.EmptyTable(0); },
  };
  for (const auto& change : changes) {
    // Update and delete need a record at slot 0, which the previous delete or emptying may have
    // removed.
    if (records.RecordCount == 0) Insert(1);
    records.ChangeCounter = std::numeric_limits<int32_t>::max();
    change();
    // One past the largest int32 becomes the smallest instead of overflowing.
    EXPECT_EQ(records.ChangeCounter, std::numeric_limits<int32_t>::min());
  }
  // The temporary manager's insert and emptying wrap the same way.
  TKSTTemporaryRecordManager temporary(4, true, 10, 10);
  temporary.ChangeCounter = std::numeric_limits<int32_t>::max();
  TKSTRecordID id;
  ASSERT_TRUE(temporary.InsertRecord(0, buffer.data(), id));
  EXPECT_EQ(temporary.ChangeCounter, std::numeric_limits<int32_t>::min());
  temporary.ChangeCounter = std::numeric_limits<int32_t>::max();
  temporary.EmptyTable(0);
  EXPECT_EQ(temporary.ChangeCounter, std::numeric_limits<int32_t>::min());
}

}  // namespace
}  // namespace kst
