// The system files of a database: a new file's system pages, the system
// directory, connection slots (also taken by separate processes) and the
// table list as several processes see it.
#include "engine/storage/disk/SystemDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/storage/disk/ActiveSessionsFile.h"
#include "engine/storage/disk/DiskErrors.h"
#include "engine/storage/disk/TableListFile.h"
#include "platform/rtl/Random.h"
#include "platform/sys/Clock.h"
#include "platform/sys/FaultyFileSystem.h"
#include "tests/engine/storage/disk/DiskFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;
using test::MessageOf;

// A new database as the engine makes it.
void CreateDatabase(const std::string& path, int32_t max_connections) {
  TKSTDiskPageManager pages;
  // Page size 4096 goes with the offsets used below, where page p starts at byte 380 + p x 4096;
  // the file is closed again so that each test opens it afresh through OpenDatabase.
  pages.CreateDatabaseFile(path, {}, 8, 4096);
  CreateDatabaseSystemFiles(pages, max_connections);
  pages.CloseDatabaseFile();
}

// One process's view of an open database: its page manager and the system
// files opened from the directory.
struct OpenDatabase {
  // Members are built in declaration order, so the page manager exists before the three system
  // files take it; the file is opened only in the body, and the directory is loaded before the
  // sessions file and table list because their start pages come from its entries. needs_repair and
  // read_only are outputs that are not checked here.
  explicit OpenDatabase(const std::string& path, bool multi_user = true) : directory(pages), sessions(pages), tables(pages, directory) {
    bool needs_repair = false, read_only = false;
    pages.OpenDatabaseFile(path, {}, multi_user, false, needs_repair, read_only);
    directory.Load();
    sessions.OpenSessionsFile(directory.FindEntry(SystemDirectoryEntry::kKindSessions));
    tables.Open(directory.FindEntry(SystemDirectoryEntry::kKindTableList));
  }
  TKSTDiskPageManager pages;
  TKSTSystemDirectory directory;
  TKSTActiveSessionsFile sessions;
  TKSTTableListFile tables;
};

TEST(SystemFiles, NewDatabaseMatchesTheFormatByteForByte) {
  // Both files are made after the same seed, so any random bytes either one writes come out alike;
  // 24956 bytes are 380 + 6 x 4096.
  test::TempDatabasePath made_by_engine, reference;
  platform::SetRandSeed(4711);
  CreateDatabase(made_by_engine.str(), 500);
  platform::SetRandSeed(4711);
  test::CreateTestDatabase(reference.str(), {}, 500);
  const auto bytes = test::ReadWholeFile(made_by_engine.str());
  EXPECT_EQ(bytes.size(), 24956u);
  EXPECT_EQ(bytes, test::ReadWholeFile(reference.str()));
}

TEST(SystemFiles, DirectoryNamesTheSessionsFileAndTheTableList) {
  test::TempDatabasePath path;
  CreateDatabase(path.str(), 500);
  OpenDatabase db(path.str());
  EXPECT_EQ(db.directory.FindEntry(SystemDirectoryEntry::kKindSessions), 3);
  EXPECT_EQ(db.directory.FindEntry(SystemDirectoryEntry::kKindTableList), 4);
  EXPECT_EQ(db.directory.FindEntry(7), -1);
  // A second directory must sit at page 2, but the next page the manager hands out is 5, so Create
  // refuses; the change is cancelled so the page it took is not kept.
  TKSTSystemDirectory second(db.pages);
  EXPECT_EQ(MessageOf([&] { second.Create(); }, 30392),
            "Error Creating SystemDirectory. SystemDirectoryPageNo=2. Real PageNo=5. - Native error: 30392");
  db.pages.CancelChanges(kDatabaseSessionID);
}

TEST(SessionsFile, SlotsAreTakenInOrderAndHeldWhileConnected) {
  // Slot bytes sit in the sessions file's first page after its 40-byte page header and 10-byte
  // file header: 380 + 3 x 4096 + 50 = 12718 for slot 0.
  test::TempDatabasePath path;
  CreateDatabase(path.str(), 500);
  OpenDatabase a(path.str()), b(path.str());
  // 500 slots fit one page; the whole page is usable.
  EXPECT_EQ(a.sessions.File().PageNumbers().size(), 1u);
  EXPECT_EQ(a.sessions.File().UsableSize(), 4046);
  EXPECT_EQ(a.sessions.ConnectionCount(), 500);

  EXPECT_EQ(a.sessions.ConnectSlot(), 0);
  EXPECT_EQ(a.sessions.ConnectSlot(), 1);
  EXPECT_EQ(b.sessions.ConnectSlot(), 2);
  // Slot s is the byte at 380 + 3 x 4096 + 40 + 10 + s.
  for (int32_t s = 0; s < 4; ++s) EXPECT_EQ(b.pages.File().IsByteLocked(12718 + s), s < 3) << s;
  a.sessions.DisconnectSlot(0);
  EXPECT_EQ(b.sessions.ConnectSlot(), 0);
  // Freeing a slot that is already free is an error, not a no-op.
  EXPECT_EQ(CodeOf([&] { a.sessions.DisconnectSlot(0); }), 20095);
}

TEST(SessionsFile, ConnectionCountFollowsTheStoredSize) {
  // The slot count is the size the file was made with; a page holds 4096 - 50 = 4046 slots, so
  // 4046 still fits one page and 5000 needs a second.
  for (auto [made, count, pages] : {std::tuple{10, 10, 1u}, {4046, 4046, 1u}, {5000, 5000, 2u}}) {
    test::TempDatabasePath path;
    CreateDatabase(path.str(), made);
    OpenDatabase db(path.str());
    EXPECT_EQ(db.sessions.ConnectionCount(), count);
    EXPECT_EQ(db.sessions.File().PageNumbers().size(), pages);
  }
}

TEST(SessionsFile, AllSlotsTakenRefusesTheNextConnection) {
  test::TempDatabasePath path;
  CreateDatabase(path.str(), 3);
  OpenDatabase a(path.str()), b(path.str());
  // With only three slots, the fourth ConnectSlot across processes' handles has nothing left to
  // lock.
  for (int32_t s = 0; s < 3; ++s) ASSERT_EQ(a.sessions.ConnectSlot(), s);
  EXPECT_EQ(MessageOf([&] { b.sessions.ConnectSlot(); }, 20094),
            "Cannot connect session. Maximum connections quantity exceeded or database is open in single-user "
            "mode - Native error: 20094");
  // The failed connection took nothing and left the file's own lock free.
  a.sessions.DisconnectSlot(1);
  // The freed slot 1 is handed out again even though slot 0 is the lowest overall: taken slots are
  // skipped.
  EXPECT_EQ(b.sessions.ConnectSlot(), 1);
}

TEST(SessionsFile, SingleUserProcessHoldsEverySlot) {
  test::TempDatabasePath path;
  CreateDatabase(path.str(), 500);
  OpenDatabase single(path.str(), false), multi(path.str());
  // The single-user handle gets 0 back without locking byte 12718, which is why multi can still
  // take slot 0.
  EXPECT_EQ(single.sessions.ConnectSlot(), 0);  // no slot taken single-user
  ASSERT_EQ(multi.sessions.ConnectSlot(), 0);
  // LockAllSlots fails while any slot is held elsewhere and succeeds once all are free; while it
  // holds them, every ConnectSlot from other handles fails with 20094.
  EXPECT_FALSE(single.sessions.LockAllSlots());
  multi.sessions.DisconnectSlot(0);
  EXPECT_TRUE(single.sessions.LockAllSlots());
  EXPECT_EQ(CodeOf([&] { multi.sessions.ConnectSlot(); }), 20094);
  single.sessions.UnlockAllSlots();
  EXPECT_EQ(multi.sessions.ConnectSlot(), 0);
}

TEST(SessionsFile, SlotGoesBackWhenTheFileLockCannotBeReleased) {
  test::TempDatabasePath path;
  CreateDatabase(path.str(), 500);
  OpenDatabase a(path.str()), b(path.str());
  platform::TFaultyFileSystem faulty;
  // The sessions file's own lock is byte 0 of page 3.
  faulty.Add({.call = platform::TFileCall::kUnlock, .error = EIO, .position = 380 + 3 * 4096});
  {
    platform::TScopedFileSystem install(faulty);
    EXPECT_EQ(MessageOf([&] { a.sessions.ConnectSlot(); }, 20093),
              "Cannot unlock sessions file - Native error: 20093");
  }
  // Although ConnectSlot threw, it had already let go of slot 0's byte.
  EXPECT_FALSE(b.pages.File().IsByteLocked(12718));
  // The file's own lock stays with a; b waits for it in vain, goes on
  // without it and gets the slot a gave back.
  platform::FakeClock clock;
  EXPECT_EQ(b.sessions.ConnectSlot(), 0);
  // The fake clock only counts b's sleeps; b retries the file lock that a still holds and then
  // takes slot 0 without it.
  EXPECT_EQ(clock.sleep_calls(), 4499u);
}

// Every step that cannot give the sessions file's own lock back says so with
// its own code; LockAllSlots then keeps no slot either.
TEST(SessionsFile, EachStepReportsTheFileLockItCouldNotGiveBack) {
  test::TempDatabasePath path;
  CreateDatabase(path.str(), 500);
  OpenDatabase single(path.str(), false), multi(path.str()), other(path.str());
  ASSERT_EQ(multi.sessions.ConnectSlot(), 0);
  platform::TFaultyFileSystem faulty;
  // Unlike the rule above, this one fails every unlock of the file lock byte, so each step below
  // leaves that lock behind until the test releases it by hand.
  faulty.Add({.call = platform::TFileCall::kUnlock, .times = platform::kEveryCall, .error = EIO,
              .position = 380 + 3 * 4096});
  {
    platform::TScopedFileSystem install(faulty);
    EXPECT_EQ(MessageOf([&] { multi.sessions.DisconnectSlot(0); }, 20096),
              "Cannot unlock sessions file - Native error: 20096");
  }
  // The slot itself went back.
  EXPECT_FALSE(other.pages.File().IsByteLocked(12718));
  // Releasing the stranded file lock by hand lets the next steps take it again; slot 600 lies
  // beyond the 500 slots and is refused as 20095.
  multi.pages.File().UnlockByte(1, 380 + 3 * 4096);
  EXPECT_EQ(CodeOf([&] { multi.sessions.DisconnectSlot(600); }), 20095);
  {
    platform::TScopedFileSystem install(faulty);
    EXPECT_EQ(MessageOf([&] { single.sessions.LockAllSlots(); }, 20240),
              "Cannot unlock sessions file - Native error: 20240");
  }
  // Slots 0 and 499, the first and last, show that the failed LockAllSlots kept none of its slot
  // bytes.
  EXPECT_FALSE(other.pages.File().IsByteLocked(12718));
  EXPECT_FALSE(other.pages.File().IsByteLocked(12718 + 499));
  single.pages.File().UnlockByte(1, 380 + 3 * 4096);
  ASSERT_TRUE(single.sessions.LockAllSlots());
  {
    platform::TScopedFileSystem install(faulty);
    EXPECT_EQ(MessageOf([&] { single.sessions.UnlockAllSlots(); }, 20241),
              "Cannot unlock sessions file - Native error: 20241");
  }
  single.pages.File().UnlockByte(1, 380 + 3 * 4096);
  EXPECT_EQ(other.sessions.ConnectSlot(), 0);
}

// Child: connects a session to the database and reports its id, keeping
// the connection until the test closes the child's input.
int ConnectChild() {
  // The connection is held until WaitForParent returns, so the parent can count slots while this
  // process is still alive.
  test::DiskDatabase db(test::ChildVar("KST_CHILD_PATH"));
  test::Session session(true);
  db.ConnectSession(session);
  std::printf("%d\n", session.SessionID);
  std::fflush(stdout);
  test::WaitForParent();
  db.DisconnectSession(session);
  return 0;
}

TEST(SessionsFile, ProcessesTakeSlotsInOrder) {
  test::TempDatabasePath path;
  CreateDatabase(path.str(), 500);
  const std::map<std::string, std::string> vars{{"KST_CHILD_OP", "connect"}, {"KST_CHILD_PATH", path.str()}};
  test::RunningChild first(vars);
  // Each child prints its session id, which follows the slot it took: 0, 1 and 2 in start order.
  ASSERT_EQ(first.ReadLine(), "0");
  test::RunningChild second(vars);
  ASSERT_EQ(second.ReadLine(), "1");
  test::RunningChild third(vars);
  ASSERT_EQ(third.ReadLine(), "2");
  // A process that ends gives its slot back, also without disconnecting.
  EXPECT_EQ(second.Finish(), 0);
  test::RunningChild fourth(vars);
  // The fourth child gets slot 1, the one the finished second child held, while slots 0 and 2 stay
  // with the first and third.
  EXPECT_EQ(fourth.ReadLine(), "1");
  test::DiskDatabase here(path.str());
  test::Session first_here(true), second_here(true);
  here.ConnectSession(first_here);
  here.ConnectSession(second_here);
  // Slots 0 to 2 are held by the first, fourth and third children, so this process's two sessions
  // get the next free ones, 3 and 4.
  EXPECT_EQ(first_here.SessionID, 3);
  EXPECT_EQ(second_here.SessionID, 4);
  here.DisconnectSession(first_here);
  here.DisconnectSession(second_here);
}

TEST(TableList, NamesCompareWithoutCaseOfAToZOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Pictures", "PICTURES", true}, {"LogInNames", "loginnames", true}, {"\xE1rak", "\xC1rak", false},
      {"\xE1rak", "\xE1RAK", true},   {"a_1", "A_1", true},                {"ab", "abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameTableName(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(TableList, EntriesAndTheirErrors) {
  test::TempDatabasePath path;
  CreateDatabase(path.str(), 500);
  OpenDatabase db(path.str());
  auto& list = db.tables;
  // The last three arguments are stored as lock_file_start, most_updated_start and metadata_start,
  // in that order, as the FindTable checks below show.
  list.AddTable(1, "Pictures", 10, 11, 12);
  list.AddTable(2, std::string(300, 'x'), 20, 21, 22);
  db.pages.ApplyChanges(kDatabaseSessionID);

  const auto found = list.FindTable("PICTURES");
  EXPECT_EQ(found.table_id, 1);
  EXPECT_EQ(found.lock_file_start, 10);
  EXPECT_EQ(found.most_updated_start, 11);
  EXPECT_EQ(found.metadata_start, 12);
  std::vector<std::string> names;
  list.GetTableNames(names);
  // The 300-letter name is stored cut to 255 letters, so the later delete must use the 255-letter
  // form.
  EXPECT_EQ(names, (std::vector<std::string>{"Pictures", std::string(255, 'x')}));

  EXPECT_EQ(MessageOf([&] { list.AddTable(3, "pictures", 0, 0, 0); }, 30395),
            "Cannot create table. Table 'pictures' already exists - Native error: 30395");
  EXPECT_EQ(MessageOf([&] { list.FindTable("Scores"); }, 30396), "Table 'Scores' not exists. - Native error: 30396");
  EXPECT_EQ(CodeOf([&] { list.DeleteTable("Scores"); }), 30405);
  EXPECT_EQ(CodeOf([&] { list.RenameTable("Scores", "Other"); }), 30397);
  // Cut to 255 letters and compared without case, 256 'X's match the stored 255 'x's, so the
  // rename is refused as a duplicate.
  EXPECT_EQ(MessageOf([&] { list.RenameTable("Pictures", std::string(256, 'X')); }, 30394),
            "Cannot rename table. Table '" + std::string(256, 'X') + "' already exists - Native error: 30394");
  // A rename to the same name in other letters is not taken as a clash with itself.
  list.RenameTable("Pictures", "PICTURES");  // its own name in other letters
  list.DeleteTable(std::string(255, 'x'));
  db.pages.ApplyChanges(kDatabaseSessionID);
  list.GetTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"PICTURES"});
  EXPECT_EQ(CodeOf([&] { list.Open(4); }), 30393);
}

TEST(TableList, EveryProcessWorksFromTheStoredList) {
  test::TempDatabasePath path;
  CreateDatabase(path.str(), 500);
  OpenDatabase a(path.str()), b(path.str());
  std::vector<std::string> names;
  b.tables.GetTableNames(names);  // b has read the empty list
  ASSERT_TRUE(names.empty());

  a.tables.AddTable(1, "Pictures", 10, 11, 12);
  a.pages.ApplyChanges(kDatabaseSessionID);
  // b sees a's committed entry without reopening, so lookups read the list as stored rather than
  // b's earlier view.
  EXPECT_TRUE(b.tables.TableExists("Pictures"));
  EXPECT_EQ(b.tables.FindTable("pictures").table_id, 1);

  // b's change keeps a's entry.
  b.tables.AddTable(2, "Scores", 20, 21, 22);
  b.pages.ApplyChanges(kDatabaseSessionID);
  a.tables.GetTableNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Pictures", "Scores"}));
  // A rename onto a name another process just took is refused.
  EXPECT_EQ(CodeOf([&] { a.tables.RenameTable("Pictures", "SCORES"); }), 30394);
}

int SystemFilesChild() {
  // The dispatcher runs in each child started with KST_CHILD_OP; ops other than connect get
  // kNotMyChildOp.
  const std::string op = test::ChildVar("KST_CHILD_OP");
  if (op == "connect") return ConnectChild();
  return test::kNotMyChildOp;
}

KST_CHILD_MAIN(SystemFilesChild);

}  // namespace
}  // namespace kst
