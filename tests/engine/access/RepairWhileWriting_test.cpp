// A repair of a database file that other processes use: nothing a process
// committed may be lost by it. A writer process connects, inserts a record
// with a 20,000-byte picture, commits and disconnects in a loop while a
// repairer process repairs the file whenever it can take it; every insert
// the writer saw committed must be in the file afterwards, picture and all.
// A repair started while another process is inside a transaction is refused
// with its own engine error and leaves the file as it was, and the
// transaction's commit then lands in the file. A writer whose open went
// through while repairs and copies of an encrypted file come and go writes:
// a repair holding the file refuses the open, never a write after it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/DatabaseErrors.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "engine/core/EngineErrors.h"
#include "engine/storage/file/FileErrors.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using namespace platform;

constexpr int kPictureSize = 20000;

// The picture of record `id`: its own id at the front, then a filler that
// differs from its neighbours', so a picture of another record shows.
std::string RacePicture(int id) {
  std::string bytes = "picture of " + std::to_string(id) + ";";
  bytes.resize(kPictureSize, static_cast<char>('a' + id % 26));
  return bytes;
}

std::string ReadRacePicture(TKSTTable& t) {
  auto stream = t.CreateBlobStream(t.FieldByName("Pic"), bmRead);
  std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
  if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

// Appends record `id` with its picture to the open table (not posted).
void AppendPicture(TKSTTable& t, int id) {
  t.Append();
  t.FieldByName("ID").SetAsInteger(id);
  const std::string bytes = RacePicture(id);
  auto stream = t.CreateBlobStream(t.FieldByName("Pic"), bmWrite);
  stream->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Nanoseconds of the system's monotonic clock, the same in every process.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Appends one line to a log file of the test, written out at once.
void LogLine(const std::string& path, const std::string& line) {
  std::ofstream out(path, std::ios::app);
  out << line << '\n';
  out.flush();
}

std::vector<std::vector<int64_t>> ReadLog(const std::string& path) {
  std::vector<std::vector<int64_t>> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<int64_t> values;
    for (int64_t v; fields >> v;) values.push_back(v);
    lines.push_back(values);
  }
  return lines;
}

// How many of the repairs logged in `repaired` ("<start> <end> <log
// length>") finished between two commits the writer logged in `acked`
// ("<id> <time>"); each repair must have logged no problem.
int RepairsBetweenCommits(const std::vector<std::vector<int64_t>>& acked,
                          const std::vector<std::vector<int64_t>>& repaired) {
  int between = 0;
  for (const auto& r : repaired) {
    EXPECT_EQ(r.size(), 3u);
    if (r.size() != 3) continue;
    EXPECT_EQ(r[2], 0) << "a repair logged a problem";
    bool before = false;
    bool after = false;
    for (const auto& a : acked) {
      before = before || a[1] < r[0];
      after = after || a[1] > r[1];
    }
    if (before && after) ++between;
  }
  return between;
}

// The writer: until KST_CHILD_MS have passed, connects to KST_CHILD_PATH
// (multi-user, as the game does), inserts the next record with its picture
// in a transaction, commits and disconnects; each commit that returned is
// logged to KST_CHILD_LOG as "<id> <time>". A connection the repair refuses
// is tried again.
int WriterProcess() {
  TKSTEngine engine;
  const std::string path = test::ChildVar("KST_CHILD_PATH");
  const std::string log = test::ChildVar("KST_CHILD_LOG");
  const int64_t end = Now() + std::stoll(test::ChildVar("KST_CHILD_MS")) * 1000000;
  int id = 0;
  int refused = 0;
  while (Now() < end) {
    ++id;
    try {
      TKSTDatabase db(nullptr);
      test::SetUpMultiUser(db, "Writer", path);
      db.Open();
      db.StartTransaction();
      {
        auto t = test::TableOn("Writer", "Pics");
        t->Open();
        AppendPicture(*t, id);
        t->Post();
        t->Close();
      }
      db.Commit();
      db.Close();
      LogLine(log, std::to_string(id) + " " + std::to_string(Now()));
    } catch (const std::exception&) {
      // The repair holds the file: nothing of this insert was acknowledged.
      ++refused;
    }
    usleep(5000);
  }
  test::AnswerParent("refused " + std::to_string(refused));
  return 0;
}

// The repairer: until KST_CHILD_MS have passed, repairs KST_CHILD_PATH
// whenever it can; each repair that finished is logged to KST_CHILD_LOG as
// "<start> <end> <log length>", and each refusal is counted by its code.
int RepairerProcess() {
  TKSTEngine engine;
  const std::string log_path = test::ChildVar("KST_CHILD_LOG");
  const int64_t end = Now() + std::stoll(test::ChildVar("KST_CHILD_MS")) * 1000000;
  std::map<int32_t, int> refusals;
  while (Now() < end) {
    TKSTDatabase db(nullptr);
    test::SetUpMultiUser(db, "Repairer", test::ChildVar("KST_CHILD_PATH"));
    std::string log;
    const int64_t start = Now();
    try {
      db.RepairDatabase(log);
      LogLine(log_path, std::to_string(start) + " " + std::to_string(Now()) + " " + std::to_string(log.size()));
    } catch (const EKSTException& e) {
      ++refusals[e.NativeErrorCode()];
    } catch (const std::exception&) {
      ++refusals[-1];
    }
    usleep(1000);
  }
  std::string answer = "refusals";
  for (const auto& [code, count] : refusals) answer += " " + std::to_string(code) + ":" + std::to_string(count);
  test::AnswerParent(answer);
  return 0;
}

// A process inside a transaction: connects to KST_CHILD_PATH, starts a
// transaction and inserts record KST_CHILD_ID, answers "in transaction",
// and commits when the parent sends "commit" (answering "committed" once it
// has disconnected).
int TransactionProcess() {
  TKSTEngine engine;
  const int id = std::stoi(test::ChildVar("KST_CHILD_ID"));
  TKSTDatabase db(nullptr);
  test::SetUpMultiUser(db, "Peer", test::ChildVar("KST_CHILD_PATH"));
  db.Open();
  db.StartTransaction();
  {
    auto t = test::TableOn("Peer", "Pics");
    t->Open();
    AppendPicture(*t, id);
    t->Post();
    t->Close();
  }
  test::AnswerParent("in transaction");
  std::string line;
  if (!test::ReadParentLine(&line) || line != "commit") return 2;
  db.Commit();
  db.Close();
  test::AnswerParent("committed");
  test::WaitForParent();
  return 0;
}

// The encrypted file's password and cipher (the game's settings are of this
// kind: a password, a cipher chosen by its id).
constexpr char kSecretPassword[] = "titok";
constexpr uint8_t kSecretCipher = 3;

// The writer of the encrypted file: until the file KST_CHILD_DONE exists,
// connects to KST_CHILD_PATH (multi-user), inserts the next record with its
// picture (committed at once), and disconnects. Each insert that returned
// is logged to KST_CHILD_LOG as "<id> <time>"; an open refused counts by
// its code; a failure after the open went through is answered in full.
int EncryptedWriterProcess() {
  TKSTEngine engine;
  const std::string path = test::ChildVar("KST_CHILD_PATH");
  const std::string log = test::ChildVar("KST_CHILD_LOG");
  const std::string done = test::ChildVar("KST_CHILD_DONE");
  std::map<int32_t, int> refused;
  std::string midway;
  int id = 0;
  while (!std::filesystem::exists(done)) {
    ++id;
    TKSTDatabase db(nullptr);
    test::SetUpMultiUser(db, "Writer", path);
    db.Password = kSecretPassword;
    try {
      db.Open();
    } catch (const EKSTException& e) {
      ++refused[e.NativeErrorCode()];
      usleep(2000);
      continue;
    } catch (const std::exception&) {
      ++refused[-1];
      usleep(2000);
      continue;
    }
    try {
      auto t = test::TableOn("Writer", "Pics");
      t->Open();
      AppendPicture(*t, id);
      t->Post();
      t->Close();
      db.Close();
      LogLine(log, std::to_string(id) + " " + std::to_string(Now()));
    } catch (const std::exception& e) {
      midway += " [" + std::to_string(id) + ": " + e.what() + "]";
    }
    usleep(2000);
  }
  std::string answer = "refused";
  for (const auto& [code, count] : refused) answer += " " + std::to_string(code) + ":" + std::to_string(count);
  test::AnswerParent(answer);
  test::AnswerParent("midway" + midway);
  return 0;
}

// Repairs and copies of the encrypted file KST_CHILD_PATH, in turn, until
// KST_CHILD_ROUNDS of each have run (a refusal, while the writer has the
// file open, is tried again); each one that ran is logged to KST_CHILD_LOG
// as "<start> <end> <log length>". Then makes the file KST_CHILD_DONE.
int EncryptedRepairerProcess() {
  TKSTEngine engine;
  const std::string path = test::ChildVar("KST_CHILD_PATH");
  const std::string log_path = test::ChildVar("KST_CHILD_LOG");
  const int rounds = std::stoi(test::ChildVar("KST_CHILD_ROUNDS"));
  std::map<int32_t, int> refusals;
  for (int ran = 0; ran < 2 * rounds;) {
    TKSTDatabase db(nullptr);
    test::SetUpMultiUser(db, "Repairer", path);
    db.Password = kSecretPassword;
    std::string log;
    const int64_t start = Now();
    try {
      if (ran % 2 == 0) {
        db.RepairDatabase(log);
      } else {
        std::filesystem::remove(path + ".copy");
        db.CopyDatabase(path + ".copy", log, false, kSecretPassword, kSecretCipher, 4096, 8, 500, {});
      }
      LogLine(log_path, std::to_string(start) + " " + std::to_string(Now()) + " " + std::to_string(log.size()));
      ++ran;
    } catch (const EKSTException& e) {
      ++refusals[e.NativeErrorCode()];
    } catch (const std::exception&) {
      ++refusals[-1];
    }
    usleep(1000);
  }
  { std::ofstream(test::ChildVar("KST_CHILD_DONE")) << "done\n"; }
  std::string answer = "refusals";
  for (const auto& [code, count] : refusals) answer += " " + std::to_string(code) + ":" + std::to_string(count);
  test::AnswerParent(answer);
  return 0;
}

int ChildMain() {
  const std::string op = test::ChildVar("KST_CHILD_OP");
  if (op == "repair-race-writer") return WriterProcess();
  if (op == "repair-race-repairer") return RepairerProcess();
  if (op == "repair-race-transaction") return TransactionProcess();
  if (op == "repair-race-encrypted-writer") return EncryptedWriterProcess();
  if (op == "repair-race-encrypted-repairer") return EncryptedRepairerProcess();
  return test::kNotMyChildOp;
}
KST_CHILD_MAIN(ChildMain);

class RepairWhileWriting : public test::DatabaseTest {
 protected:
  // The file with table Pics (ID, Pic) and the records `ids`; encrypted
  // with the secret password and cipher when `encrypted`.
  void MakePictures(const std::vector<int>& ids, bool encrypted = false) {
    auto db = Component("Maker", "pics.kst");
    if (encrypted) {
      db->Password = kSecretPassword;
      db->CipherID = kSecretCipher;
    }
    db->CreateDatabase();
    db->Open();
    auto t = test::TableOn("Maker", "Pics");
    t->FieldDefs().Add("ID", ftInteger);
    t->FieldDefs().Add("Pic", ftBlob);
    t->CreateTable();
    t->Open();
    for (const int id : ids) {
      AppendPicture(*t, id);
      t->Post();
    }
    t->Close();
    db->Close();
  }

  // Every record of the file: id -> whether its picture is its own.
  std::map<int, bool> Records(const std::string& password = "") {
    auto db = Component("Check", "pics.kst", password);
    db->SilentMode = true;
    db->Open();
    std::map<int, bool> records;
    auto t = test::TableOn("Check", "Pics");
    t->Open();
    for (t->First(); !t->Eof(); t->Next()) {
      const int id = t->FieldByName("ID").AsInteger();
      records[id] = ReadRacePicture(*t) == RacePicture(id);
    }
    t->Close();
    db->Close();
    return records;
  }
};

TEST_F(RepairWhileWriting, EveryInsertAWriterSawCommittedOutlivesTheRepairsAroundIt) {
  MakePictures({});
  const std::string acks = Path("acks.log");
  const std::string repairs = Path("repairs.log");
  const std::string millis = "3000";
  std::string writer_said;
  std::string repairer_said;
  {
    test::RunningChild writer({{"KST_CHILD_OP", "repair-race-writer"},
                               {"KST_CHILD_PATH", Path("pics.kst")},
                               {"KST_CHILD_LOG", acks},
                               {"KST_CHILD_MS", millis}});
    test::RunningChild repairer({{"KST_CHILD_OP", "repair-race-repairer"},
                                 {"KST_CHILD_PATH", Path("pics.kst")},
                                 {"KST_CHILD_LOG", repairs},
                                 {"KST_CHILD_MS", millis}});
    writer_said = writer.ReadLine();
    repairer_said = repairer.ReadLine();
    EXPECT_EQ(writer.Finish(), 0);
    EXPECT_EQ(repairer.Finish(), 0);
  }
  const std::vector<std::vector<int64_t>> acked = ReadLog(acks);
  const std::vector<std::vector<int64_t>> repaired = ReadLog(repairs);
  for (const auto& a : acked) ASSERT_EQ(a.size(), 2u);
  // The two sides overlapped: repairs finished between the writer's
  // acknowledged commits, again and again.
  const int repairs_between_commits = RepairsBetweenCommits(acked, repaired);
  std::cout << "acknowledged inserts " << acked.size() << ", writer " << writer_said << "; repairs "
            << repaired.size() << " (" << repairs_between_commits << " between commits), repairer " << repairer_said
            << "\n";
  EXPECT_GE(repairs_between_commits, 3);
  EXPECT_GE(acked.size(), 20u);

  const std::map<int, bool> records = Records();
  std::string lost;
  std::string wrong;
  for (const auto& a : acked) {
    const auto found = records.find(static_cast<int>(a[0]));
    if (found == records.end())
      lost += " " + std::to_string(a[0]);
    else if (!found->second)
      wrong += " " + std::to_string(a[0]);
  }
  EXPECT_EQ(lost, "") << "acknowledged inserts missing from the file";
  EXPECT_EQ(wrong, "") << "records whose picture is another's";
  EXPECT_FALSE(std::filesystem::exists(Path("pics.kst.tmp")));
  EXPECT_FALSE(std::filesystem::exists(Path("pics.kst.bak")));
}

// A repair or a copy holds the file to itself from before it reads it until
// it is done; a process that opens the file meanwhile is refused at the
// open. One whose open went through may write: the open never takes the
// holder's refusal for a file nobody may write, which would leave it a
// handle for reading only once the holder let go, and its first commit
// failing half-way.
TEST_F(RepairWhileWriting, AWriterWhoseOpenWentThroughWritesWhileRepairsAndCopiesOfAnEncryptedFileComeAndGo) {
  MakePictures({}, true);
  const std::string acks = Path("acks.log");
  const std::string repairs = Path("repairs.log");
  std::string refused;
  std::string midway;
  std::string repairer_said;
  {
    test::RunningChild writer({{"KST_CHILD_OP", "repair-race-encrypted-writer"},
                               {"KST_CHILD_PATH", Path("pics.kst")},
                               {"KST_CHILD_LOG", acks},
                               {"KST_CHILD_DONE", Path("done")}});
    test::RunningChild repairer({{"KST_CHILD_OP", "repair-race-encrypted-repairer"},
                                 {"KST_CHILD_PATH", Path("pics.kst")},
                                 {"KST_CHILD_LOG", repairs},
                                 {"KST_CHILD_ROUNDS", "30"},
                                 {"KST_CHILD_DONE", Path("done")}});
    repairer_said = repairer.ReadLine();
    refused = writer.ReadLine();
    midway = writer.ReadLine();
    EXPECT_EQ(writer.Finish(), 0);
    EXPECT_EQ(repairer.Finish(), 0);
  }
  const std::vector<std::vector<int64_t>> acked = ReadLog(acks);
  const std::vector<std::vector<int64_t>> repaired = ReadLog(repairs);
  for (const auto& a : acked) ASSERT_EQ(a.size(), 2u);
  const int between_commits = RepairsBetweenCommits(acked, repaired);
  std::cout << "acknowledged inserts " << acked.size() << ", writer " << refused << "; repairs and copies "
            << repaired.size() << " (" << between_commits << " between commits), repairer " << repairer_said
            << "\n";
  EXPECT_EQ(midway, "midway") << "writes that failed after their open went through";
  // The two sides overlapped: opens the holder refused, and repairs and
  // copies between the writer's commits.
  EXPECT_EQ(repaired.size(), 60u);
  EXPECT_GE(between_commits, 3);
  std::istringstream codes(refused);
  std::string word;
  codes >> word;
  int refusals = 0;
  for (std::string item; codes >> item;) {
    const int32_t code = std::stoi(item.substr(0, item.find(':')));
    EXPECT_EQ(code, kErrCannotOpenFile.code) << "an open refused otherwise than as in use: " << item;
    refusals += std::stoi(item.substr(item.find(':') + 1));
  }
  EXPECT_GE(refusals, 1) << "no open met a repair or a copy";

  const std::map<int, bool> records = Records(kSecretPassword);
  std::string lost;
  for (const auto& a : acked) {
    const auto found = records.find(static_cast<int>(a[0]));
    if (found == records.end() || !found->second) lost += " " + std::to_string(a[0]);
  }
  EXPECT_EQ(lost, "") << "acknowledged inserts missing or wrong in the file";
}

// Whether the repairing component is set up for several users (as the
// game's is) or for one, the repair is refused.
TEST_F(RepairWhileWriting, ARepairStartedWhileAnotherProcessIsInATransactionIsRefusedAndTheCommitLands) {
  for (const bool multi_user : {true, false}) {
    SCOPED_TRACE(multi_user ? "multi-user repairer" : "single-user repairer");
    std::filesystem::remove(Path("pics.kst"));
    MakePictures({1, 2});
    test::RunningChild peer({{"KST_CHILD_OP", "repair-race-transaction"},
                             {"KST_CHILD_PATH", Path("pics.kst")},
                             {"KST_CHILD_ID", "3"}});
    ASSERT_EQ(peer.ReadLine(), "in transaction");
    const std::string before = test::ReadFile(Path("pics.kst"));
    auto db = Component("Repairer", "pics.kst");
    db->MultiUser = multi_user;
    db->SilentMode = true;
    // Were the repair to run, the transaction would commit in its midst (at
    // its first progress report) and the other process leave the file.
    bool committed = false;
    db->OnRepairProgress = [&](TComponent&, int32_t, bool&) {
      if (committed) return;
      committed = peer.WriteLine("commit") && peer.ReadLine() == "committed";
    };
    std::string log;
    EXPECT_EQ(test::CodeOf([&] { db->RepairDatabase(log); }), kErrDatabaseFileInUse.code);
    EXPECT_FALSE(committed) << "the repair ran while the file was open elsewhere";
    EXPECT_TRUE(test::ReadFile(Path("pics.kst")) == before);
    EXPECT_FALSE(std::filesystem::exists(Path("pics.kst.tmp")));
    EXPECT_FALSE(std::filesystem::exists(Path("pics.kst.bak")));
    if (!committed) {
      ASSERT_TRUE(peer.WriteLine("commit"));
      ASSERT_EQ(peer.ReadLine(), "committed");
      committed = true;
    }
    EXPECT_EQ(Records(), (std::map<int, bool>{{1, true}, {2, true}, {3, true}}));
    // Once nobody else has the file, the repair runs and keeps every record.
    db->RepairDatabase(log);
    EXPECT_EQ(log, "");
    EXPECT_EQ(Records(), (std::map<int, bool>{{1, true}, {2, true}, {3, true}}));
    EXPECT_EQ(peer.Finish(), 0);
  }
}

}  // namespace
}  // namespace kst
