// The database component: open and close on a file and on MEMORY, the checks
// before an open, the password retry (event, silent mode, dialog), the
// conversion notice and the repair question, shared engine sessions,
// creating, deleting and truncating files, table names and transactions.
#include "engine/access/Database.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/access/DatabaseErrors.h"
#include "engine/access/Engine.h"
#include "engine/core/DataTypes.h"
#include "engine/local/SessionErrors.h"
#include "engine/storage/file/FileErrors.h"
#include "engine/storage/table/TableData.h"
#include "platform/db/DatabaseError.h"
#include "platform/sys/ByteOrder.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/ScriptedWindows.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/support/TempDir.h"

namespace kst {
namespace {

using test::CodeOf;
using test::DatabaseErrorOf;
using test::DatabaseTest;
using test::HeaderVersion;
using test::PatchHeader;
using test::ReadFile;

TEST_F(DatabaseTest, OpensAndClosesADiskFileAndMemory) {
  MakeFile("game.kst");
  auto db = Component("Game", "game.kst");
  std::vector<int32_t> events;
  DefaultSession()->OnDatabaseEvent = [&](int32_t e, TKSTDatabase*) { events.push_back(e); };
  db->Open();
  ASSERT_TRUE(db->Connected());
  EXPECT_TRUE(db->EngineSession()->IsConnected());
  EXPECT_EQ(engine_.Registry().Count(), 3u);
  EXPECT_TRUE(db->TableExists("PEOPLE"));
  EXPECT_EQ(db->MaxConnections, 500);
  EXPECT_EQ(db->PageSize, 4096);
  EXPECT_EQ(db->CurrentVersion(), "5.18 ");
  db->Close();
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(engine_.Registry().Count(), 2u);
  EXPECT_EQ(events, (std::vector<int32_t>{TKSTSession::kOpened, TKSTSession::kClosing}));
  DefaultSession()->OnDatabaseEvent = nullptr;

  // MEMORY has no file to check.
  auto memory = Component("MEMORY", "");
  memory->SetConnected(true);
  EXPECT_TRUE(memory->Connected());
  EXPECT_EQ(memory->EngineSession()->DatabaseData, &engine_.Registry().Memory());
  test::CreateTable(*memory, "Scratch");
  std::vector<std::string> names;
  memory->GetTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Scratch"});
  memory->SetConnected(false);
  EXPECT_EQ(engine_.Registry().Count(), 2u);
}

TEST_F(DatabaseTest, ChecksBeforeAnOpenAndStateChecksOfTheOperations) {
  int built = 0;
  auto db = Component("", "missing.kst");
  db->EngineSessionFactory = [&] {
    ++built;
    return std::make_unique<TKSTLocalSession>();
  };
  EXPECT_EQ(DatabaseErrorOf([&] { db->Open(); }), "Database name missing");
  db->SetDatabaseName("Game");
  db->SetComponentName("dbGame");
  EXPECT_EQ(DatabaseErrorOf([&] { db->Open(); }), "dbGame: Database file '" + Path("missing.kst") + "' does not exist");
  EXPECT_EQ(built, 0);  // refused before an engine session was built
  EXPECT_EQ(DatabaseErrorOf([&] { db->StartTransaction(); }),
            "dbGame: Cannot perform this operation on a closed database");

  MakeFile("game.kst");
  db->SetDatabaseFileName(Path("game.kst"));
  db->Open();
  EXPECT_EQ(DatabaseErrorOf([&] { db->CreateDatabase(); }),
            "dbGame: Cannot perform this operation on an open database");
  EXPECT_EQ(DatabaseErrorOf([&] { db->SetDatabaseName("Other"); }),
            "dbGame: Cannot perform this operation on an open database");
  db->StartTransaction();
  EXPECT_EQ(DatabaseErrorOf([&] { db->StartTransaction(); }), "Database is already within a transaction");
  db->Commit(true);
  EXPECT_FALSE(db->InTransaction());
  db->StartTransaction();
  db->Rollback();
  EXPECT_EQ(CodeOf([&] { db->Commit(); }), 20229);

  // Names are unique within a session unless both share.
  auto twin = std::make_unique<TKSTDatabase>(nullptr);
  EXPECT_EQ(DatabaseErrorOf([&] { twin->SetDatabaseName("GAME"); }), "Duplicate database name 'GAME'");
  db->Close();
  db->HandleShared = true;
  twin->HandleShared = true;
  twin->SetDatabaseName("GAME");
  // A session name that no session has.
  twin->SetSessionName("Nobody");
  EXPECT_EQ(CodeOf([&] { twin->Open(); }), 20002);
}

TEST_F(DatabaseTest, CreateRefusesAnOpenFileAndDeleteRemovesIt) {
  MakeFile("a.kst");
  auto open = Component("Open", "a.kst");
  open->Open();
  auto other = Component("Other", "a.kst");
  EXPECT_EQ(CodeOf([&] { other->CreateDatabase(); }), kErrCreateDatabaseOpen.code);
  open->Close();
  other->DeleteDatabase();
  EXPECT_FALSE(std::filesystem::exists(Path("a.kst")));
  other->DeleteDatabase();  // nothing to delete: not reported
}

// Password retry.

TEST_F(DatabaseTest, AWrongPasswordIsAskedAgainThroughTheEvent) {
  MakeFile("secret.kst", "right");
  auto db = Component("Secret", "secret.kst", "wrong");
  std::vector<std::string> tried;
  db->OnPassword = [&](TKSTDatabase& sender, bool& continue_open) {
    tried.push_back(sender.Password);
    sender.Password = tried.size() < 2 ? "still wrong" : "right";
    continue_open = true;
  };
  db->Open();
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(tried, (std::vector<std::string>{"wrong", "still wrong"}));
  EXPECT_TRUE(windows_.PasswordNames.empty());
  db->Close();
  // A handler that gives up lets the error pass; nothing stays registered.
  db->Password = "wrong";
  db->OnPassword = [](TKSTDatabase&, bool&) {};
  EXPECT_EQ(CodeOf([&] { db->Open(); }), kErrIncorrectPassword.code);
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(engine_.Registry().Count(), 2u);
}

TEST_F(DatabaseTest, SilentModeRaisesAWrongPasswordAtOnce) {
  MakeFile("secret.kst", "right");
  auto db = Component("Secret", "secret.kst", "wrong");
  db->SilentMode = true;
  windows_.Passwords = {"right"};
  EXPECT_EQ(CodeOf([&] { db->Open(); }), kErrIncorrectPassword.code);
  EXPECT_TRUE(windows_.PasswordNames.empty());
}

TEST_F(DatabaseTest, ThePasswordDialogIsAskedUntilItIsRightOrCancelled) {
  MakeFile("secret.kst", "right");
  auto db = Component("Secret", "secret.kst", "wrong");
  windows_.Passwords = {"bad", "right"};
  db->Open();
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(windows_.PasswordNames.size(), 2u);
  EXPECT_EQ(db->Password, "right");
  db->Close();
  db->Password = "wrong";
  windows_.Passwords = {"bad", std::nullopt};
  EXPECT_EQ(CodeOf([&] { db->Open(); }), kErrIncorrectPassword.code);
  EXPECT_FALSE(db->Connected());
}

// An engine session that refuses every password but "open sesame".
class PickySession : public TKSTLocalSession {
 public:
  void SetConnected(bool value) override {
    if (value && Password.Password != "open sesame") throw EKSTException(kErrIncorrectPassword);
    TKSTLocalSession::SetConnected(value);
  }
};

TEST_F(DatabaseTest, ThePasswordRetryWorksOnAnyEngineSession) {
  auto db = Component("MEMORY", "");
  db->EngineSessionFactory = [] { return std::make_unique<PickySession>(); };
  windows_.Passwords = {"guess", "open sesame"};
  db->Open();
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(windows_.PasswordNames.size(), 2u);
}

// Repair and conversion prompts.

class PromptTest : public DatabaseTest {
 protected:
  PromptTest() {
    // A copy that copies no table: enough to see which road the open takes.
    InstallTableCopier([this](TKSTTableCopyJob& job) { copied_.push_back(job.Table); });
  }
  ~PromptTest() override { InstallTableCopier(nullptr); }
  std::vector<std::string> copied_;
};

TEST_F(PromptTest, AnOldFormatFileGetsTheNoticeAndIsConverted) {
  MakeFile("old.kst");
  PatchHeader(Path("old.kst"), 2.98, 2);
  auto db = Component("Old", "old.kst");
  db->Open();
  ASSERT_EQ(windows_.Messages.size(), 1u);
  EXPECT_EQ(windows_.Messages[0],
            "Database file you are opening is of old format. It will be converted to the current Kestrel Database "
            "format now. It is recommended to make a backup of the database before continuing.");
  EXPECT_EQ(copied_, std::vector<std::string>{"People"});
  EXPECT_TRUE(db->Connected());
  EXPECT_FALSE(db->EngineSession()->NeedsRepair);
  db->Close();
  EXPECT_DOUBLE_EQ(HeaderVersion(Path("old.kst")), 5.18);
  EXPECT_FALSE(std::filesystem::exists(Path("old.kst.tmp")));
}

TEST_F(PromptTest, AtVersionTwoNinetyNineAnUncleanFileGetsTheRepairQuestion) {
  for (const platform::TModalResult answer : {platform::mrNo, platform::mrYes}) {
    MakeFile("unclean.kst");
    PatchHeader(Path("unclean.kst"), 2.99, 1);
    const std::string before = ReadFile(Path("unclean.kst"));
    copied_.clear();
    windows_.Messages.clear();
    windows_.Answers = {answer};
    auto db = Component("Unclean", "unclean.kst");
    db->Open();
    ASSERT_EQ(windows_.Messages.size(), 1u);
    EXPECT_EQ(windows_.Messages[0], "Database file was not correctly closed last time. Do you want to repair it?");
    EXPECT_TRUE(db->Connected());
    db->Close();
    if (answer == platform::mrNo) {
      EXPECT_TRUE(copied_.empty());
      EXPECT_DOUBLE_EQ(HeaderVersion(Path("unclean.kst")), 2.99);
    } else {
      EXPECT_EQ(copied_, std::vector<std::string>{"People"});
      EXPECT_DOUBLE_EQ(HeaderVersion(Path("unclean.kst")), 5.18);
      EXPECT_FALSE(ReadFile(Path("unclean.kst")) == before);
    }
    db.reset();
    std::filesystem::remove(Path("unclean.kst"));
  }
}

TEST_F(PromptTest, OnNeedRepairRepairsOnlyOnAnExplicitYes) {
  MakeFile("unclean.kst");
  PatchHeader(Path("unclean.kst"), 5.18, 1);
  auto db = Component("Unclean", "unclean.kst");
  int asked = 0;
  db->OnNeedRepair = [&](TKSTDatabase&, bool& do_repair) {
    ++asked;
    EXPECT_FALSE(do_repair);  // a handler that says nothing means no
  };
  db->Open();
  db->Close();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(copied_.empty());
  EXPECT_TRUE(windows_.Messages.empty());
  db->OnNeedRepair = [&](TKSTDatabase&, bool& do_repair) { do_repair = true; };
  db->Open();
  EXPECT_EQ(copied_, std::vector<std::string>{"People"});
  // In silent mode nobody is asked.
  db->Close();
  PatchHeader(Path("unclean.kst"), 5.18, 1);
  copied_.clear();
  db->SilentMode = true;
  db->Open();
  EXPECT_TRUE(copied_.empty());
}

TEST_F(PromptTest, AFailedConversionSaysSoAndKeepsTheFile) {
  MakeFile("old.kst");
  PatchHeader(Path("old.kst"), 1.5, 2);
  const std::string old = ReadFile(Path("old.kst"));
  auto db = Component("Old", "old.kst");
  // A repair that raises becomes 20238 and leaves the file as it was: here
  // the copy cannot be made.
  InstallTableCopier([this](TKSTTableCopyJob& job) { copied_.push_back(job.Table); });
  std::filesystem::create_directory(Path("old.kst.tmp"));
  windows_.Messages.clear();
  try {
    db->Open();
    ADD_FAILURE();
  } catch (const EKSTException& e) {
    EXPECT_EQ(e.NativeErrorCode(), 20238);
    EXPECT_EQ(std::string(e.what()).rfind("Cannot convert database to the new format. Please contact ", 0), 0u);
  }
  EXPECT_EQ(windows_.Messages.size(), 1u);
  EXPECT_FALSE(db->Connected());
  EXPECT_TRUE(ReadFile(Path("old.kst")) == old);
  EXPECT_FALSE(std::filesystem::exists(Path("old.kst.bak")));
}

TEST_F(PromptTest, AConversionThatCannotCopyATableOpensTheFileAndKeepsTheOldOneBesideIt) {
  MakeFile("old.kst", "", {"People", "Other"});
  PatchHeader(Path("old.kst"), 1.5, 2);
  const std::string old = ReadFile(Path("old.kst"));
  auto db = Component("Old", "old.kst");
  InstallTableCopier([this](TKSTTableCopyJob& job) {
    if (job.Table == "People") throw EKSTException(kErrIncorrectPassword);
    test::CreateTable(job.Destination, job.Table);
    copied_.push_back(job.Table);
  });
  windows_.Messages.clear();
  db->Open();
  EXPECT_TRUE(db->Connected());
  // The warning names the table and where the old file is kept.
  ASSERT_EQ(windows_.Messages.size(), 2u);
  EXPECT_NE(windows_.Messages[1].find("Table 'People' is not in the repaired file"), std::string::npos);
  EXPECT_NE(windows_.Messages[1].find("kept as '" + Path("old.kst.bak") + "'"), std::string::npos);
  std::vector<std::string> tables;
  db->GetTableNames(tables);
  EXPECT_EQ(tables, std::vector<std::string>{"Other"});
  db->Close();
  EXPECT_TRUE(ReadFile(Path("old.kst.bak")) == old);
}

// Shared engine sessions.

TEST_F(DatabaseTest, ASharedEngineSessionLastsUntilItsLastUserCloses) {
  MakeFile("shared.kst");
  for (const bool owner_first : {true, false}) {
    auto owner = Component("Shared", "shared.kst");
    owner->HandleShared = true;
    auto borrower = Component("", "shared.kst");
    borrower->HandleShared = true;
    borrower->SetDatabaseName("Shared");
    owner->Open();
    borrower->Open();
    EXPECT_TRUE(borrower->Borrowed());
    EXPECT_EQ(borrower->EngineSession(), owner->EngineSession());
    TKSTLocalSession* engine_session = owner->EngineSession();
    TKSTDatabase& first = owner_first ? *owner : *borrower;
    TKSTDatabase& second = owner_first ? *borrower : *owner;
    first.Close();
    // The other one's engine session is still connected and usable.
    EXPECT_TRUE(engine_session->IsConnected());
    EXPECT_TRUE(second.TableExists("People"));
    EXPECT_EQ(engine_.Registry().Count(), 3u);
    second.Close();
    EXPECT_EQ(engine_.Registry().Count(), 2u);
  }
}

TEST_F(DatabaseTest, TruncateShrinksTheFile) {
  MakeFile("big.kst");
  auto db = Component("Big", "big.kst");
  db->Open();
  for (int i = 0; i < 40; ++i) test::CreateTable(*db, "T" + std::to_string(i));
  // Dropping them frees their pages at the end of the file.
  for (int i = 0; i < 40; ++i) {
    TKSTCursorState cursor;
    cursor.Session = db->EngineSession();
    cursor.TableName = "T" + std::to_string(i);
    db->EngineSession()->DatabaseData->GetTableData(cursor)->DeleteTable(&cursor, false);
  }
  db->Close();
  const auto before = std::filesystem::file_size(Path("big.kst"));
  db->TruncateDatabaseFile();
  EXPECT_LT(std::filesystem::file_size(Path("big.kst")), before);
  EXPECT_FALSE(db->Connected());
  EXPECT_FALSE(db->Exclusive);
  db->Open();
  EXPECT_TRUE(db->TableExists("People"));
}

}  // namespace
}  // namespace kst
