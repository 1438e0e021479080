// A process killed at each page write of a change (through the file-system
// seam) for an insert, an update and a delete, with and without BLOBs: the
// next open reports whether repair is needed, the (repair) open succeeds,
// every record the change did not touch reads back intact, the touched
// record is in its old or its new state, BLOBs included, and the table goes
// on taking and reading BLOBs. A change that frees BLOB values commits twice
// (the change, then the frees): a kill between the two leaves the file
// consistent with the old values' pages lost, which must do no harm.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "platform/sys/FaultyFileSystem.h"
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

// The touched record of each change and its new state.
constexpr int kInserted = 1000;
constexpr int kUpdated = 5;
constexpr int kDeleted = 6;
constexpr int kBlobUpdated = 9;
constexpr int kBlobDeleted = 7;
const std::string kNewName = "five-new";
const std::string kNewPicture(6000, 'N');
// Fits beside another record's picture on its shared page.
const std::string kInsertedPicture(500, 'i');
const std::string kNewLargePicture(9000, 'M');

// The record a change touches (0: an insert's new record).
int TouchedID(const std::string& kind) {
  if (kind == "update") return kUpdated;
  if (kind == "delete") return kDeleted;
  if (kind == "blob") return kBlobUpdated;
  if (kind == "blob-delete") return kBlobDeleted;
  if (kind == "blob-large") return kLargeID;
  return 0;
}
bool FreesBlobs(const std::string& kind) { return kind == "blob" || kind == "blob-delete" || kind == "blob-large"; }

// Runs one change; with KST_CHILD_KILL = n > 0 the process dies at the nth
// page write from the change's start, else it answers how many writes the
// change made.
int CrashChild() {
  Process p(test::ChildVar("KST_CHILD_PATH"), false);
  p.Open();
  const std::string kind = test::ChildVar("KST_CHILD_KIND");
  const int64_t kill_at = std::stoll(test::ChildVar("KST_CHILD_KILL"));
  const bool edits = kind == "update" || kind == "blob" || kind == "blob-large";
  const bool deletes = kind == "delete" || kind == "blob-delete";
  if (edits || deletes) {
    if (!p.Find(TouchedID(kind))) return 90;
    if (edits) p.BeginEdit();
  }
  platform::TFaultyFileSystem faulty;
  if (kill_at > 0)
    faulty.Add({.call = platform::TFileCall::kWrite, .nth = kill_at, .action = platform::TFileFault::kKill});
  platform::TScopedFileSystem install(faulty);
  bool done = false;
  if (kind == "insert") {
    done = p.Insert(kInserted, "inserted");
  } else if (kind == "blob-insert") {
    done = p.Insert(kInserted, "inserted", kInsertedPicture);
  } else if (kind == "update") {
    std::memset(p.record.data() + p.Field(test::kName).MemoryOffset, 0, 20);
    std::memcpy(p.record.data() + p.Field(test::kName).MemoryOffset, kNewName.data(), kNewName.size());
    done = p.Table().UpdateRecord(p.cursor);
  } else if (deletes) {
    done = p.Table().DeleteRecord(p.cursor);
  } else if (kind == "blob" || kind == "blob-large") {
    p.SetPicture(kind == "blob" ? kNewPicture : kNewLargePicture);
    done = p.Table().UpdateRecord(p.cursor);
  }
  if (!done) return 91;
  return kill_at > 0 ? 92 : static_cast<int>(faulty.Calls(platform::TFileCall::kWrite));
}

int ChildMain() {
  if (test::ChildVar("KST_CHILD_OP") == "table-crash") return CrashChild();
  return test::kNotMyChildOp;
}

KST_CHILD_MAIN(ChildMain);

struct State {
  std::string name;
  std::string picture;
  bool operator==(const State&) const = default;
};

std::map<int32_t, State> ReadAll(Process& p) {
  std::map<int32_t, State> all;
  p.cursor.Bof = true;
  p.cursor.Eof = false;
  while (p.Table().GetRecord(p.cursor, grmNext) == grRecordRead) all[p.ID()] = {p.Name(), p.Picture()};
  return all;
}

class DiskTableCrash : public ::testing::TestWithParam<const char*> {};

TEST_P(DiskTableCrash, AKilledCommitLeavesEveryRecordWholeAfterRepair) {
  const std::string kind = GetParam();
  test::TempDatabasePath base;
  {
    TKSTDiskDatabaseData maker;
    maker.DatabaseName = base.str();
    maker.CreateDatabase();
    Process p(base.str(), false);
    p.Create();
    p.Open();
    for (int i = 1; i <= kRecords; ++i) ASSERT_TRUE(p.Insert(i, NameOf(i), PictureOf(i)));
  }
  std::map<int32_t, State> before;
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

    // Killed at the commit's last write (the header that closes it), the
    // file is left marked: its open asks for repair. (Earlier writes may be
    // page allocations and temporary files, made before the commit starts,
    // or the kill may fall between a change's two commits: the file is then
    // consistent and opens as it is.)
    Process q(crash.str(), false);
    if (n == writes) {
      EXPECT_TRUE(q.NeedsRepair());
    }
    const bool repaired = q.NeedsRepair();
    q.cursor.RepairOnOpen = repaired;
    ASSERT_NO_THROW(q.Open());
    std::map<int32_t, State> after;
    ASSERT_NO_THROW(after = ReadAll(q));
    EXPECT_EQ(static_cast<int64_t>(after.size()), q.Count());
    const int touched = TouchedID(kind);
    for (const auto& [id, state] : before) {
      if (id != touched) {
        ASSERT_TRUE(after.count(id)) << id;
        EXPECT_EQ(after[id], state) << id;
        continue;
      }
      if (kind == "delete" || kind == "blob-delete") {
        if (after.count(id)) {
          EXPECT_EQ(after[id], state);
        }
        if (!repaired && !after.count(id)) saw_between = true;
      } else if (kind == "update") {
        ASSERT_TRUE(after.count(id));
        const State updated{kNewName, state.picture};
        EXPECT_TRUE(after[id] == state || after[id] == updated) << after[id].name;
      } else {
        ASSERT_TRUE(after.count(id));
        const State updated{state.name, kind == "blob" ? kNewPicture : kNewLargePicture};
        EXPECT_TRUE(after[id] == state || after[id] == updated) << after[id].picture.size();
        if (!repaired && after[id] == updated) saw_between = true;
      }
    }
    if (after.count(kInserted)) {
      EXPECT_EQ(after[kInserted], (State{"inserted", kind == "blob-insert" ? kInsertedPicture : ""}));
    }
    EXPECT_LE(after.size(), before.size() + 1);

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
    std::map<int32_t, State> later;
    ASSERT_NO_THROW(later = ReadAll(q));
    for (const auto& [id, picture] : added) EXPECT_EQ(later[id], (State{NameOf(id), picture})) << id;
    EXPECT_EQ(later[3], (State{NameOf(3), std::string(700, 'w')}));
    EXPECT_EQ(later.count(1), 0u);
    for (const auto& [id, state] : after) {
      if (id != 1 && id != 3) {
        EXPECT_EQ(later[id], state) << id;
      }
    }
  }
  // The matrix reached the point between the two commits of a change that
  // frees BLOB values: the change stands, no repair asked for.
  EXPECT_EQ(saw_between, FreesBlobs(kind));
}

INSTANTIATE_TEST_SUITE_P(Changes, DiskTableCrash,
                         ::testing::Values("insert", "update", "delete", "blob", "blob-insert", "blob-delete",
                                           "blob-large"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace kst
