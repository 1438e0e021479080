// The disk database object: creating a file, connecting sessions in each
// access mode, disconnecting, and commit and rollback around the table
// locks. Two database objects on one file stand for two processes.
#include "engine/storage/disk/DiskDatabaseData.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/disk/DiskErrors.h"
#include "engine/storage/disk/TableFiles.h"
#include "engine/storage/format/DatabaseFormat.h"
#include "engine/storage/format/PageFormat.h"
#include "platform/sys/ByteOrder.h"
#include "platform/sys/Clock.h"
#include "platform/sys/FaultyFileSystem.h"
#include "tests/engine/storage/disk/DiskFixture.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/NotWritableFileSystem.h"

namespace kst {
namespace {

using platform::DecodeInt32;
using test::CodeOf;
using test::MessageOf;

using test::kPage0;
using test::kPageSize;
using test::PageAt;

using test::DiskDatabase;
using test::Session;

class DiskDatabaseTest : public ::testing::Test {
 protected:
  // Each test starts from a freshly created database file: a throwaway object creates it, and
  // every test then opens its own objects on the same path.
  DiskDatabaseTest() {
    DiskDatabase maker(path_.str());
    maker.CreateDatabase();
  }
  const std::string& path() const { return path_.str(); }

  // A page of `session`'s own, filled, not committed.
  static int32_t AddPage(TKSTDiskDatabaseData& db, TKSTSessionID session, uint8_t fill) {
    TKSTPageRef page(db.DiskPages()->AddPage(session, kPageTypeTableRecord));
    std::memset(page->Data(), fill, page->DataSize());
    return page->PageNo();
  }

  // A table's lock file, committed; its start page is the table's key.
  static int32_t AddTable(TKSTDiskDatabaseData& db) {
    // The table files are created under the database's own session and applied at once, so every
    // connected object can open the lock file without a commit of its own.
    TKSTTableFiles files(*db.DiskPages());
    const auto starts = files.CreateTableFiles(db.MaxConnections);
    db.DiskPages()->ApplyChanges(kDatabaseSessionID);
    return starts.lock_file;
  }

  test::TempDatabasePath path_;
};

// Rebuilds the file a new database should have, using the format encoders and hand-set page bytes,
// then compares the two byte by byte.
TEST_F(DiskDatabaseTest, NewDatabaseFileByteForByte) {
  const std::vector<uint8_t> actual = test::ReadWholeFile(path());
  // 380 bytes of file headers plus six pages of 4096 bytes: 380 + 6 * 4096 = 24956, matching the
  // page offset used in SingleUserSessionsKeepTheirPagesApart.
  ASSERT_EQ(actual.size(), 24956u);

  std::vector<uint8_t> expected(24956, 0);
  MainHeader main;
  main.PageSize = 4096;
  main.PagesPerExtent = 8;
  main.TotalPageCount = 6;
  main.HighestUsedPage = 4;
  main.ChangeCounter = 1;  // the creating commit
  main.EncodeTo(expected.data());
  // The encryption header and the lock area keep their default encodings, at byte 76 and byte 356
  // of the header block.
  EncryptionHeader{}.EncodeTo(expected.data() + 76);
  LockArea{}.EncodeTo(expected.data() + 356);
  const uint16_t types[5] = {kPageTypePFS, kPageTypeEAM, kPageTypeFileSystemDirectory, kPageTypeActiveSessionList,
                             kPageTypeTableList};
  for (int32_t p = 0; p < 5; ++p) {
    PageHeader h;
    h.PageType = types[p];
    // The stored version is copied into the expected header so that the byte comparison passes;
    // the range check after the comparison limits how far it may vary.
    h.PageVersion = DecodeInt32(actual.data() + PageAt(p) + 4);  // random start, checked below
    h.EncodeTo(expected.data() + PageAt(p));
  }
  // Each page's data begins 40 bytes past the page's start, after its header; adding n * kPageSize
  // to `data` reaches page n's data.
  uint8_t* data = expected.data() + kPage0 + 40;
  data[0] = 0x1F;                  // PFS: pages 0 to 4 used, page 5 free
  data[kPageSize] = 0x01;          // EAM: extent 0 has a free page
  uint8_t* dir = data + 2 * kPageSize;
  const uint8_t dir_bytes[] = {10, 10, 0, 0, 0, 10, 0, 0, 0, 0, 2, 3, 0, 0, 0, 1, 4, 0, 0, 0};
  std::memcpy(dir, dir_bytes, sizeof dir_bytes);
  uint8_t* sessions = data + 3 * kPageSize;
  const uint8_t session_bytes[] = {10, 0xF4, 0x01, 0, 0};  // 500 slots
  std::memcpy(sessions, session_bytes, sizeof session_bytes);
  data[4 * kPageSize] = 10;  // the empty table list

  // ASSERT rather than EXPECT stops at the first differing byte, so one shifted field reports a
  // single index instead of thousands of failures.
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(actual[i], expected[i]) << "first difference at byte " << i;
  // Map pages start at version 0 and count their writes; the system pages
  // start from a random stamp and were written once.
  for (int32_t p = 0; p < 5; ++p) {
    const int32_t version = DecodeInt32(actual.data() + PageAt(p) + 4);
    EXPECT_GE(version, 1);
    EXPECT_LE(version, p < 2 ? 100 : kInitialPageVersionLimit);
  }
}

// The file opens with the first session's connection, and it closes again once the last session
// disconnects.
TEST_F(DiskDatabaseTest, NewDatabaseOpensWithNoTables) {
  DiskDatabase db(path());
  Session s(true);
  db.ConnectSession(s);
  std::vector<std::string> names;
  db.GetTableNames(names);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(db.MaxConnections, 500);
  // Object IDs are handed out starting from 1 in a new file.
  EXPECT_EQ(db.GetNextObjectID(), 1);
  db.DisconnectSession(s);
  EXPECT_FALSE(db.IsOpen());
}

// Multi-user sessions on one object take slots in connection order, and each held slot shows as a
// byte lock on the file.
TEST_F(DiskDatabaseTest, MultiUserSessionsGetTheirSlots) {
  DiskDatabase db(path());
  Session first(true), second(true);
  db.ConnectSession(first);
  db.ConnectSession(second);
  EXPECT_EQ(first.SessionID, 0);
  EXPECT_EQ(second.SessionID, 1);
  TKSTDiskPageManager probe;
  // A separate page manager on the same file acts as an outside observer that sees the byte locks
  // held by `db`.
  test::OpenTestDatabase(probe, path(), {}, true);
  EXPECT_TRUE(probe.File().IsByteLocked(12718));
  EXPECT_TRUE(probe.File().IsByteLocked(12719));
  // Giving back one slot releases its byte lock but leaves the file open, because the second
  // session still holds it.
  db.DisconnectSession(first);
  EXPECT_FALSE(probe.File().IsByteLocked(12718));
  EXPECT_TRUE(db.IsOpen());
  db.DisconnectSession(second);
  EXPECT_FALSE(db.IsOpen());
}

// One database object runs in a single access mode, fixed by its first session and freed only when
// every session has left.
TEST_F(DiskDatabaseTest, MixedAccessModesInOneProcessAreRefused) {
  DiskDatabase db(path());
  Session multi(true), single(false);
  db.ConnectSession(multi);
  EXPECT_EQ(MessageOf([&] { db.ConnectSession(single); }, 20235),
            "Cannot open database in multi-user and signle-user mode at the same time - Native error: 20235");
  // The refused connection leaves no trace; only the multi-user session is listed.
  EXPECT_EQ(db.Sessions().size(), 1u);
  db.DisconnectSession(multi);
  db.ConnectSession(single);
  EXPECT_FALSE(db.MultiUser);
  db.DisconnectSession(single);
}

// Two objects on one file stand for two processes, each picking its mode from whatever the other
// already holds.
TEST_F(DiskDatabaseTest, SingleUserBesideAnotherProcessIsReadOnly) {
  DiskDatabase here(path()), there(path());
  Session multi(true), single(false);
  there.ConnectSession(multi);
  here.ConnectSession(single);
  EXPECT_TRUE(here.ReadOnly);
  // With another process connected, a single-user session opens read-only and does not take every
  // slot.
  EXPECT_FALSE(here.AllSlotsHeld());
  here.DisconnectSession(single);
  there.DisconnectSession(multi);

  // The other way round: a process holding the file single-user keeps
  // multi-user connections out.
  Session single2(false), multi2(true);
  here.ConnectSession(single2);
  EXPECT_FALSE(here.ReadOnly);
  // A single-user process alone on the file holds all the slots, so a multi-user connection from
  // elsewhere finds no free slot.
  EXPECT_TRUE(here.AllSlotsHeld());
  EXPECT_EQ(CodeOf([&] { there.ConnectSession(multi2); }), 20094);
  // The failed connection leaves the other object closed rather than half open.
  EXPECT_FALSE(there.IsOpen());
  here.DisconnectSession(single2);
  there.ConnectSession(multi2);
  EXPECT_EQ(multi2.SessionID, 0);
  there.DisconnectSession(multi2);
}

// With the file's read-only attribute set, a session that asks for multi-user is switched to
// single-user and the database opens read-only.
TEST_F(DiskDatabaseTest, ReadOnlyFileTurnsMultiUserOff) {
  ASSERT_EQ(::chmod(path().c_str(), 0444), 0);
  DiskDatabase db(path());
  Session s(true);
  db.ConnectSession(s);
  EXPECT_FALSE(s.MultiUser);
  EXPECT_FALSE(db.MultiUser);
  EXPECT_TRUE(db.ReadOnly);
  db.DisconnectSession(s);
  ::chmod(path().c_str(), 0644);
}

// A file this process may read but not write (another user's, a read-only
// mount) without the read-only attribute: the database opens read-only and
// stays multi-user, so its sessions take slots and locks like any other.
TEST_F(DiskDatabaseTest, AFileThatCannotBeWrittenOpensReadOnlyWithASlotPerSession) {
  platform::FakeClock clock;
  DiskDatabase writer_db(path());
  Session writer(true);
  writer_db.ConnectSession(writer);
  // The table is created before the not-writable file system is installed, so that the writer can
  // still write it.
  const int32_t table = AddTable(writer_db);

  // Only objects opened inside this scope see the file as unwritable; `writer_db` was opened
  // earlier and keeps writing.
  test::NotWritableFileSystem not_writable(path());
  platform::TScopedFileSystem scope(not_writable);
  DiskDatabase db(path());
  Session a(true), b(true);
  db.ConnectSession(a);
  db.ConnectSession(b);
  EXPECT_TRUE(db.ReadOnly);
  EXPECT_TRUE(db.MultiUser);
  EXPECT_TRUE(a.MultiUser);
  // Slot 0 is the writer's.
  EXPECT_EQ(a.SessionID, 1);
  EXPECT_EQ(b.SessionID, 2);

  // A reader's table lock holds off the writer's commit.
  TKSTTableLocksFile file(*writer_db.DiskPages()), reader_file(*db.DiskPages());
  file.OpenLocksFile(table);
  reader_file.OpenLocksFile(table);
  // The writer takes write intent and the reader a read lock on the same table, so the writer's
  // commit cannot turn its intent into write locks.
  ASSERT_TRUE(writer_db.LockManager()->LockTable(writer.SessionID, kLockWriteIntent, true, false, 100, 1, file));
  ASSERT_TRUE(db.LockManager()->LockTable(a.SessionID, kLockRead, false, false, 100, 1, reader_file));
  AddPage(writer_db, writer.SessionID, 3);
  EXPECT_EQ(CodeOf([&] { writer_db.Commit(writer.SessionID, false); }), 20233);
  db.LockManager()->ReleaseSessionLocks(a.SessionID);
  // With the reader's lock released, the same pending page commits.
  writer_db.Commit(writer.SessionID, false);

  // A slot given back is taken again by the next session.
  db.DisconnectSession(a);
  Session c(true);
  db.ConnectSession(c);
  EXPECT_EQ(c.SessionID, 1);
  db.DisconnectSession(b);
  db.DisconnectSession(c);
  writer_db.DisconnectSession(writer);
}

// A session that leaves with a lock, an uncommitted page and an open transaction must leave
// nothing behind for whoever takes its slot next.
TEST_F(DiskDatabaseTest, DisconnectLeavesNothingForTheNextSessionOfTheSlot) {
  DiskDatabase db(path()), other(path());
  Session leaving(true), staying(true), other_session(true);
  db.ConnectSession(leaving);
  db.ConnectSession(staying);
  other.ConnectSession(other_session);
  const int32_t table = AddTable(db);
  TKSTTableLocksFile file(*db.DiskPages());
  file.OpenLocksFile(table);
  ASSERT_TRUE(db.LockManager()->LockTable(leaving.SessionID, kLockWriteIntent, true, false, 100, 1, file));
  const int32_t page_no = AddPage(db, leaving.SessionID, 0x5A);
  // The session is marked as mid-transaction, so the disconnect happens with its work still
  // pending.
  leaving.InTransaction = true;
  db.DisconnectSession(leaving);

  Session next(true);
  db.ConnectSession(next);
  EXPECT_EQ(next.SessionID, 0);
  EXPECT_FALSE(db.DiskPages()->HasPendingChanges(next.SessionID));
  EXPECT_TRUE(db.LockManager()->Locks(next.SessionID).Empty());
  // The leaver's uncommitted page is back in the free space map, not kept as used.
  EXPECT_FALSE(db.DiskPages()->FreeSpaceManager()->IsPageUsed(page_no));
  // Nothing of the leaver's holds the table any more.
  TKSTTableLocksFile other_file(*other.DiskPages());
  other_file.OpenLocksFile(table);
  // An exclusive lock from another process succeeds only if every lock of the leaver's is gone.
  EXPECT_TRUE(other.LockManager()->LockTable(other_session.SessionID, kLockExclusive, false, false, 100, 1, other_file));
  other.LockManager()->ReleaseSessionLocks(other_session.SessionID);
  db.DisconnectSession(next);
  db.DisconnectSession(staying);
  other.DisconnectSession(other_session);
}

// Two single-user sessions share one object, yet each keeps its own pending pages, which it
// commits or rolls back apart from the other.
TEST_F(DiskDatabaseTest, SingleUserSessionsKeepTheirPagesApart) {
  DiskDatabase db(path());
  Session first(false), second(false);
  db.ConnectSession(first);
  db.ConnectSession(second);
  EXPECT_EQ(first.SessionID, 0);
  EXPECT_NE(second.SessionID, first.SessionID);
  const int32_t open_work = AddPage(db, first.SessionID, 0x11);
  const int32_t autocommit = AddPage(db, second.SessionID, 0x22);
  db.Commit(second.SessionID, false);
  // The second session's commit wrote its page only.
  EXPECT_TRUE(db.DiskPages()->HasPendingChanges(first.SessionID));
  const auto bytes = test::ReadWholeFile(path());
  // File offset of a page's first data byte: 380 header bytes + page number * 4096 + 40
  // page-header bytes; for page 5 this is 380 + 20480 + 40 = 20900.
  EXPECT_EQ(bytes[380 + size_t(autocommit) * 4096 + 40], 0x22);
  EXPECT_EQ(bytes[380 + size_t(open_work) * 4096 + 40], 0);
  // Rolling back the first session frees its page, while the second session's committed page stays
  // used.
  db.Rollback(first.SessionID);
  EXPECT_FALSE(db.DiskPages()->FreeSpaceManager()->IsPageUsed(open_work));
  EXPECT_TRUE(db.DiskPages()->FreeSpaceManager()->IsPageUsed(autocommit));
  db.DisconnectSession(second);
  db.DisconnectSession(first);
}

// Each pass adds a page so that the commit has something to write.
TEST_F(DiskDatabaseTest, CommitFlushesOnlyWhenAsked) {
  DiskDatabase db(path());
  Session s(false);
  db.ConnectSession(s);
  for (bool flush : {true, false}) {
    AddPage(db, s.SessionID, 1);
    // The counting file system is installed only around the commit, so it counts only the commit's
    // syncs: one with flush, none without.
    platform::TFaultyFileSystem counting;
    {
      platform::TScopedFileSystem install(counting);
      db.Commit(s.SessionID, flush);
    }
    EXPECT_EQ(counting.Calls(platform::TFileCall::kSync), flush ? 1 : 0);
  }
  db.DisconnectSession(s);
}

TEST_F(DiskDatabaseTest, CommitWhoseWriteLocksFailWritesNothing) {
  platform::FakeClock clock;
  DiskDatabase db(path()), other(path());
  Session writer(true), reader(true);
  db.ConnectSession(writer);
  other.ConnectSession(reader);
  const int32_t table = AddTable(db);
  TKSTTableLocksFile file(*db.DiskPages()), other_file(*other.DiskPages());
  file.OpenLocksFile(table);
  other_file.OpenLocksFile(table);
  ASSERT_TRUE(db.LockManager()->LockTable(writer.SessionID, kLockWriteIntent, true, false, 100, 1, file));
  ASSERT_TRUE(other.LockManager()->LockTable(reader.SessionID, kLockRead, false, false, 100, 1, other_file));
  AddPage(db, writer.SessionID, 3);
  // The stored change counter serves as the proof of writing; a failed commit must leave it
  // unchanged.
  const int32_t counter = test::StoredMainHeader(path()).ChangeCounter;
  EXPECT_EQ(MessageOf([&] { db.Commit(writer.SessionID, false); }, 20233),
            "Cannot commit changes. Locks of modified tables failed - Native error: 20233");
  EXPECT_EQ(test::StoredMainHeader(path()).ChangeCounter, counter);
  // Once the reader is gone the commit goes through and gives the
  // transaction's locks back.
  other.LockManager()->ReleaseSessionLocks(reader.SessionID);
  db.Commit(writer.SessionID, false);
  // The retried commit raises the counter by exactly one.
  EXPECT_EQ(test::StoredMainHeader(path()).ChangeCounter, counter + 1);
  EXPECT_TRUE(db.LockManager()->Locks(writer.SessionID).Empty());
  db.DisconnectSession(writer);
  other.DisconnectSession(reader);
}

// Table-entry calls on an unconnected object fail, each with its own error code, before any file
// access.
TEST_F(DiskDatabaseTest, TableEntriesAndTheTablesLock) {
  DiskDatabase db(path());
  EXPECT_EQ(CodeOf([&] { db.FindTableEntry("Pictures"); }), 20129);
  EXPECT_EQ(CodeOf([&] { db.DeleteTableEntry("Pictures"); }), 20130);
  EXPECT_EQ(CodeOf([&] { db.RenameTableEntry("Pictures", "Kepek"); }), 20131);
  EXPECT_EQ(CodeOf([&] { db.AddTableEntry(1, "Pictures", 10, 11, 12); }), 20212);
  EXPECT_EQ(CodeOf([&] { db.GetNextObjectID(); }), 20239);
  Session s(true);
  db.ConnectSession(s);
  db.LockTables();
  // Entries are added while the tables lock is held; the last of the three numbers is read back as
  // metadata_start.
  db.AddTableEntry(db.GetNextObjectID(), "Pictures", 10, 11, 12);
  db.DiskPages()->ApplyChanges(kDatabaseSessionID);
  db.UnlockTables();
  // The lookup ignores case: "PICTURES" finds the entry added as "Pictures".
  EXPECT_EQ(db.FindTableEntry("PICTURES").metadata_start, 12);
  db.RenameTableEntry("Pictures", "Kepek");
  db.DeleteTableEntry("Kepek");
  db.DiskPages()->ApplyChanges(kDatabaseSessionID);
  std::vector<std::string> names;
  db.GetTableNames(names);
  EXPECT_TRUE(names.empty());

  platform::FakeClock clock;
  DiskDatabase other(path());
  Session t(true);
  other.ConnectSession(t);
  db.LockTables();
  // The tables lock is held across processes, so a second object cannot take it while `db` holds
  // it.
  EXPECT_EQ(CodeOf([&] { other.LockTables(); }), 20210);
  db.UnlockTables();
  // Unlocking a tables lock that is not held is an error, not a no-op.
  EXPECT_EQ(CodeOf([&] { db.UnlockTables(); }), 20211);
  other.DisconnectSession(t);
  db.DisconnectSession(s);
}

}  // namespace
}  // namespace kst
