// A process killed at each page write of a change that gives pages up, in a
// file of 512-byte pages: an index drop (the index's tree goes; the table's
// definitions, three pages, are rewritten), a drop that shrinks the
// definitions from three pages to two, a transaction that empties records'
// BLOB values (their shared pages go with a commit of its own, and the
// BLOB-page directory's tree shrinks) and the emptying of a table (every
// record, BLOB and directory page goes). Another process has the file open
// all along. After each kill a third process makes a new table and fills
// it before anyone repairs, so that it is handed whatever pages the kill
// left free. The process that had the file open must then find the changed
// table readable as the change found it or as it left it (every record with
// its BLOB whole, every index readable in its order, new records and BLOBs
// taken); a new open, repairing where the file asks, must find the same
// with each index agreeing with a scan and passing its own check; and the
// new table holds what it was given. The kills fall before the change
// takes, after it, and between a commit's writes and its frees.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/disk/InternalDBTransactedAccessFile.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/storage/table/BTreeRecordIndex.h"
#include "platform/sys/FaultyFileSystem.h"
#include "tests/engine/storage/disk/DiskTableProcess.h"
#include "tests/engine/storage/file/DiskTestDatabase.h"
#include "tests/support/ChildProcess.h"

namespace kst {
namespace {

using test::Process;

constexpr uint16_t kFreedKillPageSize = 512;
// Records of the table made after each kill: more pages than any change
// here gives up.
constexpr int32_t kFillRecords = 60;
const std::string kFilled = "LATER";

// The BLOB rewrite's table has a shared page for each of its records'
// values, more than one page of its BLOB-page directory lists; the rewrite
// empties the values of the first kRewritten records (in one transaction),
// which frees their shared pages and shrinks the directory's tree.
bool IsBlobRewrite(const std::string& kind) { return kind == "blob-rewrite"; }
int32_t RecordsOf(const std::string& kind) { return IsBlobRewrite(kind) ? 80 : 24; }
constexpr int32_t kRewritten = 12;

std::string PictureOfLength(int32_t id, size_t length, char fill) {
  std::string bytes(length, fill);
  const std::string head = "pic" + std::to_string(id) + ":";
  bytes.replace(0, head.size(), head);
  return bytes;
}
// Shared values fill most of a page; in the other tables every fifth
// record's value takes pages of its own.
std::string FreedKillPicture(const std::string& kind, int32_t id) {
  const bool large = !IsBlobRewrite(kind) && id % 5 == 0;
  return PictureOfLength(id, large ? 1500 : 300, static_cast<char>('a' + id % 26));
}
std::string FreedKillName(int32_t id) { return "name" + std::to_string(1000 - id); }
std::string FilledPicture(int32_t id) { return std::string(300, static_cast<char>('A' + id % 26)); }

// An index name that packs badly: its definition alone takes a good part of
// a page of metadata.
std::string HeavyIndexName(int n) {
  std::string name = "Heavy" + std::to_string(n) + "_";
  uint32_t x = 2463534242u + static_cast<uint32_t>(n);
  while (name.size() < 250) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    name.push_back(static_cast<char>('A' + x % 26));
  }
  return name;
}
// The index changes' table has five of them (three pages of metadata);
// the others, none.
int HeavyIndexesOf(const std::string& kind) { return kind == "index-drop" || kind == "metadata-shrink" ? 5 : 0; }

void AddFreedKillField(TKSTFieldDefs& defs, const std::string& name, uint8_t kind, int32_t size = 0) {
  TKSTFieldDef* f = defs.AddFieldDef();
  f->SetName(name);
  f->SetDataType(kind, size);
}

// PEOPLE (the fields of Process) indexed by ID, by Name and by the kind's
// heavy indexes over ID (descending).
void CreatePeople(Process& p, const std::string& kind) {
  TKSTFieldDefs fields;
  AddFreedKillField(fields, "ID", fkInteger);
  AddFreedKillField(fields, "Name", fkString, 20);
  AddFreedKillField(fields, "Picture", fkBlob);
  TKSTIndexDefs indexes;
  TKSTIndexDef* by_id = indexes.AddIndexDef();
  by_id->SetName("ByID");
  by_id->SetColumns({"ID"}, {""}, {""});
  by_id->IsUnique = 1;
  TKSTIndexDef* by_name = indexes.AddIndexDef();
  by_name->SetName("ByName");
  by_name->SetColumns({"Name"}, {""}, {""});
  for (int n = 0; n < HeavyIndexesOf(kind); ++n) {
    TKSTIndexDef* heavy = indexes.AddIndexDef();
    heavy->SetName(HeavyIndexName(n));
    heavy->SetColumns({"ID"}, {"DESC"}, {""});
  }
  p.Table().CreateTable(p.cursor, fields, indexes, TKSTConstraintDefs{});
}

// The pages of a table's metadata chain as the closed file holds them.
size_t MetadataPages(const std::string& path, const std::string& table) {
  int32_t start = -1;
  {
    Process p(path, false, "");
    start = p.db.FindTableEntry(table).metadata_start;
  }
  TKSTDiskPageManager pages;
  test::OpenTestDatabase(pages, path);
  TKSTInternalDBTransactedAccessFile file(pages, kPageTypeTableMetaData);
  file.Open(start);
  const size_t count = file.StoredChain(kDatabaseSessionID).size();
  pages.CloseDatabaseFile();
  return count;
}

void MakeFreedKillFile(const std::string& path, const std::string& kind) {
  {
    TKSTDiskDatabaseData maker;
    maker.DatabaseName = path;
    maker.PageSize = kFreedKillPageSize;
    maker.MaxConnections = 20;
    maker.CreateDatabase();
  }
  Process p(path, false, "PEOPLE");
  CreatePeople(p, kind);
  p.Open();
  for (int32_t id = 1; id <= RecordsOf(kind); ++id)
    ASSERT_TRUE(p.Insert(id, FreedKillName(id), FreedKillPicture(kind, id)));
}

int32_t IndexIDNamed(Process& p, const std::string& name) {
  const TKSTIndexDefs& defs = p.Table().IndexManager()->IndexDefs();
  for (int32_t i = 0; i < defs.GetCount(); ++i)
    if (defs.GetItem(i)->Name() == name) return defs.GetItem(i)->ObjectID;
  return -1;
}

// The index a change drops: ByName's tree has many pages, a heavy index's
// definition fills much of a page of metadata; none for the other changes.
std::string DroppedIndexName(const std::string& kind) {
  if (kind == "index-drop") return "ByName";
  if (kind == "metadata-shrink") return HeavyIndexName(1);
  return "";
}

// Child: the change of KST_CHILD_KIND on PEOPLE as a multi-user process.
// With KST_CHILD_KILL = n > 0 it dies at the nth page write of the change,
// else it answers how many writes the change made.
int FreedPagesChild() {
  if (test::ChildVar("KST_CHILD_OP") != "freed-kill") return test::kNotMyChildOp;
  const std::string kind = test::ChildVar("KST_CHILD_KIND");
  Process p(test::ChildVar("KST_CHILD_PATH"), true, "PEOPLE");
  p.Open();
  const int64_t kill_at = std::stoll(test::ChildVar("KST_CHILD_KILL"));
  const std::string dropped = DroppedIndexName(kind);
  const int32_t index_id = dropped.empty() ? -1 : IndexIDNamed(p, dropped);
  if (!dropped.empty() && index_id < 0) return 90;
  platform::TFaultyFileSystem faulty;
  if (kill_at > 0)
    faulty.Add({.call = platform::TFileCall::kWrite, .nth = kill_at, .action = platform::TFileFault::kKill});
  platform::TScopedFileSystem install(faulty);
  if (index_id >= 0) {
    p.Table().DeleteIndex(index_id, &p.cursor);
  } else if (IsBlobRewrite(kind)) {
    p.StartTransaction();
    for (int32_t id = 1; id <= kRewritten; ++id) {
      if (!p.Find(id)) return 91;
      p.BeginEdit();
      p.SetPicture("");
      if (!p.Table().UpdateRecord(p.cursor)) return 91;
    }
    p.Commit();
  } else if (kind == "empty") {
    p.Close();
    p.Table().EmptyTable(&p.cursor);
  } else {
    return 93;
  }
  return kill_at > 0 ? 92 : static_cast<int>(faulty.Calls(platform::TFileCall::kWrite));
}
KST_CHILD_MAIN(FreedPagesChild);

struct FreedKillRecord {
  std::string name;
  std::string picture;
  bool operator==(const FreedKillRecord&) const = default;
};
using FreedKillRecords = std::map<int32_t, FreedKillRecord>;
void PrintTo(const FreedKillRecord& r, std::ostream* os) {
  *os << "{" << r.name << ", " << r.picture.size() << " bytes '" << r.picture.substr(0, 12) << "'}";
}

FreedKillRecords ReadEvery(Process& p) {
  FreedKillRecords all;
  p.cursor.Bof = true;
  p.cursor.Eof = false;
  while (p.Table().GetRecord(p.cursor, grmNext) == grRecordRead) all[p.ID()] = {p.Name(), p.Picture()};
  return all;
}

// The IDs each index of the table yields: every one a record of `known`,
// in the index's own order; with `in_step`, exactly the records of `live`
// (a scan's) and the index passes its own check. (A commit cut short may
// leave an index out of step with the records until the table is opened
// for repair.) Answers the names of the indexes.
std::set<std::string> ExpectIndexesRead(Process& p, const FreedKillRecords& live, const FreedKillRecords& known,
                                        bool in_step) {
  std::vector<int32_t> ids;
  for (const auto& [id, record] : live) ids.push_back(id);
  std::set<std::string> names;
  const TKSTIndexDefs& defs = p.Table().IndexManager()->IndexDefs();
  for (int32_t n = 0; n < defs.GetCount(); ++n) {
    const std::string name = defs.GetItem(n)->Name();
    names.insert(name);
    SCOPED_TRACE("index " + name.substr(0, 12));
    const std::vector<int32_t> by_index = p.ScanIDsByIndex(n);
    for (const int32_t id : by_index) EXPECT_TRUE(known.count(id)) << "a record nobody wrote: " << id;
    for (size_t i = 1; i < by_index.size(); ++i) {
      if (!known.count(by_index[i - 1]) || !known.count(by_index[i])) continue;
      if (name == "ByName") {
        EXPECT_LE(known.at(by_index[i - 1]).name, known.at(by_index[i]).name);
      } else if (name == "ByID") {
        EXPECT_LT(by_index[i - 1], by_index[i]);
      } else {
        EXPECT_GT(by_index[i - 1], by_index[i]);
      }
    }
    if (!in_step) continue;
    std::vector<int32_t> sorted = by_index;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, ids);
    auto* index = static_cast<TKSTBTreeRecordIndex*>(p.Table().IndexManager()->GetIndex(defs.GetItem(n)->ObjectID));
    EXPECT_NO_THROW(index->CheckIntegrity(p.cursor.SessionID()));
  }
  return names;
}

struct FreedKillExpectation {
  FreedKillRecords before;
  FreedKillRecords after;  // the records as the change leaves them
  std::set<std::string> indexes_before;
  std::set<std::string> indexes_after;
  // Every record either holds.
  FreedKillRecords Known() const {
    FreedKillRecords known = before;
    known.insert(after.begin(), after.end());
    return known;
  }
};

// What a look at PEOPLE found.
struct FreedKillLook {
  bool took = false;  // the change stands (the index set, or a record, as after)
  bool held = false;  // the change does not (the index set, or a record, as before)
  FreedKillRecords added;
};

// PEOPLE as p sees it (opened for repair when asked): every record as
// before or after the change, its BLOB whole, the index set before or
// after, each index readable (and in step with the records when asked);
// then it takes new records and BLOBs (from ID `first_new` on) and reads
// them back.
FreedKillLook ExpectPeopleWhole(Process& p, const FreedKillExpectation& e, bool repair, bool in_step,
                                int32_t first_new) {
  FreedKillLook look;
  p.cursor.RepairOnOpen = repair;
  try {
    p.Open();
  } catch (const std::exception& ex) {
    ADD_FAILURE() << "PEOPLE does not open: " << ex.what();
    return look;
  }
  FreedKillRecords live;
  try {
    live = ReadEvery(p);
  } catch (const std::exception& ex) {
    ADD_FAILURE() << "PEOPLE does not read: " << ex.what();
    p.Close();
    return look;
  }
  for (const auto& [id, record] : live) {
    const bool as_before = e.before.count(id) && e.before.at(id) == record;
    const bool as_after = e.after.count(id) && e.after.at(id) == record;
    EXPECT_TRUE(as_before || as_after) << "record " << id << " reads '" << record.name << "' with a picture of "
                                       << record.picture.size() << " bytes: '" << record.picture.substr(0, 12)
                                       << "'";
    if (as_before && !as_after) look.held = true;
    if (as_after && !as_before) look.took = true;
  }
  // A record the change keeps is there, as before or as after.
  for (const auto& [id, record] : e.after) EXPECT_TRUE(live.count(id)) << "record " << id << " is gone";
  if (e.after.size() < e.before.size()) (live.size() > e.after.size() ? look.held : look.took) = true;
  const FreedKillRecords known = e.Known();
  try {
    const std::set<std::string> names = ExpectIndexesRead(p, live, known, in_step);
    EXPECT_TRUE(names == e.indexes_before || names == e.indexes_after) << names.size() << " indexes";
    if (e.indexes_before != e.indexes_after) (names == e.indexes_after ? look.took : look.held) = true;
  } catch (const std::exception& ex) {
    ADD_FAILURE() << "an index of PEOPLE does not read: " << ex.what();
  }
  try {
    for (int32_t id = first_new; id < first_new + 6; ++id) {
      const std::string picture = FreedKillPicture("", id);
      if (!p.Insert(id, FreedKillName(id), picture)) throw std::runtime_error("an insert failed");
      look.added[id] = {FreedKillName(id), picture};
    }
    FreedKillRecords now = ReadEvery(p);
    for (const auto& [id, record] : look.added) EXPECT_EQ(now[id], record) << id;
    FreedKillRecords known_now = known;
    known_now.insert(now.begin(), now.end());
    ExpectIndexesRead(p, now, known_now, in_step);
  } catch (const std::exception& ex) {
    ADD_FAILURE() << "PEOPLE does not take new records: " << ex.what();
  }
  p.Close();
  return look;
}

// The new table holds the records it was given.
void ExpectFilledWhole(Process& p) {
  try {
    p.Open();
    const FreedKillRecords all = ReadEvery(p);
    bool whole = all.size() == static_cast<size_t>(kFillRecords);
    for (int32_t id = 1; id <= kFillRecords; ++id)
      whole = whole && all.count(id) && all.at(id) == FreedKillRecord{"later", FilledPicture(id)};
    EXPECT_TRUE(whole) << kFilled << " holds " << all.size() << " records";
    p.Close();
  } catch (const std::exception& ex) {
    ADD_FAILURE() << kFilled << " does not read: " << ex.what();
  }
}

// The pages the file's maps count as used.
int32_t UsedPages(const std::string& path) {
  TKSTDiskPageManager pages;
  test::OpenTestDatabase(pages, path);
  int32_t used = 0;
  TKSTDatabaseFreeSpaceManager& maps = *pages.FreeSpaceManager();
  for (int32_t page = 0; page < pages.GetMainHeader().TotalPageCount; ++page)
    if (!maps.IsMapPage(page) && maps.IsPageUsed(page)) ++used;
  pages.CloseDatabaseFile();
  return used;
}

class FreedPagesKill : public ::testing::TestWithParam<const char*> {};

TEST_P(FreedPagesKill, LeavesNoNamedPageFreeForAnotherTableToTake) {
  const std::string kind = GetParam();
  test::TempDatabasePath base;
  MakeFreedKillFile(base.str(), kind);
  FreedKillExpectation expected;
  for (int32_t id = 1; id <= RecordsOf(kind); ++id)
    expected.before[id] = {FreedKillName(id), FreedKillPicture(kind, id)};
  expected.indexes_before = {"ByID", "ByName"};
  for (int n = 0; n < HeavyIndexesOf(kind); ++n) expected.indexes_before.insert(HeavyIndexName(n));
  expected.indexes_after = expected.indexes_before;
  expected.indexes_after.erase(DroppedIndexName(kind));
  if (kind != "empty") expected.after = expected.before;
  if (IsBlobRewrite(kind))
    for (int32_t id = 1; id <= kRewritten; ++id) expected.after[id].picture.clear();

  test::TempDatabasePath run;
  std::filesystem::copy_file(base.str(), run.str(), std::filesystem::copy_options::overwrite_existing);
  const std::map<std::string, std::string> vars{{"KST_CHILD_OP", "freed-kill"}, {"KST_CHILD_KIND", kind}};
  auto with = [&](const std::string& kill) {
    auto v = vars;
    v["KST_CHILD_PATH"] = run.str();
    v["KST_CHILD_KILL"] = kill;
    return v;
  };
  const size_t metadata_before = MetadataPages(run.str(), "PEOPLE");
  const int writes = test::RunChild(with("0"));
  ASSERT_GT(writes, 1);
  ASSERT_LT(writes, 90);
  const size_t metadata_after = MetadataPages(run.str(), "PEOPLE");
  if (kind == "metadata-shrink") {
    ASSERT_LT(metadata_after, metadata_before);
    ASSERT_GT(metadata_after, 1u);  // more than the first page is written
  } else {
    ASSERT_EQ(metadata_after, metadata_before);
  }
  // The change gives pages up.
  const int32_t used_after = UsedPages(run.str());
  ASSERT_LT(used_after, UsedPages(base.str()));

  int took = 0, held = 0, between = 0;
  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE(kind + " killed at write " + std::to_string(n));
    std::filesystem::copy_file(base.str(), run.str(), std::filesystem::copy_options::overwrite_existing);
    int32_t used_at_kill = 0;
    FreedKillLook first;
    {
      Process watcher(run.str(), true, "PEOPLE");
      // It has read the table (and cached its pages) before the change.
      watcher.Open();
      ASSERT_EQ(ReadEvery(watcher), expected.before);
      watcher.Close();
      ASSERT_EQ(test::RunChild(with(std::to_string(n))), -1) << "the child was not killed";
      used_at_kill = UsedPages(run.str());
      {
        // Nobody has repaired anything: the new table is handed whatever
        // the maps call free.
        Process filler(run.str(), true, kFilled);
        filler.Create();
        filler.Open();
        filler.StartTransaction();
        for (int32_t id = 1; id <= kFillRecords; ++id) ASSERT_TRUE(filler.Insert(id, "later", FilledPicture(id)));
        filler.Commit();
        filler.Close();
      }
      SCOPED_TRACE("the process that had the file open");
      first = ExpectPeopleWhole(watcher, expected, false, false, 501);
    }
    // What the first look added stands either way.
    FreedKillExpectation now = expected;
    for (const auto& [id, record] : first.added) now.before[id] = now.after[id] = record;
    Process fresh(run.str(), false, "PEOPLE");
    SCOPED_TRACE(fresh.NeedsRepair() ? "a new open, repairing" : "a new open");
    const FreedKillLook look = ExpectPeopleWhole(fresh, now, fresh.NeedsRepair(), true, 601);
    Process filled(run.str(), false, kFilled);
    ExpectFilledWhole(filled);
    took += look.took ? 1 : 0;
    held += look.held ? 1 : 0;
    // The change stands and the pages it gave up are still taken: the kill
    // fell between the writes of a commit and its releases.
    if (look.took && !look.held && used_at_kill > used_after) ++between;
  }
  // The kills came before the change took, after it, and between its
  // writes and the releases of the pages it gave up.
  EXPECT_GT(took, 0);
  EXPECT_GT(held, 0);
  EXPECT_GT(between, 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, FreedPagesKill,
                         ::testing::Values("index-drop", "metadata-shrink", "blob-rewrite", "empty"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace kst
