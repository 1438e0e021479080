// A process killed at each page write of a change (through the file-system
// seam) for an insert, an update and a delete, with and without BLOBs, for
// changes of indexed keys and for a transaction that mixes them: the next
// open reports whether repair is needed, the (repair) open succeeds, every
// record the change did not touch reads back intact, each touched record is
// in its old or its new state, BLOBs included, both indexes find exactly the
// live records under their keys, the table goes on taking and reading BLOBs,
// and a repaired file opens afterwards without asking for repair again. A
// change that frees BLOB values commits twice (the change, then the frees):
// a kill between the two leaves the file consistent with the old values'
// pages lost, which must do no harm.
//
// Then kills from outside: a process changing records, keys and BLOBs at
// full speed is killed with SIGKILL at random moments, and every repair-open
// must leave records, indexes and BLOBs in step.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/table/BTreeRecordIndex.h"
#include "engine/storage/table/TableErrors.h"
#include "platform/sys/Clock.h"
#include "platform/sys/FaultyFileSystem.h"
#include "platform/sys/FileSystem.h"
#include "tests/engine/storage/disk/DiskTableProcess.h"
#include "tests/engine/storage/file/DiskTestDatabase.h"
#include "tests/support/ChildProcess.h"

namespace kst {
namespace {

using test::Process;

constexpr int kRecords = 20;

// Records with an odd id have a picture on a shared page, except one whose
// picture takes pages of its own (data larger than a page's data area).
constexpr int kLargeID = 15;
std::string NameOf(int id) { return "n" + std::to_string(id); }
std::string PictureOf(int id) {
  if (id == kLargeID) return std::string(10000, 'L');
  return id % 2 == 1 ? std::string(3000 + id, static_cast<char>('a' + id % 26)) : "";
}

struct State {
  std::string name;
  std::string picture;
  bool operator==(const State&) const = default;
};
using Records = std::map<int32_t, State>;
// A record as a change leaves it: absent, or with its ID and state.
using Version = std::optional<std::pair<int32_t, State>>;

// One record a change touches: its state before and after.
struct Touch {
  Version before;
  Version after;
};

Version Stored(int id) { return std::make_pair(id, State{NameOf(id), PictureOf(id)}); }
Version Made(int id, const std::string& name, const std::string& picture) {
  return std::make_pair(id, State{name, picture});
}

const std::string kNewPicture(6000, 'N');
// Fits beside another record's picture on its shared page.
const std::string kInsertedPicture(500, 'i');
const std::string kNewLargePicture(9000, 'M');
// Pages enough for the data pages inside the value to go to the file in
// more than one run ahead of the commit.
std::string HugePicture() {
  std::string s(300000, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('A' + (i * 7 + i / 4093) % 26);
  return s;
}
const std::string kHugePicture = HugePicture();

// What each change does to which records.
std::vector<Touch> Touches(const std::string& kind) {
  if (kind == "insert") return {{std::nullopt, Made(1000, "inserted", "")}};
  if (kind == "blob-insert") return {{std::nullopt, Made(1000, "inserted", kInsertedPicture)}};
  if (kind == "update") return {{Stored(5), Made(5, "fivenew", PictureOf(5))}};
  if (kind == "delete") return {{Stored(6), std::nullopt}};
  if (kind == "blob") return {{Stored(9), Made(9, NameOf(9), kNewPicture)}};
  if (kind == "blob-delete") return {{Stored(7), std::nullopt}};
  if (kind == "blob-large") return {{Stored(kLargeID), Made(kLargeID, NameOf(kLargeID), kNewLargePicture)}};
  if (kind == "blob-huge") return {{Stored(kLargeID), Made(kLargeID, NameOf(kLargeID), kHugePicture)}};
  // Both keys of a record change.
  if (kind == "keys") return {{Stored(5), Made(505, "amoved", PictureOf(5))}};
  // One transaction: two inserts, two deletes, two key changes (one with a
  // new picture).
  if (kind == "mixed")
    return {{std::nullopt, Made(1001, "zadded", "")},
            {std::nullopt, Made(1002, "badded", kInsertedPicture)},
            {Stored(6), std::nullopt},
            {Stored(7), std::nullopt},
            {Stored(5), Made(505, "amoved", PictureOf(5))},
            {Stored(9), Made(909, "renamed", kNewPicture)}};
  // One transaction deleting every second record in key order: after the
  // first deletes of the run, each key goes from the leaf the last one
  // left, with no page above it read.
  if (kind == "delete-run") {
    std::vector<Touch> run;
    for (int id = 2; id <= 12; id += 2) run.push_back({Stored(id), std::nullopt});
    return run;
  }
  return {};
}
bool FreesBlobs(const std::string& kind) {
  return kind == "blob" || kind == "blob-delete" || kind == "blob-large" || kind == "blob-huge" || kind == "mixed";
}

// Applies one touch through the process's cursor.
bool Apply(Process& p, const Touch& t) {
  if (!t.before) return p.Insert(t.after->first, t.after->second.name, t.after->second.picture);
  if (!p.Find(t.before->first)) return false;
  if (!t.after) return p.Table().DeleteRecord(p.cursor);
  p.BeginEdit();
  p.SetKeys(t.after->first, t.after->second.name);
  if (t.after->second.picture != t.before->second.picture) p.SetPicture(t.after->second.picture);
  return p.Table().UpdateRecord(p.cursor);
}

// Runs one change; with KST_CHILD_KILL = n > 0 the process dies at the nth
// page write from the change's start, else it answers how many writes the
// change made.
int CrashChild() {
  Process p(test::ChildVar("KST_CHILD_PATH"), false);
  p.Open();
  const std::string kind = test::ChildVar("KST_CHILD_KIND");
  const int64_t kill_at = std::stoll(test::ChildVar("KST_CHILD_KILL"));
  const std::vector<Touch> touches = Touches(kind);
  const bool transaction = touches.size() > 1;
  // A single edit finds its record before the counting starts.
  if (!transaction && touches[0].before && !p.Find(touches[0].before->first)) return 90;
  platform::TFaultyFileSystem faulty;
  if (kill_at > 0)
    faulty.Add({.call = platform::TFileCall::kWrite, .nth = kill_at, .action = platform::TFileFault::kKill});
  platform::TScopedFileSystem install(faulty);
  if (transaction) p.StartTransaction();
  for (const Touch& t : touches)
    if (!Apply(p, t)) return 91;
  if (transaction) p.Commit();
  return kill_at > 0 ? 92 : static_cast<int>(faulty.Calls(platform::TFileCall::kWrite));
}

Records ReadAll(Process& p) {
  Records all;
  p.cursor.Bof = true;
  p.cursor.Eof = false;
  while (p.Table().GetRecord(p.cursor, grmNext) == grRecordRead) all[p.ID()] = {p.Name(), p.Picture()};
  return all;
}

// Both indexes find exactly the live records, each under its own keys (a
// scan in index order reads the records: an entry that names a record
// whose key changed shows as a record out of order), and the engine's own
// check of each index agrees.
void ExpectIndexesInStep(Process& p, const Records& live) {
  std::vector<int32_t> ids;
  for (const auto& [id, state] : live) ids.push_back(id);
  EXPECT_EQ(p.ScanIDsByIndex(0), ids);
  std::vector<int32_t> by_name = p.ScanIDsByIndex(1);
  std::vector<int32_t> sorted = by_name;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, ids);
  for (size_t i = 1; i < by_name.size(); ++i) {
    if (!live.count(by_name[i - 1]) || !live.count(by_name[i])) continue;
    EXPECT_LE(live.at(by_name[i - 1]).name, live.at(by_name[i]).name) << by_name[i];
  }
  TKSTBaseIndexManager& indexes = *p.Table().IndexManager();
  for (int32_t n = 0; n < indexes.IndexDefs().GetCount(); ++n) {
    auto* index = static_cast<TKSTBTreeRecordIndex*>(indexes.GetIndex(indexes.IndexDefs().GetItem(n)->ObjectID));
    EXPECT_NO_THROW(index->CheckIntegrity(p.cursor.SessionID())) << n;
  }
}

int ChurnChild();

// Posts a record whose ID comes from the autoinc counter; with
// KST_CHILD_KILL = n > 0 the process dies at the nth page write, else it
// answers how many writes the posts made.
int AutoincCrashChild() {
  Process p(test::ChildVar("KST_CHILD_PATH"), false);
  p.Open();
  const int64_t kill_at = std::stoll(test::ChildVar("KST_CHILD_KILL"));
  platform::TFaultyFileSystem faulty;
  if (kill_at > 0)
    faulty.Add({.call = platform::TFileCall::kWrite, .nth = kill_at, .action = platform::TFileFault::kKill});
  platform::TScopedFileSystem install(faulty);
  if (!p.Post(0, "posted")) return 91;
  return kill_at > 0 ? 92 : static_cast<int>(faulty.Calls(platform::TFileCall::kWrite));
}

int DiskTableCrashChild() {
  const std::string op = test::ChildVar("KST_CHILD_OP");
  if (op == "table-crash") return CrashChild();
  if (op == "autoinc-crash") return AutoincCrashChild();
  if (op == "table-churn") return ChurnChild();
  return test::kNotMyChildOp;
}

KST_CHILD_MAIN(DiskTableCrashChild);

// A new file with the test table (indexed by ID and by Name) and its records.
void MakeTable(const std::string& path) {
  TKSTDiskDatabaseData maker;
  maker.DatabaseName = path;
  maker.CreateDatabase();
  Process p(path, false);
  p.Create(true, false, true);
  p.Open();
  for (int i = 1; i <= kRecords; ++i) ASSERT_TRUE(p.Insert(i, NameOf(i), PictureOf(i)));
}

class DiskTableCrash : public ::testing::TestWithParam<const char*> {};

TEST_P(DiskTableCrash, AKilledCommitLeavesEveryRecordWholeAfterRepair) {
  const std::string kind = GetParam();
  const std::vector<Touch> touches = Touches(kind);
  test::TempDatabasePath base;
  MakeTable(base.str());
  Records before;
  for (int i = 1; i <= kRecords; ++i) before[i] = {NameOf(i), PictureOf(i)};

  const std::map<std::string, std::string> vars{
      {"KST_CHILD_OP", "table-crash"}, {"KST_CHILD_KIND", kind}, {"KST_CHILD_KILL", "0"}};
  test::TempDatabasePath crash;
  std::filesystem::copy_file(base.str(), crash.str(), std::filesystem::copy_options::overwrite_existing);
  auto counting = vars;
  counting["KST_CHILD_PATH"] = crash.str();
  const int writes = test::RunChild(counting);
  ASSERT_GT(writes, 1);
  ASSERT_LT(writes, 90);

  bool saw_between = false;
  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE(kind + " killed at write " + std::to_string(n));
    std::filesystem::copy_file(base.str(), crash.str(), std::filesystem::copy_options::overwrite_existing);
    auto killing = vars;
    killing["KST_CHILD_PATH"] = crash.str();
    killing["KST_CHILD_KILL"] = std::to_string(n);
    pid_t pid = -1;
    ASSERT_TRUE(test::SpawnSelf(killing, nullptr, &pid));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    bool repaired = false;
    {
      // Killed at the commit's last write (the header that closes it), the
      // file is left marked: its open asks for repair. (Earlier writes may
      // be page allocations and temporary files, made before the commit
      // starts, or the kill may fall between a change's two commits: the
      // file is then consistent and opens as it is.)
      Process q(crash.str(), false);
      if (n == writes) {
        EXPECT_TRUE(q.NeedsRepair());
      }
      repaired = q.NeedsRepair();
      q.cursor.RepairOnOpen = repaired;
      ASSERT_NO_THROW(q.Open());
      Records after;
      ASSERT_NO_THROW(after = ReadAll(q));
      EXPECT_EQ(static_cast<int64_t>(after.size()), q.Count());

      // Every record is as it was, or as the change left it.
      Records rest = after;
      for (const auto& [id, state] : before) {
        const bool touched = std::any_of(touches.begin(), touches.end(),
                                         [&](const Touch& t) { return t.before && t.before->first == id; });
        if (touched) continue;
        ASSERT_TRUE(rest.count(id)) << id;
        EXPECT_EQ(rest[id], state) << id;
        rest.erase(id);
      }
      for (const Touch& t : touches) {
        auto holds = [&](const Version& v) { return v && rest.count(v->first) && rest[v->first] == v->second; };
        if (holds(t.before)) {
          rest.erase(t.before->first);
        } else if (holds(t.after)) {
          rest.erase(t.after->first);
          if (!repaired && FreesBlobs(kind)) saw_between = true;
        } else {
          // Neither left a record: one of the two states is "absent".
          EXPECT_TRUE(!t.before || !t.after) << (t.before ? t.before->first : t.after->first);
          if (!repaired && !t.after && FreesBlobs(kind)) saw_between = true;
        }
      }
      EXPECT_TRUE(rest.empty()) << rest.begin()->first;
      ExpectIndexesInStep(q, after);

      // Whatever the kill left (lost pages, a directory that is out of step
      // with its BLOB pages), the table takes new BLOBs of every size and
      // gives them back, and changes its old ones.
      const std::map<int32_t, std::string> added{
          {2001, std::string(300, 'x')}, {2002, std::string(2500, 'y')}, {2003, std::string(12000, 'z')}};
      for (const auto& [id, picture] : added) ASSERT_TRUE(q.Insert(id, NameOf(id), picture)) << id;
      ASSERT_TRUE(q.Find(3));
      q.BeginEdit();
      q.SetPicture(std::string(700, 'w'));
      ASSERT_TRUE(q.Table().UpdateRecord(q.cursor));
      ASSERT_TRUE(q.Find(1));
      ASSERT_TRUE(q.Table().DeleteRecord(q.cursor));
      Records later;
      ASSERT_NO_THROW(later = ReadAll(q));
      for (const auto& [id, picture] : added) EXPECT_EQ(later[id], (State{NameOf(id), picture})) << id;
      EXPECT_EQ(later[3], (State{NameOf(3), std::string(700, 'w')}));
      EXPECT_EQ(later.count(1), 0u);
      for (const auto& [id, state] : after) {
        if (id != 1 && id != 3) {
          EXPECT_EQ(later[id], state) << id;
        }
      }
      ExpectIndexesInStep(q, later);
    }
    // The repair made the file whole again: it opens without asking.
    Process r(crash.str(), false);
    EXPECT_FALSE(r.NeedsRepair()) << repaired;
  }
  // The matrix reached the point between the two commits of a change that
  // frees BLOB values: the change stands, no repair asked for.
  EXPECT_EQ(saw_between, FreesBlobs(kind));
}

INSTANTIATE_TEST_SUITE_P(Changes, DiskTableCrash,
                         ::testing::Values("insert", "update", "delete", "blob", "blob-insert", "blob-delete",
                                           "blob-large", "blob-huge", "keys", "mixed", "delete-run"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// An index whose entries differ from the records (an entry missing, or one
// under a key the record no longer has) fails the index's own check, and a
// repair-open rebuilds exactly that index.
TEST(DiskTableRepair, AnIndexOutOfStepWithItsRecordsIsReportedAndRebuilt) {
  for (const bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing entry" : "entry under a wrong key");
    test::TempDatabasePath path;
    MakeTable(path.str());
    int32_t by_id_root = -1;
    {
      Process p(path.str(), false);
      p.Open();
      TKSTBaseIndexManager& indexes = *p.Table().IndexManager();
      by_id_root = indexes.IndexDefs().GetItem(0)->RootPage;
      auto* by_name = static_cast<TKSTBTreeRecordIndex*>(indexes.GetIndex(indexes.IndexDefs().GetItem(1)->ObjectID));
      ASSERT_TRUE(p.Find(8));
      if (missing) {
        by_name->DeleteEntry(&p.cursor);
      } else {
        p.SetKeys(8, "zz");
        by_name->InsertEntry(&p.cursor);
      }
      p.Table().CommitOperation(p.cursor.SessionID(), false);
      const test::Caught caught = test::CaptureEngineError([&] { by_name->CheckIntegrity(p.cursor.SessionID()); });
      EXPECT_EQ(caught.code, kErrIndexDiffersFromRecords.code);
      EXPECT_NE(caught.message.find("ByName"), std::string::npos) << caught.message;
    }
    Process q(path.str(), false);
    q.cursor.RepairOnOpen = true;
    q.Open();
    Records live = ReadAll(q);
    EXPECT_EQ(live.size(), static_cast<size_t>(kRecords));
    ExpectIndexesInStep(q, live);
    // The index that was whole kept its tree.
    EXPECT_EQ(q.Table().IndexManager()->IndexDefs().GetItem(0)->RootPage, by_id_root);
  }
}

// ---- autoinc counters after a repair ----------------------------------------

// A new file with a table whose ID is an AUTOINC field under a UNIQUE
// constraint, holding kRecords records numbered by the counter.
void MakeAutoincTable(const std::string& path) {
  TKSTDiskDatabaseData maker;
  maker.DatabaseName = path;
  maker.CreateDatabase();
  Process p(path, false);
  p.Create(true, true, false);
  p.Open();
  for (int i = 1; i <= kRecords; ++i) ASSERT_TRUE(p.Post(0, NameOf(i)));
}

// Posts one record with its ID left to the counter and answers the ID it got
// (-1 when the post failed).
int32_t PostNext(Process& p) {
  bool posted = false;
  EXPECT_NO_THROW(posted = p.Post(0, "next"));
  return posted ? p.ID() : -1;
}

// A commit cut between the record pages and the most-updated file leaves
// records whose autoinc values the stored counter never reached. Here the
// counter is put back by hand, for every amount it may lag: a repair-open
// moves it past the highest stored value, so the next post takes a new ID.
TEST(DiskTableRepair, RepairOpenMovesAutoincCountersPastTheStoredRecords) {
  for (const int64_t lagging_counter : {int64_t{0}, int64_t{7}, int64_t{kRecords - 1}}) {
    SCOPED_TRACE("counter " + std::to_string(lagging_counter));
    test::TempDatabasePath path;
    MakeAutoincTable(path.str());
    {
      Process p(path.str(), false);
      p.Open();
      const TKSTSessionID s = p.cursor.SessionID();
      p.Table().FieldManager()->SetCounter(test::kID, lagging_counter);
      p.Table().SaveMostUpdated(s);
      p.Table().CommitOperation(s, false);
    }
    {
      Process q(path.str(), false);
      q.cursor.RepairOnOpen = true;
      q.Open();
      EXPECT_EQ(q.Table().FieldManager()->Counters()[test::kID], kRecords);
      EXPECT_EQ(PostNext(q), kRecords + 1);
    }
    // The repaired counter was stored: a later plain open goes on from it.
    Process r(path.str(), false);
    r.Open();
    EXPECT_EQ(PostNext(r), kRecords + 2);
  }
}

// A counter that is ahead of the records (their highest values deleted) is
// not moved back by a repair: values handed out once stay used.
TEST(DiskTableRepair, RepairOpenKeepsACounterThatIsAheadOfTheRecords) {
  test::TempDatabasePath path;
  MakeAutoincTable(path.str());
  {
    Process p(path.str(), false);
    p.Open();
    ASSERT_TRUE(p.Find(kRecords));
    ASSERT_TRUE(p.Table().DeleteRecord(p.cursor));
  }
  Process q(path.str(), false);
  q.cursor.RepairOnOpen = true;
  q.Open();
  EXPECT_EQ(PostNext(q), kRecords + 1);
}

// A process killed at each page write of an autoinc post: after the
// repair-open the next post takes an ID that no stored record has.
TEST(DiskTableRepair, AKilledAutoincPostLeavesNoValueToBeHandedOutTwice) {
  test::TempDatabasePath base;
  MakeAutoincTable(base.str());
  test::TempDatabasePath crash;
  std::filesystem::copy_file(base.str(), crash.str(), std::filesystem::copy_options::overwrite_existing);
  const std::map<std::string, std::string> vars{
      {"KST_CHILD_OP", "autoinc-crash"}, {"KST_CHILD_PATH", crash.str()}, {"KST_CHILD_KILL", "0"}};
  const int writes = test::RunChild(vars);
  ASSERT_GT(writes, 1);
  ASSERT_LT(writes, 90);
  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE("killed at write " + std::to_string(n));
    std::filesystem::copy_file(base.str(), crash.str(), std::filesystem::copy_options::overwrite_existing);
    auto killing = vars;
    killing["KST_CHILD_KILL"] = std::to_string(n);
    pid_t pid = -1;
    ASSERT_TRUE(test::SpawnSelf(killing, nullptr, &pid));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    Process q(crash.str(), false);
    q.cursor.RepairOnOpen = true;
    ASSERT_NO_THROW(q.Open());
    const std::vector<int32_t> ids = q.ScanIDs();
    ASSERT_GE(ids.size(), static_cast<size_t>(kRecords));
    const int32_t highest = *std::max_element(ids.begin(), ids.end());
    const int32_t next = PostNext(q);
    EXPECT_GT(next, highest);
  }
}

// ---- kills from outside ----------------------------------------------------

// The picture a record of the churn carries: none for every third ID, else
// bytes that follow from its keys (so a record and its picture can be
// checked against each other), shared or large.
std::string ChurnPicture(int32_t id, const std::string& name) {
  if (id % 3 == 0) return "";
  const size_t length = id % 7 == 1 ? 9000 : 200 + static_cast<size_t>(id % 13) * 150;
  std::string bytes(length, static_cast<char>('a' + id % 26));
  bytes.replace(0, std::min(name.size(), length), name.substr(0, length));
  return bytes;
}
std::string ChurnName(int32_t id, int32_t round) { return "c" + std::to_string(id * 7919 % 1000) + "r" + std::to_string(round); }

// A disk whose every write takes a while (written through at once, as a
// commit's pages are): a commit then takes most of the churn's time, so most
// kills cut one instead of falling between two.
class SlowWrites final : public platform::TForwardingFileSystem {
 public:
  SlowWrites() : TForwardingFileSystem(platform::RealFileSystem()) {}
  ssize_t PWrite(int fd, const void* buffer, size_t count, off_t position) override {
    ::usleep(300);
    return TForwardingFileSystem::PWrite(fd, buffer, count, position);
  }
};

// Changes records until killed (or after a bound): inserts, deletes, key and
// picture changes, alone and in small transactions. Says "ready" once its
// first changes are committed.
int ChurnChild() {
  SlowWrites slow;
  platform::TScopedFileSystem install(slow);
  Process p(test::ChildVar("KST_CHILD_PATH"), false);
  p.Open();
  std::mt19937 random(static_cast<uint32_t>(std::stoul(test::ChildVar("KST_CHILD_SEED"))));
  std::vector<int32_t> ids = p.ScanIDs();
  int32_t next_id = ids.empty() ? 1 : *std::max_element(ids.begin(), ids.end()) + 1;
  const uint32_t start = platform::GetTickCount();
  int32_t round = 0;
  bool said = false;
  while (platform::GetTickCount() - start < 20000) {
    if (!said && round >= 6) {
      std::printf("ready\n");
      std::fflush(stdout);
      said = true;
    }
    const bool transaction = random() % 3 == 0;
    if (transaction) p.StartTransaction();
    const int changes = transaction ? 3 : 1;
    for (int c = 0; c < changes; ++c) {
      ++round;
      const uint32_t what = random() % 3;
      if (ids.size() < 10 || (what == 0 && ids.size() < 40)) {
        const int32_t id = next_id++;
        const std::string name = ChurnName(id, round);
        if (!p.Insert(id, name, ChurnPicture(id, name))) return 93;
        ids.push_back(id);
        continue;
      }
      const size_t at = random() % ids.size();
      if (!p.Find(ids[at])) return 94;
      if (what == 1) {
        if (!p.Table().DeleteRecord(p.cursor)) return 95;
        ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(at));
        continue;
      }
      p.BeginEdit();
      const int32_t id = next_id++;
      const std::string name = ChurnName(id, round);
      p.SetKeys(id, name);
      p.SetPicture(ChurnPicture(id, name));
      if (!p.Table().UpdateRecord(p.cursor)) return 96;
      ids[at] = id;
    }
    if (transaction) p.Commit();
  }
  return 0;
}

TEST(DiskTableKills, RepairAfterRandomKillsKeepsRecordsIndexesAndBlobsInStep) {
  test::TempDatabasePath path;
  {
    TKSTDiskDatabaseData maker;
    maker.DatabaseName = path.str();
    maker.CreateDatabase();
    Process p(path.str(), false);
    p.Create(true, false, true);
    p.Open();
    for (int32_t id = 1; id <= kRecords; ++id) ASSERT_TRUE(p.Insert(id, ChurnName(id, 0), ChurnPicture(id, ChurnName(id, 0))));
  }
  std::mt19937 random(20261213);
  // A kill that falls between two commits leaves nothing to repair: the
  // kills go on until a few fell inside one (most do).
  constexpr int kMaxKills = 24;
  constexpr int kRepairs = 5;
  int repairs = 0;
  int kill_count = 0;
  for (int kill_no = 0; kill_no < kMaxKills && repairs < kRepairs; ++kill_no) {
    ++kill_count;
    SCOPED_TRACE("kill " + std::to_string(kill_no));
    {
      test::RunningChild child({{"KST_CHILD_OP", "table-churn"},
                                {"KST_CHILD_PATH", path.str()},
                                {"KST_CHILD_SEED", std::to_string(random())}});
      ASSERT_EQ(child.ReadLine(), "ready");
      platform::Sleep(static_cast<uint32_t>(random() % 40));
      ASSERT_EQ(kill(child.Pid(), SIGKILL), 0);
      EXPECT_EQ(child.Finish(), -1);
    }
    Process q(path.str(), false);
    const bool repaired = q.NeedsRepair();
    repairs += repaired ? 1 : 0;
    q.cursor.RepairOnOpen = repaired;
    ASSERT_NO_THROW(q.Open());
    Records live;
    ASSERT_NO_THROW(live = ReadAll(q));
    EXPECT_EQ(static_cast<int64_t>(live.size()), q.Count());
    for (const auto& [id, state] : live) EXPECT_EQ(state.picture, ChurnPicture(id, state.name)) << id;
    ExpectIndexesInStep(q, live);
  }
  // The last repair made the file whole.
  EXPECT_EQ(repairs, kRepairs) << kill_count;
  Process last(path.str(), false);
  EXPECT_FALSE(last.NeedsRepair());
}

}  // namespace
}  // namespace kst
