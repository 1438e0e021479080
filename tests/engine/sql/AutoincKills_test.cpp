// AUTOINC values are never handed out twice, across processes killed in the
// middle of their commits and the repairs that follow. A table whose highest
// values were handed out and since deleted keeps its counter above its
// records; a repair rebuilds the file by copying its tables, and the copy
// must go on from that counter, not from the highest value it copied.
//
// First, a transaction killed at every other page write of its commit,
// then the open's repair question answered yes: the next insert takes a
// value no earlier insert took. Then three processes running SQL
// transactions (INSERT with the AUTOINC key and MEMO and BLOB values,
// UPDATE, DELETE of the row just inserted) on one file, killed as their
// commits run, the file repair-opened when it asks: every value a committed
// transaction got is one no other committed transaction got, and the next
// value after the repair is above them all.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/sql/Query.h"
#include "platform/sys/Clock.h"
#include "platform/sys/FaultyFileSystem.h"
#include "platform/sys/FileSystem.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScriptedWindows.h"
#include "tests/support/TempDir.h"

namespace kst::test {
namespace {

std::unique_ptr<TKSTDatabase> ItemsDatabase(const std::string& name, const std::string& path, bool multi_user) {
  auto db = std::make_unique<TKSTDatabase>();
  db->SetDatabaseName(name);
  db->SetDatabaseFileName(path);
  db->MultiUser = multi_user;
  db->SilentMode = true;
  return db;
}

void Exec(const std::string& database, const std::string& sql) {
  TKSTQuery q;
  q.SetDatabaseName(database);
  q.SetSQL({sql});
  q.ExecSQL();
}

int64_t SelectInt(const std::string& database, const std::string& sql) {
  TKSTQuery q;
  q.SetDatabaseName(database);
  q.SetSQL({sql});
  q.Open();
  const int64_t v = q.Eof() ? -1 : q.Fields()[0]->AsInteger();
  q.Close();
  return v;
}

// Inserts a row named `name` inside the session's running transaction and
// answers the value its AUTOINC key got.
int64_t InsertNamed(const std::string& database, const std::string& name) {
  TKSTQuery q;
  q.SetDatabaseName(database);
  q.SetSQL({"INSERT INTO Items (Name, Notes, Picture) VALUES (:n, :m, :p)"});
  q.ParamByName("n").SetAsString(name);
  q.ParamByName("m").SetAsString(std::string(300, 'm') + name);
  q.ParamByName("p").SetAsBlob(std::string(2000 + name.size() * 17 % 900, 'p'));
  q.ExecSQL();
  return SelectInt(database, "SELECT ID FROM Items WHERE Name = '" + name + "'");
}

// A disk whose every write takes a while (written through at once, as a
// commit's pages are): a commit then takes most of a child's time, so most
// kills cut one.
class SlowWrites final : public platform::TForwardingFileSystem {
 public:
  SlowWrites() : TForwardingFileSystem(platform::RealFileSystem()) {}
  ssize_t PWrite(int fd, const void* buffer, size_t count, off_t position) override {
    ::usleep(1000);
    return TForwardingFileSystem::PWrite(fd, buffer, count, position);
  }
};

// Child "autoinc-commit": one transaction that inserts a row, killed at page
// write KST_CHILD_KILL of it.
int CommitChild() {
  InstallSQLEngine();
  TKSTEngine engine;
  auto db = ItemsDatabase("C", ChildVar("KST_CHILD_PATH"), false);
  db->Open();
  platform::TFaultyFileSystem faulty;
  faulty.Add({.call = platform::TFileCall::kWrite, .nth = std::stoll(ChildVar("KST_CHILD_KILL")),
              .action = platform::TFileFault::kKill});
  platform::TScopedFileSystem install(faulty);
  db->StartTransaction();
  InsertNamed("C", "killed");
  db->Commit();
  return 92;
}

// Child "autoinc-churn": transactions until killed. Each inserts a row,
// often changes one of its earlier rows and now and then deletes the row it
// inserted (so that the counter stands above the records); it says "commit"
// as its commit starts and "ID <value>" once the commit returned.
int ChurnChild() {
  platform::SetClockHooks({[](uint32_t ms) { usleep(std::min<uint32_t>(ms, 4) * 1000); }, {}});
  SlowWrites slow;
  platform::TScopedFileSystem install(slow);
  InstallSQLEngine();
  TKSTEngine engine;
  auto db = ItemsDatabase("C", ChildVar("KST_CHILD_PATH"), true);
  db->Open();
  const std::string me = ChildVar("KST_CHILD_NAME");
  std::mt19937 random(static_cast<uint32_t>(std::stoul(ChildVar("KST_CHILD_SEED"))));
  std::vector<std::string> mine;
  for (int seq = 0;; ++seq) {
    const std::string name = me + "-" + std::to_string(seq);
    try {
      db->StartTransaction();
      const int64_t id = InsertNamed("C", name);
      if (!mine.empty() && random() % 2 == 0)
        Exec("C", "UPDATE Items SET Notes = 'u" + std::to_string(seq) + "' WHERE Name = '" +
                      mine[random() % mine.size()] + "'");
      const bool drop = random() % 2 == 0;
      if (drop) Exec("C", "DELETE FROM Items WHERE Name = '" + name + "'");
      if (!AnswerParent("commit")) return 3;
      db->Commit();
      if (!drop) mine.push_back(name);
      if (!AnswerParent("ID " + std::to_string(id))) return 3;
    } catch (const std::exception&) {
      // Locked out by another process: the transaction goes.
      if (db->InTransaction()) db->Rollback();
    }
  }
}

int AutoincChild() {
  const std::string op = ChildVar("KST_CHILD_OP");
  if (op == "autoinc-commit") return CommitChild();
  if (op == "autoinc-churn") return ChurnChild();
  return kNotMyChildOp;
}
KST_CHILD_MAIN(AutoincChild);

class AutoincKillTest : public DatabaseTest {
 protected:
  AutoincKillTest() { InstallSQLEngine(); }

  // Items(ID AUTOINC primary, Name indexed, Notes MEMO, Picture BLOB) with
  // rows 1..10, of which 8, 9 and 10 were deleted again.
  void MakeItems(const std::string& file) {
    auto db = ItemsDatabase("Maker", Path(file), false);
    db->CreateDatabase();
    db->Open();
    Exec("Maker", "CREATE TABLE Items (ID AUTOINC, Name VARCHAR(40), Notes MEMO, Picture BLOB, PRIMARY KEY (ID))");
    Exec("Maker", "CREATE INDEX ByName ON Items (Name)");
    db->StartTransaction();
    for (int i = 1; i <= 10; ++i) InsertNamed("Maker", "base-" + std::to_string(i));
    db->Commit();
    Exec("Maker", "DELETE FROM Items WHERE ID > 7");
  }

  // Opens the file as a user would, answering the repair question yes;
  // answers whether it asked.
  bool RepairOpen(TKSTDatabase& db) {
    windows_.Answers = {platform::mrYes};
    windows_.Messages.clear();
    db.SilentMode = false;
    db.Open();
    return !windows_.Messages.empty();
  }
};

TEST_F(AutoincKillTest, ACommitKilledAtAnyWriteAndItsRepairNeverHandOutAValueAgain) {
  MakeItems("base.kst");
  // How many page writes the transaction makes, counted here on a copy.
  int writes = 0;
  {
    std::filesystem::copy_file(Path("base.kst"), Path("count.kst"));
    auto db = ItemsDatabase("Count", Path("count.kst"), false);
    db->Open();
    platform::TFaultyFileSystem counting;
    platform::TScopedFileSystem install(counting);
    db->StartTransaction();
    InsertNamed("Count", "killed");
    db->Commit();
    writes = static_cast<int>(counting.Calls(platform::TFileCall::kWrite));
  }
  ASSERT_GT(writes, 2);
  ASSERT_LT(writes, 90);
  // A child killed at every other write, from the last one down (the last
  // writes cut the commit's pages), all at once, each on its own copy.
  std::vector<int> kills;
  for (int n = writes; n >= 1; n -= 2) kills.push_back(n);
  std::vector<pid_t> pids;
  for (const int n : kills) {
    const std::string file = Path("crash" + std::to_string(n) + ".kst");
    std::filesystem::copy_file(Path("base.kst"), file);
    pid_t pid = -1;
    ASSERT_TRUE(SpawnSelf({{"KST_CHILD_OP", "autoinc-commit"}, {"KST_CHILD_PATH", file}, {"KST_CHILD_KILL", std::to_string(n)}},
                          nullptr, &pid));
    pids.push_back(pid);
  }
  for (const pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
  }
  int repairs = 0;
  for (const int n : kills) {
    SCOPED_TRACE("killed at write " + std::to_string(n));
    auto db = ItemsDatabase("After", Path("crash" + std::to_string(n) + ".kst"), false);
    repairs += RepairOpen(*db) ? 1 : 0;
    // 1..10 were handed out before; 11 went to the killed transaction,
    // whose commit may have reached the file.
    const int64_t killed_row = SelectInt("After", "SELECT ID FROM Items WHERE Name = 'killed'");
    EXPECT_TRUE(killed_row == -1 || killed_row == 11) << killed_row;
    db->StartTransaction();
    const int64_t next = InsertNamed("After", "next");
    db->Commit();
    EXPECT_GT(next, 10);
    if (killed_row == 11) {
      EXPECT_GT(next, 11);
    }
    db->Close();
  }
  EXPECT_GT(repairs, 0);
}

TEST_F(AutoincKillTest, ThreeProcessesKilledInTheirCommitsAndTheRepairNeverHandOutAValueTwice) {
  MakeItems("churn.kst");
  std::mt19937 random(20261214);
  std::set<int64_t> handed_out;
  // A kill may fall between two commits, which leaves nothing to repair:
  // rounds go on until one was repaired, twelve at most (should every kill
  // miss the commits, the test says so and is skipped rather than failed,
  // as nothing was cut).
  constexpr int kRounds = 12;
  bool repaired = false;
  int round = 0;
  for (; !repaired && round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::unique_ptr<RunningChild>> children;
    for (int c = 0; c < 3; ++c)
      children.push_back(std::make_unique<RunningChild>(
          std::map<std::string, std::string>{{"KST_CHILD_OP", "autoinc-churn"},
                                             {"KST_CHILD_PATH", Path("churn.kst")},
                                             {"KST_CHILD_NAME", "r" + std::to_string(round) + "c" + std::to_string(c)},
                                             {"KST_CHILD_SEED", std::to_string(random())}}));
    // Each child is killed as one of its first commits runs (its writes
    // take a millisecond each), the children in turn.
    std::vector<std::string> lines;
    for (auto& child : children) {
      for (int commits = 2 + static_cast<int>(random() % 3); commits > 0;) {
        const std::string line = child->ReadLine();
        ASSERT_FALSE(line.empty()) << "the child ended";
        if (line == "commit")
          --commits;
        else
          lines.push_back(line);
      }
      platform::Sleep(3 + static_cast<uint32_t>(random() % 5));
      ASSERT_EQ(kill(child->Pid(), SIGKILL), 0);
    }
    for (auto& child : children) {
      for (std::string line = child->ReadLine(); !line.empty(); line = child->ReadLine())
        if (line != "commit") lines.push_back(line);
      EXPECT_EQ(child->Finish(), -1);
    }
    // Every committed transaction got a value of its own.
    for (const std::string& line : lines) {
      ASSERT_EQ(line.rfind("ID ", 0), 0u) << line;
      const int64_t value = std::stoll(line.substr(3));
      EXPECT_TRUE(handed_out.insert(value).second) << "value " << value << " was handed out twice";
    }
    // The open (with the repair it asks for) and the next value after it.
    auto db = ItemsDatabase("Check", Path("churn.kst"), true);
    repaired = RepairOpen(*db);
    db->StartTransaction();
    const int64_t next = InsertNamed("Check", "after" + std::to_string(round));
    db->Commit();
    EXPECT_GT(next, *handed_out.rbegin());
    handed_out.insert(next);
    db->Close();
  }
  if (!repaired) GTEST_SKIP() << "no kill cut a commit in " << round << " rounds";
}

}  // namespace
}  // namespace kst::test
