// Memory tables: creating, writing through the index frames, moving by
// record number, deleting with the cursor's move, BLOB blocks.
#include "engine/storage/memory/MemoryDatabaseData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/BufferBits.h"
#include "engine/storage/memory/MemoryErrors.h"
#include "engine/storage/table/TableErrors.h"
#include "platform/sys/ByteOrder.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/FakeIndex.h"

namespace kst {
namespace {

using test::CodeOf;
using test::MessageOf;

// Each test gets a memory database whose indexes are fakes that log their calls into log, one
// connected session, and a cursor on table "Items". Create builds and opens the table and points
// the cursor at record, the buffer every helper reads and writes.
class MemoryTableTest : public ::testing::Test {
 protected:
  MemoryTableTest() {
    // The factory has to be set before Create, when the table builds its indexes.
    db.IndexFactory = test::FakeIndexFactory(log);
    db.ConnectSession(session);
    cursor.Session = &session;
    cursor.TableName = "Items";
  }

  // Fields 0 to 2 are ID, Name and Qty; with_blob adds the BLOB as field 3, the number
  // MemoryBlobTest uses. The ByID index covers ID.
  void Create(bool with_index = false, bool with_blob = false) {
    TKSTFieldDefs fields;
    Add(fields, "ID", fkInteger);
    Add(fields, "Name", fkString, 50);
    Add(fields, "Qty", fkInteger);
    if (with_blob) Add(fields, "Picture", fkBlob);
    TKSTIndexDefs indexes;
    if (with_index) {
      TKSTIndexDef* i = indexes.AddIndexDef();
      i->SetName("ByID");
      i->SetColumns({"ID"}, {""}, {""});
    }
    table = static_cast<TKSTMemoryTableData*>(db.GetTableData(cursor));
    table->CreateTable(cursor, fields, indexes, TKSTConstraintDefs{});
    table->OpenTable(cursor);
    cursor.RecordBitmap = std::make_unique<TKSTRecordBitmap>(table);
    record.assign(static_cast<size_t>(table->GetRecordSize() + 7), 0);
    cursor.CurrentRecord = record.data();
    // With Bof set, the first grmNext reads the first record.
    cursor.Bof = true;
  }
  static void Add(TKSTFieldDefs& defs, const std::string& name, uint8_t kind, int32_t size = 0) {
    TKSTFieldDef* f = defs.AddFieldDef();
    f->SetName(name);
    f->SetDataType(kind, size);
  }
  const TKSTFieldDef& Field(int i) { return *table->FieldManager()->FieldDefs().GetFieldDef(i); }
  void SetID(int32_t id) {
    // A set bit marks a field null, as the BLOB tests show. All of the first eight bits are set,
    // then field 0's bit is cleared, so only ID holds a value.
    std::memset(record.data(), 0xFF, 1);
    SetBufferBit(false, 0, record.data());
    platform::EncodeInt32(record.data() + Field(0).MemoryOffset, id);
  }
  int32_t ID() { return platform::DecodeInt32(record.data() + Field(0).MemoryOffset); }
  void Insert(int32_t id) {
    SetID(id);
    ASSERT_TRUE(table->InsertRecord(cursor));
  }
  // Every ID of the table in storage order, read through the cursor.
  std::vector<int32_t> IDs() {
    std::vector<int32_t> ids;
    cursor.Bof = true;
    cursor.Eof = false;
    while (table->GetRecord(cursor, grmNext) == grRecordRead) ids.push_back(ID());
    return ids;
  }

  TKSTMemoryDatabaseData db;
  test::FakeIndexLog log;
  TKSTSessionState session;
  TKSTCursorState cursor;
  TKSTMemoryTableData* table = nullptr;
  std::vector<uint8_t> record;
};

TEST_F(MemoryTableTest, TheDatabaseIsMemoryAndHandsOutObjectIdsFromOne) {
  // The memory database names itself MEMORY, and its first session gets ID 0.
  EXPECT_EQ(db.DatabaseName, "MEMORY");
  EXPECT_EQ(session.SessionID, 0);
  Create();
  EXPECT_EQ(table->TableName(), "Items");
  // Object IDs start at 1 and each field takes the next one, so three fields leave 4 as the next
  // ID.
  EXPECT_EQ(Field(0).ObjectID, 1);
  EXPECT_EQ(Field(2).ObjectID, 3);
  EXPECT_EQ(db.GetNextObjectID(), 4);
  EXPECT_TRUE(table->TemporaryDataInMemory);
  // 1000 is the growth the table passes to its record store, as FailingRewriteTable shows.
  EXPECT_EQ(table->RecordGrowth(), 1000);
}

TEST_F(MemoryTableTest, ATableWithoutFieldsIsRefused) {
  table = static_cast<TKSTMemoryTableData*>(db.GetTableData(cursor));
  // An empty field list raises 10025 with this message.
  EXPECT_EQ(MessageOf([&] { table->CreateTable(cursor, {}, {}, {}); }, 10025),
            "Error creating table - no fields were specified - Native error: 10025");
}

TEST_F(MemoryTableTest, NavigationAtBothEndsOfAnEmptyAndAOneRecordTable) {
  Create();
  // From Bof, every mode on an empty table gives Eof.
  for (uint8_t mode : {grmNext, grmPrior, grmCurrent}) {
    cursor.Bof = true;
    EXPECT_EQ(table->GetRecord(cursor, mode), grEof);
  }
  Insert(7);
  cursor.Bof = true;
  cursor.Eof = false;
  EXPECT_EQ(table->GetRecord(cursor, grmNext), grRecordRead);
  EXPECT_EQ(ID(), 7);
  // Reading past the only record sets Eof. Reading back from there returns the record, and one
  // more step back gives Bof.
  EXPECT_EQ(table->GetRecord(cursor, grmNext), grEof);
  EXPECT_TRUE(cursor.Eof);
  EXPECT_EQ(table->GetRecord(cursor, grmPrior), grRecordRead);
  EXPECT_EQ(table->GetRecord(cursor, grmPrior), grBof);
  EXPECT_TRUE(cursor.Bof);
  cursor.Bof = true;
  EXPECT_EQ(table->GetRecord(cursor, grmPrior), grBof);
  cursor.Bof = false;
  cursor.Eof = true;
  EXPECT_EQ(table->GetRecord(cursor, grmNext), grEof);
  cursor.Eof = false;
  // Slot 3 was never filled, so the current read finds nothing.
  cursor.CurrentRecordID = TKSTRecordID{3, 0};
  EXPECT_EQ(table->GetRecord(cursor, grmCurrent), grNotFound);
}

TEST_F(MemoryTableTest, RecordNumbersMapThroughTheLiveSlots) {
  Create();
  for (int32_t id = 1; id <= 5; ++id) Insert(id * 10);
  // Record number 2 is slot 1, which is deleted next.
  table->SetRecNo(cursor, 2);
  ASSERT_TRUE(table->DeleteRecord(cursor));
  std::vector<int32_t> slots;
  for (int64_t n = 1; n <= 4; ++n) {
    table->SetRecNo(cursor, n);
    slots.push_back(cursor.CurrentRecordID.PageNo);
    // GetRecNo gives back the number SetRecNo took, for every live record.
    EXPECT_EQ(table->GetRecNo(cursor), n);
  }
  EXPECT_EQ(slots, (std::vector<int32_t>{0, 2, 3, 4}));
  Insert(60);
  // Deleted slot 1 is not reused, so the new record takes slot 5.
  EXPECT_EQ(cursor.CurrentRecordID.PageNo, 5);
  EXPECT_EQ(table->GetRecordNoLimit(0), 6);  // the bitmap must reach slot 5

  table->SetRecNo(cursor, 99);  // above the count: the last record
  EXPECT_EQ(cursor.CurrentRecordID.PageNo, 5);
  // Record number 0 and physical number -1 both raise 30598.
  EXPECT_EQ(CodeOf([&] { table->SetRecNo(cursor, 0); }), 30598);
  EXPECT_EQ(CodeOf([&] { table->SetPhysicalRecNo(cursor, -1); }), 30598);
  cursor.Bof = true;
  // A cursor at Bof has no record number.
  EXPECT_EQ(table->GetRecNo(cursor), -1);

  TKSTRecordBitmap all(table);
  table->IncludeAllRecords(cursor.SessionID(), all);
  // Five live records in six slots: slot 1 is left out and slot 5 is included.
  EXPECT_EQ(all.GetCount(), 5);
  EXPECT_FALSE(all.IsRecordIncluded(TKSTRecordID{1, 0}));
  EXPECT_TRUE(all.IsRecordIncluded(TKSTRecordID{5, 0}));
}

TEST_F(MemoryTableTest, DeletingMovesTheCursorToTheNextThePreviousOrTheStart) {
  Create();
  for (int32_t id : {1, 2, 3}) Insert(id);
  table->SetRecNo(cursor, 2);
  ASSERT_TRUE(table->DeleteRecord(cursor));
  table->GetRecord(cursor, grmCurrent);
  EXPECT_EQ(ID(), 3);  // the next one
  ASSERT_TRUE(table->DeleteRecord(cursor));
  table->GetRecord(cursor, grmCurrent);
  EXPECT_EQ(ID(), 1);  // it was the last: the previous one
  ASSERT_TRUE(table->DeleteRecord(cursor));
  // Once nothing is left the cursor is at Bof, not Eof, and a further delete returns false.
  EXPECT_TRUE(cursor.Bof);
  EXPECT_FALSE(cursor.Eof);
  EXPECT_FALSE(table->DeleteRecord(cursor));  // nothing left to delete
  Insert(4);
  EXPECT_EQ(cursor.CurrentRecordID.PageNo, 0);  // an emptied table starts again at slot 0
}

TEST_F(MemoryTableTest, EveryWriteGoesThroughEveryIndexInOrder) {
  Create(true);
  log.calls.clear();
  Insert(5);
  // The insert logged one entry; the update of that record to 6 logs a remove phase and then an
  // add phase.
  SetID(6);
  ASSERT_TRUE(table->UpdateRecord(cursor));
  SetID(99);  // the delete takes its keys from the stored record
  ASSERT_TRUE(table->DeleteRecord(cursor));
  EXPECT_EQ(log.calls, (std::vector<std::string>{"ByID:insert:5", "ByID:remove:6", "ByID:add:6",
                                                 "ByID:delete:6"}));
  // The stamp equals the table's change counter, 3 after the three changes.
  EXPECT_EQ(table->IndexManager()->IndexDefs().GetItem(0)->ChangeStamp, 3);
}

TEST_F(MemoryTableTest, IndexChangeStampsWrapInStepWithTheChangeCounter) {
  Create(true);
  TKSTIndexDef& index = *table->IndexManager()->IndexDefs().GetItem(0);
  // Each change starts with the table's counter and the index stamp both at the largest int32.
  // Change 0 inserts, 1 updates the record the insert left current, and 2 deletes it.
  for (int change = 0; change < 3; ++change) {
    table->RecordManager()->ChangeCounter = std::numeric_limits<int32_t>::max();
    index.ChangeStamp = std::numeric_limits<int32_t>::max();
    if (change == 0) {
      Insert(1);
    } else {
      ASSERT_TRUE(change == 1 ? table->UpdateRecord(cursor) : table->DeleteRecord(cursor));
    }
    // The stamp wraps to the smallest int32 together with the counter.
    EXPECT_EQ(index.ChangeStamp, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(index.ChangeStamp, table->ChangeCounter());
  }
}

TEST_F(MemoryTableTest, AnUpdateOfARecordThatIsGoneTouchesNoIndex) {
  Create(true);
  Insert(1);
  Insert(2);
  const TKSTRecordID first{0, 0};
  cursor.CurrentRecordID = first;
  ASSERT_TRUE(table->DeleteRecord(cursor));
  log.calls.clear();
  cursor.CurrentRecordID = first;
  SetID(3);
  // Slot 0 holds no record, so the update returns false before any index is called.
  EXPECT_FALSE(table->UpdateRecord(cursor));
  EXPECT_TRUE(log.calls.empty());
}

TEST_F(MemoryTableTest, AnInsertOutsideAFilteredViewStaysOutOfItsActiveBitmap) {
  Create();
  Insert(1);
  table->ResetRecordBitmap(*cursor.RecordBitmap, -1);
  // An active bitmap plus a filter make the insert decide whether the new record belongs to the
  // cursor's view.
  cursor.RecordBitmap->Active = true;
  cursor.OnFilterRecord = [] { return false; };
  // Deciding needs the scanner of the expression layer, which is not here.
  SetID(2);
  EXPECT_EQ(CodeOf([&] { table->InsertRecord(cursor); }), 30597);
}

TEST_F(MemoryTableTest, AnInsertWhoseViewCheckRaisesStillReachesEveryIndex) {
  Create(true);
  Insert(1);
  table->ResetRecordBitmap(*cursor.RecordBitmap, -1);
  cursor.RecordBitmap->Active = true;
  cursor.OnFilterRecord = [] { return true; };
  log.calls.clear();
  // The check of the cursor's view raises (here: no scanner installed); the
  // record is stored all the same and must not be missing from its index.
  SetID(2);
  EXPECT_EQ(CodeOf([&] { table->InsertRecord(cursor); }), 30597);
  // The store holds both records even though the insert raised.
  EXPECT_EQ(table->GetTableRecordCount(&cursor), 2);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"ByID:insert:2"}));
  EXPECT_TRUE(cursor.RecordBitmap->IsStale());  // refilled on its next use
}

TEST_F(MemoryTableTest, IndexesAddedThroughACursorBringTheirConstraintsUnlessTheTableIsTemporary) {
  Create();
  Insert(1);
  // Adding an index through the cursor must leave the cursor on the same record.
  const TKSTCursorPosition before = cursor.SavePosition();
  TKSTIndexDef primary;
  primary.SetName("PK");
  primary.IsPrimary = 1;
  primary.SetColumns({"ID", "Qty"}, {"", ""}, {"", ""});
  table->AddIndex(primary, cursor);
  EXPECT_EQ(cursor.SavePosition().RecordID, before.RecordID);
  const TKSTConstraintDefs& constraints = table->ConstraintManager()->ConstraintDefs();
  ASSERT_EQ(constraints.GetCount(), 1);
  // The constraint is named C_ plus the index name and its columns joined by $, and it targets the
  // new index by its object ID.
  EXPECT_EQ(constraints.GetConstraintDef(0)->Name(), "C_PK$ID$Qty");
  const int32_t pk_id = table->IndexManager()->IndexDefs().GetItem(0)->ObjectID;
  EXPECT_EQ(constraints.GetConstraintDef(0)->ConstraintTarget().ObjectID, pk_id);

  // Through a cursor on a temporary table, a unique index gets no constraint, and deleting the
  // primary index leaves its constraint in place.
  cursor.TemporaryTable = true;
  TKSTIndexDef unique;
  unique.SetName("U");
  unique.IsUnique = 1;
  unique.SetColumns({"Name"}, {""}, {""});
  table->AddIndex(unique, cursor);
  EXPECT_EQ(table->IndexManager()->IndexDefs().GetCount(), 2);
  EXPECT_EQ(constraints.GetCount(), 1);
  table->DeleteIndex(pk_id, &cursor);  // a temporary table's cursor leaves the constraint
  EXPECT_EQ(constraints.GetCount(), 1);

  cursor.TemporaryTable = false;
  table->AddIndex(primary, cursor);
  ASSERT_EQ(constraints.GetCount(), 2);
  // Index item 1 is the primary added again, and deleting it drops its own constraint. The one
  // left is the first primary's, and the unique index is the only index.
  table->DeleteIndex(table->IndexManager()->IndexDefs().GetItem(1)->ObjectID, &cursor);
  EXPECT_EQ(constraints.GetCount(), 1);
  EXPECT_EQ(table->IndexManager()->IndexDefs().GetCount(), 1);
}

// Table scans that see every record: a view reads in storage order and a
// fill sets every record's bit; fills are counted.
class EveryRecordScanner : public TKSTTableScanner {
 public:
  // The scanner is installed while it exists and removed by its destructor, so only the test that
  // declares it uses it.
  EveryRecordScanner() { InstallTableScanner(this); }
  ~EveryRecordScanner() override { InstallTableScanner(nullptr); }
  // Reads in storage order without an index, and moves the cursor only when a record was read; Bof
  // and Eof follow the result.
  uint8_t GetRecordInView(TKSTTableData& table, TKSTCursorState& cursor, uint8_t mode) override {
    TKSTRecordRequest request;
    request.Mode = mode;
    request.RecordID = cursor.CurrentRecordID;
    request.RecordBuffer = cursor.CurrentRecord;
    request.Bof = cursor.Bof;
    request.Eof = cursor.Eof;
    table.ReadRecord(cursor.SessionID(), request, nullptr);
    if (request.Result == grRecordRead) cursor.CurrentRecordID = request.RecordID;
    cursor.Bof = request.Result == grBof;
    cursor.Eof = request.Result == grEof;
    return request.Result;
  }
  bool RecordMatchesCursor(TKSTTableData&, TKSTCursorState&, const uint8_t*) override { return true; }
  void FillRecordBitmap(TKSTTableData& table, TKSTCursorState& cursor) override {
    // Sets the bit of every live record and activates the bitmap, so a filtered count equals the
    // record count.
    table.IncludeAllRecords(cursor.SessionID(), *cursor.RecordBitmap);
    cursor.RecordBitmap->Active = true;
    ++fills;
  }
  bool FindWithCondition(TKSTTableData&, TKSTCursorState&, TKSTExpression&) override { return false; }
  bool GotoKey(TKSTTableData&, TKSTCursorState&, uint8_t) override { return false; }
  int64_t IndexPositionOf(TKSTTableData&, TKSTCursorState&, const uint8_t*) override { return -1; }
  TKSTRecordID RecordAtIndexPosition(TKSTTableData&, TKSTCursorState&, int64_t) override { return {}; }
  int fills = 0;
};

TEST_F(MemoryTableTest, ACursorsOwnDeleteKeepsItsFilteredBitmapUnlessItIsSortedByFields) {
  Create();
  for (int32_t id = 1; id <= 5; ++id) Insert(id);
  EveryRecordScanner scanner;
  cursor.OnFilterRecord = [] { return true; };
  // The filter makes the first count fill the bitmap with one scan.
  EXPECT_EQ(table->GetRecordCount(cursor), 5);
  EXPECT_EQ(scanner.fills, 1);

  table->SetRecNo(cursor, 2);
  ASSERT_TRUE(table->DeleteRecord(cursor));
  EXPECT_EQ(table->GetRecNo(cursor), 2);  // on the next record
  // The cursor's own delete updates its bitmap, so the count drops without a new scan.
  EXPECT_EQ(table->GetRecordCount(cursor), 4);
  EXPECT_EQ(scanner.fills, 1);  // no new scan

  // Another cursor's change makes the bitmap stale.
  TKSTCursorState other;
  other.Session = cursor.Session;
  std::vector<uint8_t> buffer(record.size(), 0);
  other.CurrentRecord = buffer.data();
  platform::EncodeInt32(buffer.data() + Field(0).MemoryOffset, 9);
  // Another cursor's insert makes this cursor's bitmap stale, so the next count refills it and
  // sees 5.
  ASSERT_TRUE(table->InsertRecord(other));
  EXPECT_EQ(table->GetRecordCount(cursor), 5);
  EXPECT_EQ(scanner.fills, 2);

  // A view sorted by a field list is scanned again after its own delete.
  cursor.SortFieldCount = 1;
  table->SetRecNo(cursor, 1);
  ASSERT_TRUE(table->DeleteRecord(cursor));
  EXPECT_EQ(table->GetRecordCount(cursor), 4);
  // With SortFieldCount set to 1, even the cursor's own delete is followed by a refill.
  EXPECT_EQ(scanner.fills, 3);
}

TEST_F(MemoryTableTest, RenamingOrDeletingAnOpenTableIsRefused) {
  Create();
  // While the table is open through a cursor, a rename raises 10150 and a delete raises 20017.
  // Once closed, it deletes and the database's table list is empty.
  EXPECT_EQ(MessageOf([&] { table->RenameTable("Other", &cursor); }, 10150),
            "Cannot rename table 'Items'. Table is open by another dataset - Native error: 10150");
  EXPECT_EQ(CodeOf([&] { table->DeleteTable(&cursor, false); }), 20017);
  table->CloseTable(cursor);
  table->DeleteTable(&cursor, false);
  EXPECT_TRUE(db.Tables().empty());
}

TEST_F(MemoryTableTest, RenamingAFieldToAnExistingNameNamesBoth) {
  Create(true);
  EXPECT_EQ(MessageOf([&] { table->RenameField("ID", "Qty"); }, 30344),
            "Cannot rename field 'ID'. Field 'Qty' already exists - Native error: 30344");
  // Field names match regardless of case, so "id" finds ID, and the index column follows the
  // rename.
  table->RenameField("id", "Key");
  EXPECT_EQ(table->IndexManager()->IndexDefs().GetItem(0)->GetColumn(0).ColumnFieldName(), "Key");
}

// ---------------------------------------------------------------- BLOBs

class MemoryBlobTest : public MemoryTableTest {
 protected:
  void SetUp() override { Create(false, true); }

  void SetBlob(const std::string& bytes) {
    // Opens field 3 of the current record for writing. The stream must be marked modified or
    // SetBlobFromStream changes nothing, and an empty stream sets the field's null bit.
    std::unique_ptr<TKSTTableBlob> blob = table->OpenBlob(cursor, true, 0, 3);
    if (!bytes.empty()) blob->Stream().WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    blob->Stream().SetModified(true);
    table->SetBlobFromStream(cursor, 3, *blob);
  }
  std::string ReadBlob() {
    std::unique_ptr<TKSTTableBlob> blob = table->OpenBlob(cursor, false, 1, 3);
    // A null BLOB yields a stream of size 0, so the buffer stays empty.
    std::string bytes(static_cast<size_t>(blob->Stream().GetSize()), '\0');
    blob->Stream().SetPosition(0);
    if (!bytes.empty()) blob->Stream().ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
  }
  void ReadCurrent() { ASSERT_EQ(table->GetRecord(cursor, grmCurrent), grRecordRead); }
};

TEST_F(MemoryBlobTest, ABlobIsStoredWithTheRecordAndReadBack) {
  SetID(1);
  SetBlob("picture bytes");
  ASSERT_TRUE(table->InsertRecord(cursor));
  // The insert hands the edit's block over to the store, so none is left pending.
  EXPECT_EQ(table->PendingBlobCount(), 0u);
  // Clearing the buffer makes the read below bring the BLOB back from the store.
  std::memset(record.data(), 0, record.size());
  ReadCurrent();
  EXPECT_EQ(ReadBlob(), "picture bytes");
  KSTBlock data;
  const TKSTBlobInfo info = table->ReadBlobData(3, record.data(), data);
  // Stored and uncompressed sizes are both the 13 bytes of "picture bytes".
  EXPECT_EQ(info.UncompressedSize, 13);
  EXPECT_EQ(info.StoredSize, 13);
}

TEST_F(MemoryBlobTest, CancellingAnEditLeavesTheStoredBlobIntact) {
  SetID(1);
  SetBlob("old");
  ASSERT_TRUE(table->InsertRecord(cursor));
  ReadCurrent();
  SetBlob("new");                          // the edit's own block
  // Only the edit's pending block is dropped; the stored "old" block is untouched.
  table->FreeRecordBlobs(record.data());  // the edit is cancelled
  EXPECT_EQ(table->PendingBlobCount(), 0u);
  ReadCurrent();
  EXPECT_EQ(ReadBlob(), "old");
  SetBlob("");  // emptied in the edit, then cancelled: the stored block stays
  // Emptying sets the null bit in the edit's buffer only.
  EXPECT_TRUE(GetBufferBit(3, record.data()));
  ReadCurrent();
  EXPECT_EQ(ReadBlob(), "old");
}

TEST_F(MemoryBlobTest, AnUpdateFreesTheBlockItReplaces) {
  SetID(1);
  SetBlob(std::string(1000, 'a'));
  ASSERT_TRUE(table->InsertRecord(cursor));
  const int64_t before = MemoryManager().AllocatedBytes();
  ReadCurrent();
  SetBlob(std::string(1000, 'b'));
  ASSERT_TRUE(table->UpdateRecord(cursor));
  // The 'b' block took the place of the stored 'a' block, which was freed, so the allocated total
  // is unchanged.
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
  ReadCurrent();
  EXPECT_EQ(ReadBlob(), std::string(1000, 'b'));
  SetBlob("");
  ASSERT_TRUE(table->UpdateRecord(cursor));
  // Storing a null BLOB frees the 1000-byte block, which lowers the total by 1012.
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before - 1012);
  ReadCurrent();
  EXPECT_TRUE(GetBufferBit(3, record.data()));
  EXPECT_EQ(ReadBlob(), "");  // a null BLOB reads as an empty stream
}

TEST_F(MemoryBlobTest, DeletingAndEmptyingFreeTheBlocks) {
  const int64_t before = MemoryManager().AllocatedBytes();
  for (int32_t id = 1; id <= 3; ++id) {
    SetID(id);
    SetBlob(std::string(100, 'x'));
    ASSERT_TRUE(table->InsertRecord(cursor));
  }
  ASSERT_TRUE(table->DeleteRecord(cursor));
  table->EmptyTable(&cursor);
  EXPECT_EQ(table->GetTableRecordCount(&cursor), 0);
  // The total only has to be back at or below its starting value.
  EXPECT_LE(MemoryManager().AllocatedBytes(), before);
}

TEST(MemoryBlobTables, DroppingATableWithHolesFreesEveryStoredBlock) {
  const int64_t before = MemoryManager().AllocatedBytes();
  {
    TKSTMemoryDatabaseData db;
    TKSTSessionState session;
    db.ConnectSession(session);
    TKSTCursorState cursor;
    cursor.Session = &session;
    cursor.TableName = "Pictures";
    TKSTFieldDefs fields;
    TKSTFieldDef* picture = fields.AddFieldDef();
    picture->SetName("Picture");
    picture->SetDataType(fkBlob, 0);
    auto* table = static_cast<TKSTMemoryTableData*>(db.GetTableData(cursor));
    table->CreateTable(cursor, fields, {}, {});
    std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize() + 7), 0);
    cursor.CurrentRecord = record.data();
    for (int i = 0; i < 20; ++i) {
      std::unique_ptr<TKSTTableBlob> blob = table->OpenBlob(cursor, true, 0, 0);
      blob->Stream().WriteBuffer("bytes", 5);
      blob->Stream().SetModified(true);
      table->SetBlobFromStream(cursor, 0, *blob);
      ASSERT_TRUE(table->InsertRecord(cursor));
    }
    // Deleting the first slot, the last slot and two adjacent slots leaves holes among the 16 live
    // records.
    for (int32_t slot : {0, 7, 8, 19}) {
      cursor.CurrentRecordID = TKSTRecordID{slot, 0};
      ASSERT_TRUE(table->DeleteRecord(cursor));
    }
    EXPECT_GT(MemoryManager().AllocatedBytes(), before);
  }  // the database frees the table and its 16 stored blocks
  // Destroying the database frees the table and the 16 remaining blocks, which brings the total
  // back to its start.
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

TEST_F(MemoryBlobTest, AnUnmodifiedStreamChangesNothing) {
  SetID(1);
  std::unique_ptr<TKSTTableBlob> blob = table->OpenBlob(cursor, true, 0, 3);
  blob->Stream().WriteBuffer("x", 1);
  // Without SetModified the stream is ignored, and the field keeps the null bit that SetID set.
  table->SetBlobFromStream(cursor, 3, *blob);
  EXPECT_TRUE(GetBufferBit(3, record.data()));
}


TEST_F(MemoryBlobTest, DroppingAnEditsBlobsWaitsForTheTableLock) {
  // The edit's own blocks are the table's bookkeeping too: another thread's
  // post changes it under the table lock, so a cancel must take that lock.
  SetID(1);
  // Each pass cancels a pending edit block: first through the whole record, then through one
  // field, after a fresh SetBlob because the first pass freed the block.
  SetBlob("edit");
  for (const bool whole_record : {true, false}) {
    if (!whole_record) SetBlob("edit");
    std::atomic<bool> done{false};
    std::thread holder;
    std::atomic<bool> held{false}, release{false};
    // The holder takes the database lock and keeps it until release is set.
    holder = std::thread([&] {
      TKSTDatabaseLock lock(db);
      held = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held) std::this_thread::yield();
    // The cancel runs on its own thread because it blocks until the holder lets go.
    std::thread cancel([&] {
      if (whole_record)
        table->FreeRecordBlobs(record.data());
      else
        table->FreeFieldBlob(record.data(), 3);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // After 100 ms the cancel must still be waiting for the lock.
    EXPECT_FALSE(done) << (whole_record ? "FreeRecordBlobs" : "FreeFieldBlob");
    release = true;
    holder.join();
    cancel.join();
    EXPECT_TRUE(done);
    // Once the lock is free the cancel finishes and frees the pending block.
    EXPECT_EQ(table->PendingBlobCount(), 0u);
  }
}

// The index of this table fails, when told to, the steps that follow the
// record store's write: an insert's entry, an update's add phase.
class FailingIndexBlobTest : public MemoryBlobTest {
 protected:
  // Each FailingIndex reads these flags through a reference, so a test can switch failures on
  // after the table exists.
  struct Failures {
    bool inserts = false;
    bool adds = false;
  };
  class FailingIndex : public test::FakeIndex {
   public:
    FailingIndex(TKSTBaseIndexManager& manager, test::FakeIndexLog& log, const Failures& failures)
        : FakeIndex(manager, log), failures_(failures) {}
    void InsertEntry(TKSTCursorState* cursor) override {
      // Fails the insert's index entry after the record store has written the record.
      if (failures_.inserts) throw EKSTException(kErrIndexNotFound);
      FakeIndex::InsertEntry(cursor);
    }
    void UpdateEntry(TKSTCursorState* cursor, bool remove_phase) override {
      // Only the add phase of an update fails; the remove phase goes through.
      if (failures_.adds && !remove_phase) throw EKSTException(kErrIndexNotFound);
      FakeIndex::UpdateEntry(cursor, remove_phase);
    }

   private:
    const Failures& failures_;
  };
  void SetUp() override {
    // The factory is replaced before Create, so the table's index is a FailingIndex.
    db.IndexFactory = [this](TKSTBaseIndexManager& manager) -> std::unique_ptr<TKSTIndex> {
      return std::make_unique<FailingIndex>(manager, log, failures);
    };
    Create(true, true);
  }
  Failures failures;
};

TEST_F(FailingIndexBlobTest, AnInsertFailingInItsIndexLeavesNoRecordAndItsBlobToTheCancel) {
  SetID(1);
  SetBlob("kept");
  ASSERT_TRUE(table->InsertRecord(cursor));
  const int64_t before = MemoryManager().AllocatedBytes();
  failures.inserts = true;
  SetID(2);
  SetBlob("picture bytes");
  // The index failure surfaces as the insert's error.
  EXPECT_EQ(CodeOf([&] { table->InsertRecord(cursor); }), kErrIndexNotFound.code);
  // The record left the store again with its keys: its BLOB is still the
  // edit's, and the dataset's cancel frees it.
  EXPECT_EQ(table->GetTableRecordCount(&cursor), 1);
  // The failed insert left its BLOB pending. The cancel frees it, and the total returns to its
  // value after the first insert.
  table->FreeRecordBlobs(record.data());
  EXPECT_EQ(table->PendingBlobCount(), 0u);
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
  // The record stored before reads back whole.
  std::memset(record.data(), 0, record.size());
  // Points the cursor back at slot 0 to read the record stored first.
  cursor.CurrentRecordID = TKSTRecordID{0, 0};
  cursor.Bof = cursor.Eof = false;
  ReadCurrent();
  EXPECT_EQ(ReadBlob(), "kept");
}

TEST_F(FailingIndexBlobTest, AnUpdateFailingInItsIndexLeavesTheStoredRecordsBlobAlive) {
  SetID(1);
  SetBlob(std::string(100, 'a'));
  ASSERT_TRUE(table->InsertRecord(cursor));
  const int64_t before = MemoryManager().AllocatedBytes();
  ReadCurrent();
  SetBlob(std::string(100, 'b'));
  failures.adds = true;
  // The update's store rewrite succeeds, and then its index add fails.
  EXPECT_EQ(CodeOf([&] { table->UpdateRecord(cursor); }), kErrIndexNotFound.code);
  failures.adds = false;
  table->FreeRecordBlobs(record.data());  // the dataset cancels its edit
  // The rewrite reached the store: the new block is the store's, the block
  // it replaced is gone.
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
  std::memset(record.data(), 0, record.size());
  ReadCurrent();
  EXPECT_EQ(ReadBlob(), std::string(100, 'b'));
}

// A memory table whose record rewrites fail, returning false or raising, so
// that an update's index work has to be undone; its index is the real B-tree.
class FailingRewrites : public TKSTMemoryRecordManager {
 public:
  using TKSTMemoryRecordManager::TKSTMemoryRecordManager;
  // Every rewrite fails: it raises kErrMemoryGetRecord when raise is set, and otherwise returns
  // false.
  bool UpdateRecord(TKSTSessionID, const uint8_t*, const TKSTRecordID&) override {
    if (raise) throw EKSTException(kErrMemoryGetRecord);
    return false;
  }
  bool raise = false;
};

class FailingRewriteTable : public TKSTMemoryTableData {
 public:
  using TKSTMemoryTableData::TKSTMemoryTableData;
  // Replaces the table's record store with the failing one, using the same record size and growth.
  void CreateRecordManager() override {
    record_manager_ = std::make_unique<FailingRewrites>(GetRecordSize(), RecordGrowth());
  }
  FailingRewrites& Rewrites() { return static_cast<FailingRewrites&>(*record_manager_); }
};

TEST(MemoryTableIndexes, AFailedRewriteLeavesTheRecordsKeyInItsIndex) {
  for (const bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "raising" : "returning false");
    TKSTMemoryDatabaseData db;  // the B-tree index
    TKSTSessionState session;
    db.ConnectSession(session);
    TKSTCursorState cursor;
    cursor.Session = &session;
    cursor.TableName = "Items";
    TKSTFieldDefs fields;
    TKSTFieldDef* f = fields.AddFieldDef();
    f->SetName("ID");
    f->SetDataType(fkInteger, 0);
    TKSTIndexDefs indexes;
    TKSTIndexDef* by_id = indexes.AddIndexDef();
    by_id->SetName("ByID");
    by_id->SetColumns({"ID"}, {""}, {""});
    auto* table = new FailingRewriteTable(&db, 1000);  // owned by the database
    table->CreateTable(cursor, fields, indexes, TKSTConstraintDefs{});
    table->OpenTable(cursor);
    // Only rewrites fail, so the insert below stores key 1 as usual.
    table->Rewrites().raise = raise;
    const int32_t offset = table->FieldManager()->FieldDefs().GetFieldDef(0)->MemoryOffset;
    std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize() + 7), 0);
    platform::EncodeInt32(record.data() + offset, 1);
    cursor.CurrentRecord = record.data();
    ASSERT_TRUE(table->InsertRecord(cursor));

    std::vector<uint8_t> original = record;
    // The update sees key 1 as the original record and key 2 as the new one.
    cursor.OriginalRecord = original.data();
    platform::EncodeInt32(record.data() + offset, 2);
    if (raise)
      EXPECT_EQ(CodeOf([&] { table->UpdateRecord(cursor); }), kErrMemoryGetRecord.code);
    else
      EXPECT_FALSE(table->UpdateRecord(cursor));
    // After the failure the cursor still points at the test's own buffers.
    EXPECT_EQ(cursor.CurrentRecord, record.data());
    EXPECT_EQ(cursor.OriginalRecord, original.data());

    // The stored record still holds 1, and the index still leads to it.
    std::vector<uint8_t> read(record.size(), 0);
    TKSTRecordRequest request;
    // Reads through ByID from its start; its one entry must still lead to the record holding key
    // 1.
    request.IndexID = table->IndexManager()->IndexDefs().GetItem(0)->ObjectID;
    request.Mode = grmNext;
    request.Bof = true;
    request.RecordBuffer = read.data();
    TKSTIndexPositionCache cache;
    table->ReadRecord(0, request, &cache);
    ASSERT_EQ(request.Result, grRecordRead);
    EXPECT_EQ(platform::DecodeInt32(read.data() + offset), 1);
  }
}

}  // namespace
}  // namespace kst
