// A process killed at each page write of a table's creation and of a
// table's drop, in a file whose table list spans several pages (pages of
// 512 bytes and 6 tables: the new entry lies across two pages and takes a
// new last page, the drop moves the entries of every later page up and
// gives up the list's last page). Each kill is checked from a process that
// had the file open all along, then from a new open (each table opened for
// repair where the file asks): every other table is listed once and holds
// its records, the table made or dropped is whole (listed, and opens with
// what it held) or not listed at all, no page of a listed table is free in
// the maps, and a table made afterwards takes no page of another.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/disk/SystemDirectory.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/storage/format/SystemFileFormat.h"
#include "platform/sys/ByteOrder.h"
#include "platform/sys/FaultyFileSystem.h"
#include "tests/engine/storage/disk/DiskTableProcess.h"
#include "tests/engine/storage/file/DiskTestDatabase.h"
#include "tests/support/ChildProcess.h"

namespace kst {
namespace {

using test::Process;

constexpr uint16_t kListKillPageSize = 512;
constexpr int kListedTables = 6;
constexpr int kRecordsEach = 2;
// The table the drop removes: the entries of every later page move up.
const std::string kDropped = "T1";
const std::string kMade = "NEWT";
// Records of the table made after each kill: pages enough to take whatever
// the kill left free.
constexpr int32_t kLaterRecords = 20;

std::string ListedTable(int i) { return "T" + std::to_string(i); }
std::vector<int32_t> IDsOf(int i) {
  std::vector<int32_t> ids;
  for (int k = 1; k <= kRecordsEach; ++k) ids.push_back(i * 10 + k);
  return ids;
}

// The file before the change: the tables T0 .. T5, each of kRecordsEach
// records, in a database of 20 connection slots (one page per lock file).
void MakeListFile(const std::string& path) {
  {
    TKSTDiskDatabaseData maker;
    maker.DatabaseName = path;
    maker.PageSize = kListKillPageSize;
    maker.MaxConnections = 20;
    maker.CreateDatabase();
  }
  for (int i = 0; i < kListedTables; ++i) {
    Process p(path, false, ListedTable(i));
    p.Create();
    p.Open();
    for (int32_t id : IDsOf(i)) ASSERT_TRUE(p.Insert(id, "r" + std::to_string(id)));
  }
}

// Child: makes NEWT (KST_CHILD_OP list-create) or drops T1 (list-drop) as
// a multi-user process. With KST_CHILD_KILL = n > 0 it dies at the nth page
// write of the change, else it answers how many writes the change made.
int ListChangeChild() {
  const std::string op = test::ChildVar("KST_CHILD_OP");
  if (op != "list-create" && op != "list-drop") return test::kNotMyChildOp;
  Process p(test::ChildVar("KST_CHILD_PATH"), true, op == "list-create" ? kMade : kDropped);
  const int64_t kill_at = std::stoll(test::ChildVar("KST_CHILD_KILL"));
  platform::TFaultyFileSystem faulty;
  if (kill_at > 0)
    faulty.Add({.call = platform::TFileCall::kWrite, .nth = kill_at, .action = platform::TFileFault::kKill});
  platform::TScopedFileSystem install(faulty);
  if (op == "list-create")
    p.Create();
  else
    p.Table().DeleteTable(&p.cursor, false);
  return kill_at > 0 ? 92 : static_cast<int>(faulty.Calls(platform::TFileCall::kWrite));
}
KST_CHILD_MAIN(ListChangeChild);

// The IDs of a table's records in storage order, read through a cursor of
// p's session (opened for repair when asked); a failure is reported and
// gives no IDs.
std::vector<int32_t> ReadListedIDs(Process& p, const std::string& table, bool repair) {
  std::vector<int32_t> ids;
  TKSTCursorState c;
  c.Session = p.cursor.Session;
  c.TableName = table;
  c.RepairOnOpen = repair;
  auto* t = static_cast<TKSTDiskTableData*>(p.db.GetTableData(c));
  try {
    t->OpenTable(c);
  } catch (const std::exception& e) {
    ADD_FAILURE() << table << " does not open: " << e.what();
    return ids;
  }
  try {
    std::vector<uint8_t> record(static_cast<size_t>(t->GetRecordSize() + 7));
    c.CurrentRecord = record.data();
    const int32_t at = t->FieldManager()->FieldDefs().GetFieldDef(test::kID)->MemoryOffset;
    c.Bof = true;
    c.Eof = false;
    while (t->GetRecord(c, grmNext) == grRecordRead && ids.size() < 100)
      ids.push_back(platform::DecodeInt32(record.data() + at));
  } catch (const std::exception& e) {
    ADD_FAILURE() << table << " does not read: " << e.what();
  }
  t->CloseTable(c);
  return ids;
}

// What must hold after a change was cut.
struct ListExpectation {
  std::string changed;                                 // the table made or dropped
  std::vector<int32_t> changed_ids;                    // its records where it stands
  std::map<std::string, std::vector<int32_t>> others;  // every other table and its records
};

// Checks p's view of the file (see the file comment); answers whether the
// changed table stands.
bool ExpectListWhole(Process& p, const ListExpectation& e, bool repair) {
  std::vector<std::string> names;
  try {
    p.db.GetTableNames(names);
  } catch (const std::exception& ex) {
    ADD_FAILURE() << "the table names cannot be read: " << ex.what();
    return false;
  }
  std::map<std::string, int> listed;
  for (const std::string& n : names) ++listed[n];
  auto times = [&](const std::string& table) { return listed.count(table) ? listed.at(table) : 0; };
  for (const auto& [table, ids] : e.others) EXPECT_EQ(times(table), 1) << table;
  EXPECT_LE(times(e.changed), 1) << e.changed;
  for (const auto& [table, count] : listed)
    EXPECT_TRUE(e.others.count(table) || table == e.changed) << "a table nobody made: '" << table << "'";
  const bool stands = times(e.changed) == 1;
  for (const auto& [table, ids] : e.others) EXPECT_EQ(ReadListedIDs(p, table, repair), ids) << table;
  if (stands) {
    EXPECT_EQ(ReadListedIDs(p, e.changed, repair), e.changed_ids) << e.changed;
  }
  // The first pages of every listed table's files are in use.
  for (const auto& [table, count] : listed) {
    TKSTTableListFile::Location where{};
    try {
      where = p.db.FindTableEntry(table);
    } catch (const std::exception& ex) {
      ADD_FAILURE() << table << " is listed and not found: " << ex.what();
      continue;
    }
    for (const int32_t page : {where.metadata_start, where.most_updated_start, where.lock_file_start})
      EXPECT_TRUE(page > 0 && p.db.DiskPages()->FreeSpaceManager()->IsPageUsed(page))
          << "page " << page << " of " << table << " is free in the maps";
  }
  return stands;
}

// The names the stored table list holds as the file lies (nothing put
// right first); none when the list cannot be read.
std::optional<std::vector<std::string>> StoredListNames(const std::string& path) {
  const std::optional<std::vector<TableListEntry>> entries = test::StoredTableList(path);
  if (!entries) return std::nullopt;
  std::vector<std::string> names;
  for (const TableListEntry& entry : *entries) names.push_back(entry.TableName);
  return names;
}

class TableListKill : public ::testing::TestWithParam<const char*> {};

TEST_P(TableListKill, LeavesEveryOtherTableListedOnceAndTheChangedOneWholeOrGone) {
  const std::string op = GetParam();
  const bool create = op == "list-create";
  test::TempDatabasePath base;
  MakeListFile(base.str());
  ListExpectation expected;
  expected.changed = create ? kMade : kDropped;
  std::vector<std::string> names_before;
  for (int i = 0; i < kListedTables; ++i) {
    names_before.push_back(ListedTable(i));
    if (!create && ListedTable(i) == kDropped)
      expected.changed_ids = IDsOf(i);
    else
      expected.others[ListedTable(i)] = IDsOf(i);
  }
  std::vector<std::string> names_after = names_before;
  if (create)
    names_after.push_back(kMade);
  else
    std::erase(names_after, kDropped);
  ASSERT_EQ(StoredListNames(base.str()), names_before);

  test::TempDatabasePath run;
  std::filesystem::copy_file(base.str(), run.str(), std::filesystem::copy_options::overwrite_existing);
  const int writes = test::RunChild({{"KST_CHILD_OP", op}, {"KST_CHILD_PATH", run.str()}, {"KST_CHILD_KILL", "0"}});
  ASSERT_GT(writes, 1);
  ASSERT_LT(writes, 90);
  ASSERT_EQ(StoredListNames(run.str()), names_after);

  int torn = 0, took = 0, held = 0;
  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE(op + " killed at write " + std::to_string(n));
    std::filesystem::copy_file(base.str(), run.str(), std::filesystem::copy_options::overwrite_existing);
    {
      Process watcher(run.str(), true, "");
      ASSERT_EQ(test::RunChild({{"KST_CHILD_OP", op}, {"KST_CHILD_PATH", run.str()},
                                {"KST_CHILD_KILL", std::to_string(n)}}),
                -1)
          << "the child was not killed";
      const std::optional<std::vector<std::string>> stored = StoredListNames(run.str());
      if (stored != names_before && stored != names_after) ++torn;
      SCOPED_TRACE("a process that had the file open");
      ExpectListWhole(watcher, expected, false);
    }
    bool stands = false;
    {
      Process fresh(run.str(), false, "");
      SCOPED_TRACE(fresh.NeedsRepair() ? "a new open, repairing" : "a new open");
      stands = ExpectListWhole(fresh, expected, fresh.NeedsRepair());
    }
    ((stands == create) ? took : held) += 1;
    // Whatever pages the kill left free, none of them belongs to a listed
    // table: a table made now takes none of theirs.
    try {
      Process later(run.str(), false, "LATER");
      later.Create();
      later.Open();
      for (int32_t id = 1; id <= kLaterRecords; ++id) ASSERT_TRUE(later.Insert(id, "later" + std::to_string(id)));
      later.Close();
      SCOPED_TRACE("after a table was made");
      ListExpectation with_later = expected;
      for (int32_t id = 1; id <= kLaterRecords; ++id) with_later.others["LATER"].push_back(id);
      EXPECT_EQ(ExpectListWhole(later, with_later, false), stands);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "a table made after the kill: " << e.what();
    }
  }
  // The kills cut the list's own writes (the stored list was neither the
  // old nor the new one), and came both before and after the change took.
  EXPECT_GT(torn, 0);
  EXPECT_GT(took, 0);
  EXPECT_GT(held, 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, TableListKill, ::testing::Values("list-create", "list-drop"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The start page of the journal of a list change that the file's directory
// names; -1 when it names none.
int32_t NamedListJournal(const std::string& path) {
  TKSTDiskPageManager pages;
  test::OpenTestDatabase(pages, path);
  TKSTSystemDirectory directory(pages);
  directory.Load();
  const int32_t start = directory.FindEntry(SystemDirectoryEntry::kKindTableListJournal);
  pages.CloseDatabaseFile();
  return start;
}

// A drop cut inside the list's own writes leaves its journal named. A
// process that may only read lists the tables as the drop left them (read
// through the journal) and leaves the file as it lies; where the journal
// cannot be read, no change of the list is made from the list as it lies;
// else the next change finishes the cut drop first.
TEST(TableListChange, ACutChangeIsReadThroughItsJournalAndFinishedByTheNextChange) {
  test::TempDatabasePath base, run;
  MakeListFile(base.str());
  std::filesystem::copy_file(base.str(), run.str(), std::filesystem::copy_options::overwrite_existing);
  const int writes =
      test::RunChild({{"KST_CHILD_OP", "list-drop"}, {"KST_CHILD_PATH", run.str()}, {"KST_CHILD_KILL", "0"}});
  ASSERT_GT(writes, 1);
  ASSERT_LT(writes, 90);
  std::vector<std::string> before, after;
  for (int i = 0; i < kListedTables; ++i) {
    before.push_back(ListedTable(i));
    if (ListedTable(i) != kDropped) after.push_back(ListedTable(i));
  }
  // The first kill that leaves the stored list torn.
  bool found = false;
  for (int n = 1; n <= writes && !found; ++n) {
    std::filesystem::copy_file(base.str(), run.str(), std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(test::RunChild({{"KST_CHILD_OP", "list-drop"}, {"KST_CHILD_PATH", run.str()},
                              {"KST_CHILD_KILL", std::to_string(n)}}),
              -1);
    const std::optional<std::vector<std::string>> stored = StoredListNames(run.str());
    found = stored != before && stored != after;
  }
  ASSERT_TRUE(found);
  ASSERT_GE(NamedListJournal(run.str()), 0);
  const std::vector<uint8_t> cut = test::ReadWholeFile(run.str());

  {
    // Another process is connected: this one opens the file read-only.
    Process holder(run.str(), true, "");
    Process reader(run.str(), false, "T2");
    ASSERT_TRUE(reader.db.ReadOnly);
    std::vector<std::string> names;
    reader.db.GetTableNames(names);
    EXPECT_EQ(names, after);
    reader.Open();
    EXPECT_EQ(reader.ScanIDs(), IDsOf(2));
  }
  EXPECT_TRUE(test::ReadWholeFile(run.str()) == cut) << "a reader wrote to the file";

  {
    // The journal's first page overwritten: the list as it lies is not
    // changed further.
    test::TempDatabasePath damaged;
    std::filesystem::copy_file(run.str(), damaged.str(), std::filesystem::copy_options::overwrite_existing);
    const std::vector<uint8_t> garbage(kListKillPageSize - kPageHeaderLength, 0xEE);
    test::PatchFile(damaged.str(),
                    test::kPage0 + int64_t{NamedListJournal(damaged.str())} * kListKillPageSize + kPageHeaderLength,
                    garbage.data(), garbage.size());
    const std::optional<std::vector<TableListEntry>> lying = test::StoredTableList(damaged.str());
    {
      Process maker(damaged.str(), false, "OTHER");
      EXPECT_THROW(maker.Create(), EKSTException);
    }
    const std::optional<std::vector<TableListEntry>> left = test::StoredTableList(damaged.str());
    ASSERT_EQ(left.has_value(), lying.has_value());
    if (left) {
      ASSERT_EQ(left->size(), lying->size());
      for (size_t i = 0; i < left->size(); ++i) EXPECT_EQ((*left)[i].TableName, (*lying)[i].TableName) << i;
    }
  }

  {
    Process maker(run.str(), false, "OTHER");
    maker.Create();
  }
  EXPECT_LT(NamedListJournal(run.str()), 0);
  std::vector<std::string> now = after;
  now.push_back("OTHER");
  EXPECT_EQ(StoredListNames(run.str()), now);
  Process check(run.str(), false, "");
  for (int i = 0; i < kListedTables; ++i) {
    if (ListedTable(i) != kDropped) {
      EXPECT_EQ(ReadListedIDs(check, ListedTable(i), false), IDsOf(i)) << i;
    }
  }
}

}  // namespace
}  // namespace kst
