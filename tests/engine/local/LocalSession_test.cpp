// The local session and the process's database registry: which sessions
// share a database object, that an object lives exactly as long as its
// sessions, that a failed connect leaves nothing behind (so a retry with the
// right password opens), the password check of later sessions, creating a
// database, table names without a connection, transactions, and two threads
// connecting at once.
#include "engine/local/LocalSession.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/DataTypes.h"
#include "engine/cursor/CursorErrors.h"
#include "engine/local/DatabaseRegistry.h"
#include "engine/local/SessionErrors.h"
#include "engine/storage/disk/DiskDatabaseData.h"
#include "engine/storage/file/FileErrors.h"
#include "engine/storage/table/TableData.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/TempDir.h"

namespace kst {
namespace {

using test::CodeOf;

// Fixture for the session tests: each test gets a private directory and its own registry scope.
// Members are destroyed in reverse order, so the registry ends before the directory is removed.
// The registry starts with two objects, MEMORY and TEMP, which is why every count below is 2 plus
// one per open file or per multi-user session name.
class LocalSessionTest : public ::testing::Test {
 protected:
  // A session of the file at `path` (any spelling), not connected.
  static std::unique_ptr<TKSTLocalSession> Session(const std::string& path, const std::string& password = "",
                                                   bool multi_user = false, const std::string& name = "") {
    // Only fills in fields; nothing is opened until SetConnected(true) or CreateDatabase reads
    // them. Tests pass the file under different spellings to check how the registry identifies one
    // file.
    auto s = std::make_unique<TKSTLocalSession>();
    s->DatabaseName = "Data";
    s->DatabaseFileName = path;
    s->Password.Password = password;
    s->MultiUser = multi_user;
    s->SessionName = name;
    s->MaxConnections = 20;
    return s;
  }
  // Sets no file name, which is enough for MEMORY and TEMP. For any other name a connect has no
  // file to open.
  static std::unique_ptr<TKSTLocalSession> Named(const std::string& database_name) {
    auto s = std::make_unique<TKSTLocalSession>();
    s->DatabaseName = database_name;
    return s;
  }
  // A new database file; encrypted with the first cipher when a password is given.
  std::string MakeDatabase(const std::string& file, const std::string& password = "") {
    // The path is built under the fixture's directory, so files from different tests never meet.
    // The maker session is destroyed on return; the check shows that creating a database leaves it
    // unconnected.
    const std::string path = dir_.path() + "/" + file;
    auto s = Session(path, password);
    s->CreateDatabase();
    EXPECT_FALSE(s->IsConnected());
    return path;
  }
  static void CreateTable(TKSTLocalSession& session, const std::string& name) {
    // A bare cursor state bound to the session: one INTEGER column named ID, no indexes or
    // constraints. The session must be connected, because DatabaseData is null otherwise.
    TKSTCursorState cursor;
    cursor.Session = &session;
    cursor.TableName = name;
    TKSTFieldDefs fields;
    TKSTFieldDef* f = fields.AddFieldDef();
    f->SetName("ID");
    f->SetDataType(fkInteger, 0);
    session.DatabaseData->GetTableData(cursor)->CreateTable(cursor, fields, TKSTIndexDefs{}, TKSTConstraintDefs{});
  }
  // The number of database objects in this test's registry.
  size_t Registered() { return scope_.Registry().Count(); }

  test::PrivateTempDir dir_;
  TKSTDatabaseRegistryScope scope_;
};

TEST_F(LocalSessionTest, SingleUserSessionsOfOneFileShareOneObjectThroughAnySpellingOfItsPath) {
  // Four spellings: the plain path, a path through a sibling directory and "..", one with ".", and
  // a symlink. All must resolve to one object, so the count is 2 + 1 = 3.
  const std::string path = MakeDatabase("a.kst");
  std::filesystem::create_directory(dir_.path() + "/sub");
  std::filesystem::create_symlink(path, dir_.path() + "/link.kst");
  const std::vector<std::string> spellings = {path, dir_.path() + "/sub/../a.kst", dir_.path() + "/./a.kst",
                                              dir_.path() + "/link.kst"};
  std::vector<std::unique_ptr<TKSTLocalSession>> sessions;
  for (const std::string& p : spellings) {
    sessions.push_back(Session(p));
    sessions.back()->SetConnected(true);
  }
  ASSERT_EQ(Registered(), 3u);  // MEMORY, TEMP and the file
  for (const auto& s : sessions) EXPECT_EQ(s->DatabaseData, sessions[0]->DatabaseData);
  // Each session has its own id; the object goes with the last disconnect.
  EXPECT_NE(sessions[0]->SessionID, sessions[1]->SessionID);
  // Disconnects every session but the last; the object stays registered while any session remains.
  for (size_t i = 0; i + 1 < sessions.size(); ++i) {
    sessions[i]->SetConnected(false);
    EXPECT_EQ(Registered(), 3u);
  }
  // The last disconnect removes the object (3 drops to 2) and clears the session's DatabaseData
  // and SessionID.
  sessions.back()->SetConnected(false);
  EXPECT_EQ(Registered(), 2u);
  EXPECT_EQ(sessions.back()->DatabaseData, nullptr);
  EXPECT_EQ(sessions.back()->SessionID, kInvalidSessionID);
}

TEST_F(LocalSessionTest, FilesWhoseNamesDifferInCaseAreTwoDatabases) {
  // Both files exist side by side, so the file system here tells names apart by case; with two
  // objects the count is 2 + 2 = 4.
  const std::string lower = MakeDatabase("game.kst");
  const std::string upper = MakeDatabase("GAME.kst");
  auto a = Session(lower);
  auto b = Session(upper);
  a->SetConnected(true);
  b->SetConnected(true);
  EXPECT_NE(a->DatabaseData, b->DatabaseData);
  EXPECT_EQ(Registered(), 4u);
}

TEST_F(LocalSessionTest, MultiUserSessionsShareAnObjectPerSessionName) {
  const std::string path = MakeDatabase("m.kst");
  // In multi-user mode the object is keyed by session name, ignoring case. Alpha and ALPHA share
  // one object and Beta gets its own: 2 + 2 = 4. Disconnecting both Alpha sessions leaves only
  // Beta's object, so the count is 3.
  auto a = Session(path, "", true, "Alpha");
  auto a2 = Session(path, "", true, "ALPHA");
  auto b = Session(path, "", true, "Beta");
  a->SetConnected(true);
  a2->SetConnected(true);
  b->SetConnected(true);
  EXPECT_EQ(a->DatabaseData, a2->DatabaseData);  // session names ignore case
  EXPECT_NE(a->DatabaseData, b->DatabaseData);
  EXPECT_NE(a->SessionID, a2->SessionID);
  EXPECT_EQ(Registered(), 4u);
  a->SetConnected(false);
  a2->SetConnected(false);
  EXPECT_EQ(Registered(), 3u);
}

TEST_F(LocalSessionTest, MemoryAndTempAreSharedAndOutliveEveryDisconnect) {
  TKSTDatabaseRegistry& registry = scope_.Registry();
  // Each name is copied into a std::string so that the comparison at the next check compares text.
  for (const std::string name : {"MEMORY", "TEMP"}) {
    auto a = Named(name);
    auto b = Named(name);
    a->SetConnected(true);
    b->SetConnected(true);
    EXPECT_EQ(a->DatabaseData, b->DatabaseData);
    EXPECT_EQ(a->DatabaseData, name == "MEMORY" ? static_cast<TKSTDatabaseData*>(&registry.Memory())
                                                : static_cast<TKSTDatabaseData*>(&registry.Temporary()));
    a->SetConnected(false);
    b->SetConnected(false);
    // Disconnecting every session of MEMORY or TEMP leaves both objects registered.
    EXPECT_EQ(Registered(), 2u);
    EXPECT_TRUE(registry.Contains(&registry.Memory()));
    EXPECT_TRUE(registry.Contains(&registry.Temporary()));
  }
  // The names are exact: "memory" is a disk database of that name.
  auto lower = Named("memory");
  // With no such file the connect fails, and the count of 2 shows no object was added for it.
  lower->DatabaseFileName = dir_.path() + "/none.kst";
  EXPECT_NE(CodeOf([&] { lower->SetConnected(true); }), 0);
  EXPECT_EQ(Registered(), 2u);
}

TEST_F(LocalSessionTest, AFailedConnectLeavesNothingSoTheRightPasswordThenOpens) {
  const std::string path = MakeDatabase("secret.kst", "right");
  auto s = Session(path, "wrong");
  // The first open checks the file's password; a failure leaves no session ID and no registry
  // entry, so the same session object can retry.
  EXPECT_EQ(CodeOf([&] { s->SetConnected(true); }), kErrIncorrectPassword.code);
  EXPECT_FALSE(s->IsConnected());
  EXPECT_EQ(s->SessionID, kInvalidSessionID);
  EXPECT_EQ(Registered(), 2u);
  // A missing file fails likewise and registers nothing.
  auto missing = Session(dir_.path() + "/missing.kst");
  EXPECT_NE(CodeOf([&] { missing->SetConnected(true); }), 0);
  EXPECT_EQ(Registered(), 2u);

  // The retry uses the same session after fixing only its password, and registers the file (2
  // becomes 3).
  s->Password.Password = "right";
  s->SetConnected(true);
  EXPECT_TRUE(s->IsConnected());
  EXPECT_EQ(Registered(), 3u);
}

TEST_F(LocalSessionTest, ALaterSessionWithAnotherPasswordIsRefusedBeforeItJoins) {
  const std::string path = MakeDatabase("secret.kst", "right");
  auto first = Session(path, "right");
  first->SetConnected(true);
  {
    auto second = Session(path, "other");
    // Once the object is open, a later session's password is checked against it and refused with a
    // different code than the file check. The session list stays at 1.
    EXPECT_EQ(CodeOf([&] { second->SetConnected(true); }), kErrSessionPasswordInvalid.code);
    EXPECT_FALSE(second->IsConnected());
    EXPECT_EQ(first->DatabaseData->Sessions().size(), 1u);
  }  // the refused session's end touches nothing
  EXPECT_EQ(first->DatabaseData->Sessions().size(), 1u);
  auto third = Session(path, "right");
  third->SetConnected(true);
  EXPECT_EQ(third->DatabaseData, first->DatabaseData);
  EXPECT_EQ(third->Password.Password, "right");
}

// A session that holds its database object keeps every other session of
// the file out (sessions already joined stay); the hold ends when it
// disconnects, and MEMORY is never held.
TEST_F(LocalSessionTest, AHeldObjectTakesNoOtherSessionUntilItsHolderLeaves) {
  // early joins before the hold and stays (2 sessions). After it leaves it cannot rejoin while
  // holder holds the object. Once holder disconnects, both late and early connect to the same
  // object.
  const std::string path = MakeDatabase("held.kst");
  auto early = Session(path);
  early->SetConnected(true);
  auto holder = Session(path);
  holder->SetConnected(true);
  holder->HoldDatabase();
  auto late = Session(path);
  EXPECT_EQ(CodeOf([&] { late->SetConnected(true); }), kErrDatabaseHeld.code);
  EXPECT_FALSE(late->IsConnected());
  EXPECT_EQ(holder->DatabaseData->Sessions().size(), 2u);
  early->SetConnected(false);
  EXPECT_EQ(CodeOf([&] { early->SetConnected(true); }), kErrDatabaseHeld.code);
  holder->SetConnected(false);
  late->SetConnected(true);
  early->SetConnected(true);
  EXPECT_EQ(late->DatabaseData, early->DatabaseData);
  // A hold on MEMORY does not stop a later session from joining it.
  auto memory = Named("MEMORY");
  memory->SetConnected(true);
  memory->HoldDatabase();
  auto other = Named("MEMORY");
  other->SetConnected(true);
  EXPECT_EQ(other->DatabaseData, memory->DatabaseData);
}

TEST_F(LocalSessionTest, ASessionsEndDisconnectsIt) {
  const std::string path = MakeDatabase("d.kst");
  auto keep = Session(path);
  keep->SetConnected(true);
  {
    auto s = Session(path);
    s->SetConnected(true);
    EXPECT_EQ(keep->DatabaseData->Sessions().size(), 2u);
  }
  EXPECT_EQ(keep->DatabaseData->Sessions().size(), 1u);
  keep.reset();
  EXPECT_EQ(Registered(), 2u);
}

TEST_F(LocalSessionTest, ConnectTakesTheDatabasesSettings) {
  const std::string path = dir_.path() + "/s.kst";
  {
    // Settings given at creation are stored in the database. The connecting session's own values
    // (4096, 8, 500) are replaced by the stored ones (8192, 16, 33) and the creator's cipher ID.
    auto maker = Session(path, "pw");
    maker->Password.CipherID = 4;
    maker->PageSize = 8192;
    maker->PagesPerExtent = 16;
    maker->MaxConnections = 33;
    maker->CreateDatabase();
  }
  auto s = Session(path, "pw");
  s->PageSize = 4096;
  s->PagesPerExtent = 8;
  s->MaxConnections = 500;
  s->SetConnected(true);
  EXPECT_EQ(s->Password.CipherID, 4);
  EXPECT_EQ(s->PageSize, 8192);
  EXPECT_EQ(s->PagesPerExtent, 16);
  EXPECT_EQ(s->MaxConnections, 33);
  EXPECT_FALSE(s->ReadOnly);
}

TEST_F(LocalSessionTest, CreatingAnOpenDatabaseIsRefused) {
  const std::string path = MakeDatabase("c.kst");
  auto s = Session(path);
  s->SetConnected(true);
  // Reaches c.kst through the parent directory and the directory's own name: another spelling of
  // the open file, so creating it is refused.
  auto maker = Session(dir_.path() + "/../" + std::filesystem::path(dir_.path()).filename().string() + "/c.kst");
  EXPECT_EQ(CodeOf([&] { maker->CreateDatabase(); }), kErrCreateDatabaseOpen.code);
  // MEMORY is always registered, so creating it is refused as well; the count stays at 3.
  EXPECT_EQ(CodeOf([&] { Named("MEMORY")->CreateDatabase(); }), kErrCreateDatabaseOpen.code);
  EXPECT_EQ(Registered(), 3u);
}

TEST_F(LocalSessionTest, TableNamesWithoutAConnectionNeverRegisterAnObject) {
  const std::string path = MakeDatabase("t.kst");
  auto idle = Session(path);
  std::vector<std::string> names;
  // An unconnected session with no open object answers with an empty list and false, and registers
  // nothing.
  idle->GetTableNames(names);
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(idle->TableExists("PEOPLE"));
  EXPECT_EQ(Registered(), 2u);

  // With another session holding the file open, the idle one answers from it.
  auto s = Session(path);
  s->SetConnected(true);
  // With s connected, the idle session answers from the registered object. Lookups ignore case,
  // while the listed name keeps the spelling it was created with.
  CreateTable(*s, "People");
  idle->GetTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"People"});
  EXPECT_TRUE(idle->TableExists("PEOPLE"));
  EXPECT_TRUE(s->TableExists("people"));
  EXPECT_FALSE(s->TableExists("Nobody"));
  // Once the only connected session leaves, the object is gone and the idle session again finds no
  // table.
  s->SetConnected(false);
  EXPECT_FALSE(idle->TableExists("People"));
  EXPECT_EQ(Registered(), 2u);
}

TEST_F(LocalSessionTest, TransactionsCommitAndRollBackThroughTheDatabase) {
  const std::string path = MakeDatabase("tx.kst");
  auto s = Session(path);
  // Checks are ordered: a commit with no transaction is refused first. With the flag set but no
  // connection, the refusal is "not connected".
  EXPECT_EQ(CodeOf([&] { s->Commit(false); }), kErrNotInTransaction.code);
  s->StartTransaction();
  EXPECT_EQ(CodeOf([&] { s->Commit(false); }), kErrSessionNotConnected.code);
  // The test clears the flag itself before connecting.
  s->InTransaction = false;
  s->SetConnected(true);
  s->StartTransaction();
  CreateTable(*s, "A");
  // A commit ends the transaction, so a second commit or rollback is refused until
  // StartTransaction is called again.
  s->Commit(true);
  EXPECT_FALSE(s->InTransaction);
  EXPECT_EQ(CodeOf([&] { s->Commit(false); }), kErrNotInTransaction.code);
  EXPECT_EQ(CodeOf([&] { s->Rollback(); }), kErrNotInTransaction.code);
  s->StartTransaction();
  s->Rollback();
  EXPECT_FALSE(s->InTransaction);
  // These calls are made outside CodeOf, so any error they raised would fail the test.
  s->FlushBuffers();
}

TEST_F(LocalSessionTest, SkipPageCheckAndTruncateApplyToConnectedDiskDatabasesOnly) {
  const std::string path = MakeDatabase("p.kst");
  auto s = Session(path);
  // Before a connect the setting is not kept. Once connected to a disk database it is kept, while
  // on MEMORY it stays false. TruncateFile is called on both outside CodeOf, so neither may raise
  // an error.
  s->SetSkipPageCheck(true);
  EXPECT_FALSE(s->GetSkipPageCheck());
  s->SetConnected(true);
  s->SetSkipPageCheck(true);
  EXPECT_TRUE(s->GetSkipPageCheck());
  s->SetSkipPageCheck(false);
  EXPECT_FALSE(s->GetSkipPageCheck());
  s->TruncateFile();
  auto m = Named("MEMORY");
  m->SetConnected(true);
  m->SetSkipPageCheck(true);
  EXPECT_FALSE(m->GetSkipPageCheck());
  m->TruncateFile();
}

TEST_F(LocalSessionTest, TwoThreadsConnectingAtOnceMakeOneObject) {
  const std::string path = MakeDatabase("race.kst");
  // Twenty rounds with two spellings of the file. The sessions are destroyed at the end of each
  // round, so every round starts from 2 objects and the final count is 2 again.
  for (int round = 0; round < 20; ++round) {
    auto a = Session(path);
    auto b = Session(dir_.path() + "/./race.kst");
    // Each thread counts itself in and spins until both have arrived, so both calls to
    // SetConnected start at nearly the same moment.
    std::atomic<int> ready{0};
    auto connect = [&](TKSTLocalSession* s) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      s->SetConnected(true);
    };
    std::thread ta(connect, a.get());
    std::thread tb(connect, b.get());
    ta.join();
    tb.join();
    // Whatever the timing, both sessions must end up on one object and only one entry may be added
    // (3).
    ASSERT_EQ(a->DatabaseData, b->DatabaseData);
    ASSERT_EQ(Registered(), 3u);
  }
  EXPECT_EQ(Registered(), 2u);
}

TEST(LocalSessionRegistryTest, WithoutARegistryASessionCannotConnect) {
  TKSTLocalSession s;
  s.DatabaseName = "MEMORY";
  // Without a live registry scope a connect fails and leaves the session unconnected.
  EXPECT_EQ(CodeOf([&] { s.SetConnected(true); }), kErrRegistryNotStarted.code);
  EXPECT_FALSE(s.IsConnected());
  TKSTDatabaseRegistryScope scope;
  // A second scope while one is alive is refused, and DatabaseRegistry() keeps returning the first
  // scope's registry.
  EXPECT_EQ(CodeOf([&] { TKSTDatabaseRegistryScope second; }), kErrRegistryStartedTwice.code);
  EXPECT_EQ(DatabaseRegistry(), &scope.Registry());
}

TEST(LocalSessionRegistryTest, ARegistryThatEndsDetachesTheSessionsStillConnected) {
  test::PrivateTempDir dir;
  const std::string path = dir.path() + "/end.kst";
  // The sessions are declared outside the scope, so they outlive the registry.
  TKSTLocalSession disk;
  disk.DatabaseFileName = path;
  TKSTLocalSession memory;
  memory.DatabaseName = "MEMORY";
  {
    TKSTDatabaseRegistryScope scope;
    disk.CreateDatabase();
    disk.SetConnected(true);
    memory.SetConnected(true);
  }
  EXPECT_FALSE(disk.IsConnected());
  EXPECT_FALSE(memory.IsConnected());
  // Disconnecting an already detached session after the registry has ended does nothing and must
  // not fail.
  disk.SetConnected(false);  // nothing left to do, nothing touched
}

}  // namespace
}  // namespace kst
