// Table object: the write frames against the index manager, and positioning
// without the table scans.
#include "engine/storage/table/TableData.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/sys/ByteOrder.h"
#include "tests/engine/storage/table/TableFixture.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;

class TableFrameTest : public ::testing::Test {
 protected:
  TableFrameTest() {
    TKSTFieldDefs fields;
    test::AddField(fields, "K", fkInteger);
    table->CreateFieldManager(fields);  // record: 1 null-flag byte, then K
    TKSTIndexDefs indexes;
    for (const char* name : {"I1", "I2"}) {
      TKSTIndexDef* i = indexes.AddIndexDef();
      i->SetName(name);
      i->SetColumns({"K"}, {""}, {""});
    }
    table->CreateIndexManager(indexes);
    table->Records().size = 5;
    cursor.CurrentRecord = record.data();
  }
  void SetK(int32_t k) { platform::EncodeInt32(record.data() + 1, k); }

  test::FakeDatabase db;
  test::FakeIndexLog log;
  test::FakeTable* table = new test::FakeTable(&db, &log);
  TKSTCursorState cursor;
  std::vector<uint8_t> record = std::vector<uint8_t>(16, 0);
};

TEST_F(TableFrameTest, AFailedUpdatePutsTheOldKeysBack) {
  SetK(1);
  ASSERT_TRUE(table->InsertRecord(cursor));
  log.calls.clear();
  table->Records().writes_succeed = false;
  SetK(2);
  EXPECT_FALSE(table->UpdateRecord(cursor));
  // The keys of 2 never go in: the record was not written.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"I1:remove:2", "I2:remove:2", "I1:add:1", "I2:add:1"}));
  EXPECT_EQ(cursor.CurrentRecord, record.data());  // the cursor's buffer is its own again

  log.calls.clear();
  table->Records().writes_succeed = true;
  EXPECT_TRUE(table->UpdateRecord(cursor));
  EXPECT_EQ(log.calls, (std::vector<std::string>{"I1:remove:2", "I2:remove:2", "I1:add:2", "I2:add:2"}));
}

TEST_F(TableFrameTest, AFailedInsertTouchesNoIndexAndKeepsThePosition) {
  table->Records().writes_succeed = false;
  cursor.Bof = true;
  SetK(1);
  EXPECT_FALSE(table->InsertRecord(cursor));
  EXPECT_TRUE(log.calls.empty());
  EXPECT_TRUE(cursor.Bof);
}

// A step that fails on one index of several leaves every index as it was
// before the step: the ones already done are undone, in reverse order, and
// the ones after it are never touched.
class PartlyFailingIndexes : public TableFrameTest {
 protected:
  PartlyFailingIndexes() {
    TKSTIndexDefs indexes;
    for (const char* name : {"I1", "I2", "I3"}) {
      TKSTIndexDef* i = indexes.AddIndexDef();
      i->SetName(name);
      i->SetColumns({"K"}, {""}, {""});
    }
    table->CreateIndexManager(indexes);
  }
  std::vector<int32_t> Stamps() {
    std::vector<int32_t> stamps;
    const TKSTIndexDefs& defs = table->IndexManager()->IndexDefs();
    for (int32_t i = 0; i < defs.GetCount(); ++i) stamps.push_back(defs.GetItem(i)->ChangeStamp);
    return stamps;
  }
};

TEST_F(PartlyFailingIndexes, AnInsertTakesItsKeysOutOfTheIndexesDoneAndItsRecordOutOfTheStore) {
  log.failing = {"I3:insert"};
  SetK(1);
  const std::vector<int32_t> stamps = Stamps();
  EXPECT_EQ(CodeOf([&] { table->InsertRecord(cursor); }), test::FakeIndexLog::kFailed.code);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"I1:insert:1", "I2:insert:1", "I2:delete:1", "I1:delete:1"}));
  EXPECT_EQ(Stamps(), stamps);
  // No record is left that no index knows.
  EXPECT_EQ(table->Records().RecordCount, 0);
  EXPECT_TRUE(table->Records().stored.empty());

  // The first index failing: nothing to undo.
  log.calls.clear();
  log.failing = {"I1:insert"};
  EXPECT_EQ(CodeOf([&] { table->InsertRecord(cursor); }), test::FakeIndexLog::kFailed.code);
  EXPECT_TRUE(log.calls.empty());
  EXPECT_EQ(table->Records().RecordCount, 0);
}

TEST_F(PartlyFailingIndexes, AnUpdatesRemovePhasePutsTheOldKeysBackIntoTheIndexesDone) {
  SetK(1);
  ASSERT_TRUE(table->InsertRecord(cursor));
  std::vector<uint8_t> original = record;
  cursor.OriginalRecord = original.data();
  log.calls.clear();
  log.failing = {"I3:remove"};
  SetK(2);
  EXPECT_EQ(CodeOf([&] { table->UpdateRecord(cursor); }), test::FakeIndexLog::kFailed.code);
  // The undo adds the original record's keys: the cursor's buffers are
  // swapped for it and given back afterwards.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"I1:remove:2", "I2:remove:2", "I2:add:1", "I1:add:1"}));
  EXPECT_EQ(cursor.CurrentRecord, record.data());
  EXPECT_EQ(cursor.OriginalRecord, original.data());
  EXPECT_EQ(platform::DecodeInt32(table->Records().stored.data() + 1), 1);  // not written
}

TEST_F(PartlyFailingIndexes, ADeletePutsTheKeysBackIntoTheIndexesDone) {
  SetK(1);
  ASSERT_TRUE(table->InsertRecord(cursor));
  const std::vector<int32_t> stamps = Stamps();
  log.calls.clear();
  log.failing = {"I2:delete"};
  EXPECT_EQ(CodeOf([&] { table->IndexManager()->DeleteFromAllIndexes(&cursor); }),
            test::FakeIndexLog::kFailed.code);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"I1:delete:1", "I1:insert:1"}));
  EXPECT_EQ(Stamps(), stamps);
}

TEST_F(PartlyFailingIndexes, AnUndoThatFailsOnOneIndexStillUndoesTheOthers) {
  log.failing = {"I3:insert", "I2:delete"};
  SetK(1);
  EXPECT_EQ(CodeOf([&] { table->InsertRecord(cursor); }), test::FakeIndexLog::kFailed.code);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"I1:insert:1", "I2:insert:1", "I1:delete:1"}));
  EXPECT_EQ(table->Records().RecordCount, 0);
}

TEST_F(TableFrameTest, IndexesWithoutAnImplementationRaiseAClearError) {
  test::FakeTable bare(&db);  // no index factory
  TKSTIndexDefs indexes;
  indexes.AddIndexDef()->SetName("I");
  bare.CreateIndexManager(indexes);
  TKSTCursorState c;
  c.CurrentRecord = record.data();
  EXPECT_EQ(CodeOf([&] { bare.InsertRecord(c); }), 30599);
}

// The writers read the stored record into a scratch buffer that is kept
// inside the frame for short records: a table restructured to records
// longer than that must get one of their own length (AddressSanitizer sees
// the stored record overrun a buffer that is too short).
TEST_F(TableFrameTest, WritersReadStoredRecordsOfEveryLengthWhole) {
  SetK(1);
  ASSERT_TRUE(table->InsertRecord(cursor));
  ASSERT_TRUE(table->UpdateRecord(cursor));
  TKSTFieldDefs wider;
  test::AddField(wider, "K", fkInteger);
  test::AddField(wider, "S", fkString, 600);
  table->CreateFieldManager(wider);
  const int32_t size = table->FieldManager()->MemoryRecordSize();
  ASSERT_GT(size, 600);
  record.assign(static_cast<size_t>(size) + 8, 0x5A);
  cursor.CurrentRecord = record.data();
  SetK(2);
  table->Records().size = static_cast<size_t>(size);
  ASSERT_TRUE(table->InsertRecord(cursor));
  SetK(3);
  EXPECT_TRUE(table->UpdateRecord(cursor));
  EXPECT_EQ(platform::DecodeInt32(table->Records().stored.data() + 1), 3);
}

TEST_F(TableFrameTest, ARecordNumberBelowOneIsRefused) {
  EXPECT_EQ(CodeOf([&] { table->SetRecNo(cursor, 0); }), 30598);
  EXPECT_EQ(CodeOf([&] { table->SetRecNo(cursor, -5); }), 30598);
}

TEST_F(TableFrameTest, AFailingIndexBuildLeavesNoDefinitionBehind) {
  TKSTIndexDef def;
  def.SetName("Broken");
  test::FakeTable bare(&db);  // building needs an index object, and there is none
  EXPECT_EQ(CodeOf([&] { bare.IndexManager()->AddIndex(&cursor, def); }), 30599);
  EXPECT_EQ(bare.IndexManager()->IndexDefs().GetCount(), 0);
}

}  // namespace
}  // namespace kst
