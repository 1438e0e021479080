// TEMP tables: records, BLOBs and index pages across the memory/file
// boundary (a low memory budget moves it close), memory-only tables, the
// append-only record store's reads, failed appends, and temporary files that
// never outlive the table or a killed process.
#include "engine/storage/memory/TemporaryDatabaseData.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/BufferBits.h"
#include "engine/core/DataTypes.h"
#include "engine/storage/memory/MemoryErrors.h"
#include "engine/storage/table/BTreeRecordIndex.h"
#include "platform/sys/ByteOrder.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/TempDir.h"

namespace kst {
namespace {

using test::CodeOf;

// The private temporary folder (TMPDIR) of a test; the memory budget goes
// back to the measured one afterwards.
class TemporaryFolder : public test::PrivateTempDir {
 public:
  // The budget is reset when the fixture is destroyed. `folder` is declared before `db`, so this
  // runs after the database and its tables are gone.
  ~TemporaryFolder() { SetTemporaryMemoryBudget(-1); }
};

// A TEMP table (ID INTEGER, Name STRING(40), Picture BLOB) with an index on
// Name, and one cursor on it.
class TemporaryTableTest : public ::testing::Test {
 protected:
  TemporaryTableTest() {
    db.ConnectSession(session);
    cursor.Session = &session;
    cursor.TableName = "TEMPORARY_TABLE_1";
  }

  // The budget is set before the table exists. The first test checks that a 3 * 4096-byte budget
  // gives the record manager a `MemoryLimit` above 0 and below 750.
  void Create(int64_t budget_bytes, bool memory_only = false, bool with_index = true) {
    SetTemporaryMemoryBudget(budget_bytes);
    TKSTFieldDefs fields;
    Add(fields, "ID", fkInteger);
    Add(fields, "Name", fkString, 40);
    Add(fields, "Picture", fkBlob);
    TKSTIndexDefs indexes;
    if (with_index) {
      TKSTIndexDef* i = indexes.AddIndexDef();
      i->SetName("ByName");
      i->SetColumns({"Name"}, {""}, {""});
    }
    // `memory_only` reaches the table only through the cursor, so it must be set before
    // `GetTableData` and `CreateTable`.
    cursor.DisableTempFiles = memory_only;
    // The cast gives access to `TemporaryRecords()` and `TemporaryPages()`, which the tests
    // inspect.
    table = static_cast<TKSTTemporaryTableData*>(db.GetTableData(cursor));
    table->CreateTable(cursor, fields, indexes, TKSTConstraintDefs{});
    table->OpenTable(cursor);
    record.assign(static_cast<size_t>(table->GetRecordSize() + 7), 0);
    cursor.CurrentRecord = record.data();
  }
  static void Add(TKSTFieldDefs& defs, const std::string& name, uint8_t kind, int32_t size = 0) {
    TKSTFieldDef* f = defs.AddFieldDef();
    f->SetName(name);
    f->SetDataType(kind, size);
  }
  const TKSTFieldDef& Field(int i) { return *table->FieldManager()->FieldDefs().GetFieldDef(i); }
  // For example, id 1 gives "name-7919" and id 13 gives "name-2944" (102947 % 100003), so index
  // order differs from append order. The largest product, 2999 * 7919 = 23749081, fits in
  // `int32_t`. The strict comparison in the first test needs these names to be distinct for ids
  // below 3000.
  static std::string NameOf(int32_t id) { return "name-" + std::to_string((id * 7919) % 100003); }
  // The BLOB is `id % 300` copies of one letter followed by the decimal id. Id 0 gives "0", id 27
  // gives 27 'b's then "27", so no BLOB is ever empty.
  static std::string BlobOf(int32_t id) { return std::string(static_cast<size_t>(id % 300), static_cast<char>('a' + id % 26)) + std::to_string(id); }

  void Append(int32_t id, bool with_blob = true) {
    std::memset(record.data(), 0, record.size());
    platform::EncodeInt32(record.data() + Field(0).MemoryOffset, id);
    const std::string name = NameOf(id);
    std::memcpy(record.data() + Field(1).MemoryOffset, name.data(), name.size());
    SetBufferBit(true, 2, record.data());
    if (with_blob) {
      std::unique_ptr<TKSTTableBlob> blob = table->OpenBlob(cursor, true, 0, 2);
      const std::string bytes = BlobOf(id);
      blob->Stream().WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      blob->Stream().SetModified(true);
      table->SetBlobFromStream(cursor, 2, *blob);
    }
    // `ASSERT_TRUE` in a `void` helper returns only from `Append`; the calling test goes on
    // running.
    ASSERT_TRUE(table->InsertRecord(cursor));
  }
  int32_t ID() { return platform::DecodeInt32(record.data() + Field(0).MemoryOffset); }
  std::string ReadBlob() {
    std::unique_ptr<TKSTTableBlob> blob = table->OpenBlob(cursor, false, 1, 2);
    std::string bytes(static_cast<size_t>(blob->Stream().GetSize()), '\0');
    blob->Stream().SetPosition(0);
    // `ReadBuffer` is skipped for a zero-size stream, so nothing is read into an empty string.
    if (!bytes.empty()) blob->Stream().ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
  }
  // Every record read in storage order (forward from BOF or backward from
  // EOF), its BLOB checked; the IDs.
  std::vector<int32_t> ReadAll(bool forward) {
    std::vector<int32_t> ids;
    // With `Bof` set, `grmNext` starts at the first record; with `Eof` set, `grmPrior` starts at
    // the last.
    cursor.Bof = forward;
    cursor.Eof = !forward;
    while (table->GetRecord(cursor, forward ? grmNext : grmPrior) == grRecordRead) {
      ids.push_back(ID());
      // The BLOB is compared only when field 2's null bit is clear.
      if (!GetBufferBit(2, record.data()) && ReadBlob() != BlobOf(ID())) ADD_FAILURE() << "BLOB of record " << ID();
    }
    return ids;
  }

  TemporaryFolder folder;
  TKSTTemporaryDatabaseData db;
  TKSTSessionState session;
  TKSTCursorState cursor;
  TKSTTemporaryTableData* table = nullptr;
  std::vector<uint8_t> record;
};

TEST_F(TemporaryTableTest, RecordsBlobsAndIndexPagesReadBackAcrossTheMemoryFileBoundary) {
  constexpr int32_t kCount = 3000;
  Create(3 * 4096);  // three index pages, a few dozen records in memory
  TKSTTemporaryRecordManager& records = *table->TemporaryRecords();
  ASSERT_GT(records.MemoryLimit(), 0);
  // Below 750 records in memory, most of the 3000 must go to the file.
  ASSERT_LT(records.MemoryLimit(), kCount / 4);
  // Ids 1, 4, 7 and so on get no BLOB: every third record.
  for (int32_t id = 0; id < kCount; ++id) Append(id, id % 3 != 1);
  EXPECT_TRUE(records.Spilled());
  // Once spilled, the in-memory part stays at exactly its limit and later records go to the file.
  EXPECT_EQ(records.MemoryRecords(), records.MemoryLimit());
  EXPECT_TRUE(table->TemporaryPages()->HasFile());
  EXPECT_EQ(table->GetTableRecordCount(&cursor), kCount);
  // The page and record files exist, yet the folder is empty.
  EXPECT_TRUE(folder.Entries().empty());  // the files were unlinked at once

  // Storage order both ways, every BLOB (a third are null) read back.
  std::vector<int32_t> forward, backward;
  cursor.Bof = true;
  while (table->GetRecord(cursor, grmNext) == grRecordRead) {
    forward.push_back(ID());
    if (ID() % 3 == 1)
      EXPECT_TRUE(GetBufferBit(2, record.data())) << ID();
    else
      EXPECT_EQ(ReadBlob(), BlobOf(ID())) << ID();
  }
  // The forward loop ended at the end; `Eof` restarts the walk from the last record.
  cursor.Eof = true;
  while (table->GetRecord(cursor, grmPrior) == grRecordRead) backward.push_back(ID());
  ASSERT_EQ(forward.size(), static_cast<size_t>(kCount));
  for (int32_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(forward[static_cast<size_t>(i)], i);
    EXPECT_EQ(backward[static_cast<size_t>(i)], kCount - 1 - i);
  }

  // Index order over pages in memory and in the file.
  const int32_t index_id = table->IndexManager()->IndexDefs().GetItem(0)->ObjectID;
  // A non-negative `IndexID` makes `GetRecord` walk in `ByName` order. `Bof` and `Eof` are reset
  // so the walk starts at the first key.
  cursor.IndexID = index_id;
  cursor.Bof = true;
  cursor.Eof = false;
  std::string previous;
  int32_t n = 0;
  while (table->GetRecord(cursor, grmNext) == grRecordRead) {
    const std::string name(reinterpret_cast<const char*>(record.data() + Field(1).MemoryOffset));
    // The first name is compared with the empty string, and every later one must be strictly
    // greater.
    EXPECT_LT(previous, name);
    previous = name;
    ++n;
  }
  EXPECT_EQ(n, kCount);
  // -1 returns the cursor to storage order for the next step.
  cursor.IndexID = -1;

  // Record numbers are the append order.
  cursor.Bof = cursor.Eof = false;
  // Physical record numbers start at 1 and ids start at 0, so record number 2500 holds ID 2499.
  table->SetPhysicalRecNo(cursor, 2500);
  ASSERT_EQ(table->GetRecord(cursor, grmCurrent), grRecordRead);
  EXPECT_EQ(ID(), 2499);
  EXPECT_EQ(table->GetPhysicalRecNo(cursor), 2500);
}

TEST_F(TemporaryTableTest, AMemoryOnlyTableNeverUsesAFile) {
  // Even with a budget of 0, `DisableTempFiles` keeps all 1500 records and their BLOBs in memory.
  Create(0, /*memory_only=*/true);
  for (int32_t id = 0; id < 1500; ++id) Append(id);
  EXPECT_FALSE(table->TemporaryRecords()->Spilled());
  EXPECT_FALSE(table->TemporaryPages()->HasFile());
  EXPECT_EQ(ReadAll(true).size(), 1500u);
}

TEST_F(TemporaryTableTest, ReadsAtTheEndsOfTheStore) {
  Create(1 << 20, false, false);
  cursor.Bof = true;
  // On an empty store, reading forward from `BOF` gives `grEof` at once.
  EXPECT_EQ(table->GetRecord(cursor, grmNext), grEof);  // empty
  for (int32_t id = 0; id < 3; ++id) Append(id, false);
  TKSTBaseRecordManager& records = *table->RecordManager();
  struct Case {
    bool bof, eof;
    uint8_t mode;
    int64_t index;
    uint8_t result;
    int32_t id;
  };
  // The index field is a 0-based record number. `Bof` or `Eof` take precedence over it, so the
  // first four cases pass 0. With three records, `Next` from index 2 and `Prior` from index 0 run
  // off the ends. Index 3 is past the last record, so `grmCurrent` gives `grNotFound`. `Prior`
  // from index 2 reads ID 1.
  const Case cases[] = {
      {true, false, grmNext, 0, grRecordRead, 0},  {true, false, grmPrior, 0, grBof, -1},
      {false, true, grmPrior, 0, grRecordRead, 2}, {false, true, grmNext, 0, grEof, -1},
      {false, false, grmNext, 2, grEof, -1},       {false, false, grmPrior, 0, grBof, -1},
      {false, false, grmCurrent, 3, grNotFound, -1}, {false, false, grmPrior, 2, grRecordRead, 1},
  };
  for (const Case& c : cases) {
    TKSTRecordRequest request;
    request.Bof = c.bof;
    request.Eof = c.eof;
    request.Mode = c.mode;
    request.RecordID = TemporaryRecordID(c.index);
    request.RecordBuffer = record.data();
    records.GetRecord(0, request);
    EXPECT_EQ(request.Result, c.result) << int{c.mode} << " " << c.index;
    // An id of -1 marks a case whose buffer contents are not checked.
    if (c.id >= 0) {
      EXPECT_EQ(ID(), c.id);
    }
  }
  // The store only appends, so updates and deletes fail.
  EXPECT_FALSE(table->UpdateRecord(cursor));
  EXPECT_FALSE(table->DeleteRecord(cursor));
  // Record ids carry 48 bits of record number.
  EXPECT_EQ(TemporaryRecordIndex(TemporaryRecordID(int64_t{5} << 32 | 7)), int64_t{5} << 32 | 7);
  // These constructor arguments are rejected with engine error code 10124.
  EXPECT_EQ(CodeOf([] { TKSTTemporaryRecordManager(0, false, 1000, 10); }), 10124);
}

TEST_F(TemporaryTableTest, AFailedSpillIsAFailedAppendAndLeavesTheTableAsItWas) {
  Create(0, false, false);  // every record spills at once
  // With `TMPDIR` naming a folder that does not exist, the first append fails, because at budget 0
  // it has to spill.
  setenv("TMPDIR", (folder.path() + "/missing").c_str(), 1);
  std::memset(record.data(), 0, record.size());
  SetBufferBit(true, 2, record.data());
  EXPECT_FALSE(table->InsertRecord(cursor));
  EXPECT_EQ(table->GetTableRecordCount(&cursor), 0);
  // With `TMPDIR` restored, later appends spill normally, and the failed one has left no record
  // behind.
  setenv("TMPDIR", folder.path().c_str(), 1);
  Append(1, false);
  Append(2, false);
  EXPECT_EQ(ReadAll(true), (std::vector<int32_t>{1, 2}));
}

TEST_F(TemporaryTableTest, AnEmptiedTableStoresBlobsAgain) {
  Create(1 << 20);
  Append(1);
  // After `EmptyTable` the count is 0, and new records and BLOBs go into the same table.
  table->EmptyTable(&cursor);
  EXPECT_EQ(table->GetTableRecordCount(&cursor), 0);
  Append(2);
  Append(3);
  EXPECT_EQ(ReadAll(true), (std::vector<int32_t>{2, 3}));
  // A BLOB moved between tables in its stored form.
  KSTBlock data;
  // `record` still holds ID 3, the last record `ReadAll` read. `BlobOf(3)` is "ddd3", so the
  // expected uncompressed size is 4.
  const TKSTBlobInfo info = table->ReadBlobData(2, record.data(), data);
  EXPECT_EQ(info.UncompressedSize, static_cast<int64_t>(BlobOf(3).size()));
  std::vector<uint8_t> copy(record.size(), 0);
  // The stored form is written into a fresh zeroed buffer. That buffer then replaces `record`, so
  // `ReadBlob` reads through the new reference.
  table->WriteBlobData(2, data.data(), info, copy.data());
  std::memcpy(record.data(), copy.data(), copy.size());
  EXPECT_EQ(ReadBlob(), BlobOf(3));
}

TEST_F(TemporaryTableTest, NoFileOutlivesTheTableOrAKilledProcess) {
  // A budget of 0 makes every record spill.
  Create(0);
  for (int32_t id = 0; id < 200; ++id) Append(id);
  EXPECT_TRUE(table->TemporaryRecords()->Spilled());
  EXPECT_TRUE(folder.Entries().empty());
  table->CloseTable(cursor);
  // `DeleteTable` also removes the table from the database's list.
  table->DeleteTable(&cursor, false);
  EXPECT_TRUE(db.Tables().empty());
  EXPECT_TRUE(folder.Entries().empty());

  // A child process that spills and is killed while its files are open.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TKSTTemporaryDatabaseData child_db;
    TKSTSessionState child_session;
    child_db.ConnectSession(child_session);
    TKSTCursorState child_cursor;
    child_cursor.Session = &child_session;
    child_cursor.TableName = "T";
    TKSTFieldDefs fields;
    Add(fields, "ID", fkInteger);
    auto* t = child_db.GetTableData(child_cursor);
    t->CreateTable(child_cursor, fields, TKSTIndexDefs{}, TKSTConstraintDefs{});
    // The child inherits the process state set by `Create(0)`, including the private folder, so
    // its inserts spill there.
    std::vector<uint8_t> r(static_cast<size_t>(t->GetRecordSize() + 7), 0);
    child_cursor.CurrentRecord = r.data();
    for (int i = 0; i < 1000; ++i) t->InsertRecord(child_cursor);
    raise(SIGKILL);
    // `_exit` keeps the child from running the parent's test code if `raise` returns.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // `WIFSIGNALED` confirms the child was killed and did not exit normally.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(folder.Entries().empty());
}

}  // namespace
}  // namespace kst
