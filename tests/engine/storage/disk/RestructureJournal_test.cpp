// The restructure journal and the swap it guards, at the disk database:
// a new table made under a name of the process's own is in no table list
// and put in the table's place by one change of the table's entry.
//  - The change of an entry that lies across two pages of the table list,
//    cut at any page write by a killed process (some cuts leave the stored
//    entry half old, half new), is read whole and made whole by the next
//    open of a table; every other entry stays as it was.
//  - A restructure whose process is alive is left alone by another
//    process's table opens, and a second restructure waits for it and is
//    then refused; one whose process was killed while it built its new
//    table is undone by the next table open of a process that stayed
//    connected: the table as it was, the new table gone, the journal free.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/disk/DiskErrors.h"
#include "engine/storage/disk/RestructureJournal.h"
#include "engine/storage/format/SystemFileFormat.h"
#include "platform/sys/Clock.h"
#include "platform/sys/FaultyFileSystem.h"
#include "tests/engine/storage/disk/DiskTableProcess.h"
#include "tests/engine/storage/file/DiskTestDatabase.h"
#include "tests/support/ChildProcess.h"

namespace kst {
namespace {

using test::Process;

// With pages of 512 bytes (472 data bytes), entry 58 of the table list
// has its table id and six more bytes on one page and the rest on the next:
// payload bytes 10 + 272 * 58 + 256 .. + 16 hold the location, and 472 * 34
// falls after the first six of them.
constexpr uint16_t kSmallPages = 512;
constexpr int kFillers = 58;
static_assert(10 + 272 * kFillers + 256 < 472 * 34 && 472 * 34 < 10 + 272 * kFillers + 256 + 16);

std::string Filler(int i) { return "FILLER" + std::to_string(i); }

// Makes `name` as a table of one INTEGER field, `field`, in p's database.
void MakeTable(Process& p, const std::string& name, const std::string& field = "A") {
  TKSTCursorState cursor;
  cursor.Session = p.cursor.Session;
  cursor.TableName = name;
  TKSTFieldDefs fields;
  TKSTFieldDef* f = fields.AddFieldDef();
  f->SetName(field);
  f->SetDataType(fkInteger, 0);
  p.db.GetTableData(cursor)->CreateTable(cursor, fields, TKSTIndexDefs{}, TKSTConstraintDefs{});
}

std::string Text(const TKSTTableListFile::Location& l) {
  return std::to_string(l.table_id) + " " + std::to_string(l.metadata_start) + " " +
         std::to_string(l.most_updated_start) + " " + std::to_string(l.lock_file_start);
}

// The entries of the stored table list, read without opening a table (so
// that nothing is put right first).
std::map<std::string, std::string> StoredEntries(const std::string& path) {
  Process p(path, false, "");
  std::vector<std::string> names;
  p.db.GetTableNames(names);
  std::map<std::string, std::string> entries;
  for (const std::string& n : names) entries[n] = Text(p.db.FindTableEntry(n));
  return entries;
}

// Child: restructures DOCS of KST_CHILD_PATH at the disk database (multi-
// user): the table held exclusively, the journal entered, NEW_DOCS made
// (one field B), then the swap and the old table dropped. With
// KST_CHILD_KILL = n it dies at the nth page write from the journal's
// entry on; with KST_CHILD_HOLD it says "ready" once NEW_DOCS is made and
// waits for a line before the swap; otherwise it tells where the steps lie
// among the writes ("step <name> <writes>") and the new table's place
// ("new <location>").
int RestructureChild() {
  Process p(test::ChildVar("KST_CHILD_PATH"), true, "DOCS");
  p.cursor.Exclusive = true;
  p.Open();
  platform::TFaultyFileSystem faulty;
  const std::string kill_at = test::ChildVar("KST_CHILD_KILL");
  if (!kill_at.empty())
    faulty.Add({.call = platform::TFileCall::kWrite, .nth = std::stoll(kill_at), .action = platform::TFileFault::kKill});
  platform::TScopedFileSystem install(faulty);
  const bool counting = kill_at.empty() && test::ChildVar("KST_CHILD_HOLD").empty();
  SetRestructureStepHook([&](std::string_view step) {
    if (counting)
      std::printf("step %s %lld\n", std::string(step).c_str(),
                  static_cast<long long>(faulty.Calls(platform::TFileCall::kWrite)));
  });
  p.db.BeginRestructure(*p.cursor.Session, "DOCS", "NEW_DOCS");
  MakeTable(p, "NEW_DOCS", "B");
  if (counting) std::printf("new %s\n", Text(p.db.FindTableEntry("NEW_DOCS")).c_str());
  if (!test::ChildVar("KST_CHILD_HOLD").empty()) {
    test::AnswerParent("ready");
    std::string line;
    if (!test::ReadParentLine(&line)) return 4;
  }
  try {
    const std::string failure = p.db.SwapRestructuredTable(*p.cursor.Session, "OLD_DOCS", [&] { p.Close(); });
    if (!failure.empty()) {
      std::printf("E drop %s\n", failure.c_str());
      std::fflush(stdout);
      return 6;
    }
  } catch (const EKSTException& e) {
    std::printf("E %d\n", e.NativeErrorCode());
    std::fflush(stdout);
    return 5;
  }
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}

int ChildMain() {
  if (test::ChildVar("KST_CHILD_OP") == "disk-restructure") return RestructureChild();
  return test::kNotMyChildOp;
}
KST_CHILD_MAIN(ChildMain);

// A file of `fillers` tables and then DOCS (one field A), with pages of
// `page_size` bytes.
void MakeFile(const std::string& path, int fillers, uint16_t page_size) {
  {
    TKSTDiskDatabaseData maker;
    maker.DatabaseName = path;
    maker.PageSize = page_size;
    maker.CreateDatabase();
  }
  Process p(path, false, "");
  for (int i = 0; i < fillers; ++i) MakeTable(p, Filler(i));
  MakeTable(p, "DOCS");
}

// What DOCS has when a process opens it: the field of the old table (A) or
// of the new one (B).
std::string DocsField(Process& p) {
  p.Open();
  const std::string name = p.Field(0).Name();
  p.Close();
  return name;
}

TEST(RestructureSwap, AnEntryAcrossTwoPagesCutAtAnyWriteIsMadeWholeFromTheJournal) {
  test::TempDatabasePath base;
  MakeFile(base.str(), kFillers, kSmallPages);
  const std::map<std::string, std::string> before = StoredEntries(base.str());
  ASSERT_EQ(before.size(), static_cast<size_t>(kFillers + 1));

  test::TempDatabasePath run;
  std::filesystem::copy_file(base.str(), run.str(), std::filesystem::copy_options::overwrite_existing);
  std::map<std::string, int64_t> writes_at;
  std::string new_place;
  {
    test::RunningChild counting({{"KST_CHILD_OP", "disk-restructure"}, {"KST_CHILD_PATH", run.str()}});
    for (std::string line = counting.ReadLine(); !line.empty(); line = counting.ReadLine()) {
      std::istringstream in(line);
      std::string kind;
      in >> kind;
      if (kind == "step") {
        std::string step;
        int64_t writes = 0;
        in >> step >> writes;
        writes_at[step] = writes;
      } else if (kind == "new") {
        std::getline(in >> std::ws, new_place);
      }
    }
    ASSERT_EQ(counting.Finish(), 0);
  }
  ASSERT_TRUE(writes_at.count("journal-swapping") && writes_at.count("table-swapped")) << writes_at.size();
  // The entry's change: the header marked, the list's pages, the header.
  ASSERT_GE(writes_at["table-swapped"] - writes_at["journal-swapping"], 4);
  EXPECT_EQ(StoredEntries(run.str()).at("DOCS"), new_place);

  int torn = 0;
  for (int64_t n = writes_at["journal-swapping"] + 1; n <= writes_at["table-swapped"]; ++n) {
    SCOPED_TRACE("killed at write " + std::to_string(n));
    std::filesystem::copy_file(base.str(), run.str(), std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(test::RunChild({{"KST_CHILD_OP", "disk-restructure"},
                              {"KST_CHILD_PATH", run.str()},
                              {"KST_CHILD_KILL", std::to_string(n)}}),
              -1);
    // As the file lies, the entry may be torn; read through the engine, it
    // is the old one or the new one.
    const std::optional<std::vector<TableListEntry>> stored = test::StoredTableList(run.str());
    ASSERT_TRUE(stored.has_value());
    for (const TableListEntry& e : *stored) {
      const std::string place = Text({e.TableID, e.MetadataStartPageNo, e.MostUpdatedStartPageNo,
                                      e.LockFileStartPageNo});
      if (e.TableName == "DOCS" && place != before.at("DOCS") && place != new_place) ++torn;
    }
    const std::string cut = StoredEntries(run.str()).at("DOCS");
    EXPECT_TRUE(cut == before.at("DOCS") || cut == new_place) << cut;
    // A process opens DOCS: the journal's swap is made again first.
    {
      Process q(run.str(), false, "DOCS");
      EXPECT_EQ(DocsField(q), "B");
    }
    std::map<std::string, std::string> after = StoredEntries(run.str());
    EXPECT_EQ(after.at("DOCS"), new_place);
    after["DOCS"] = before.at("DOCS");
    EXPECT_EQ(after, before);
  }
  // The cuts split the entry's change between its two pages on the disk.
  EXPECT_GT(torn, 0);
}

TEST(RestructureSwap, ALiveRestructureIsLeftAloneAndADeadOneIsUndone) {
  test::TempDatabasePath path;
  MakeFile(path.str(), 2, 4096);
  const std::string old_place = StoredEntries(path.str()).at("DOCS");
  Process watcher(path.str(), true, Filler(0));
  {
    test::RunningChild alive(
        {{"KST_CHILD_OP", "disk-restructure"}, {"KST_CHILD_PATH", path.str()}, {"KST_CHILD_HOLD", "1"}});
    ASSERT_EQ(alive.ReadLine(), "ready");
    // Opens of other tables look at the journal and find its owner alive.
    watcher.Open();
    watcher.Close();
    // A second restructure waits for the first (its waits cut short), then
    // is refused.
    {
      platform::FakeClock clock;
      Process other(path.str(), true, Filler(1));
      other.cursor.Exclusive = true;
      other.Open();
      const test::Caught refused =
          test::CaptureEngineError([&] { other.db.BeginRestructure(*other.cursor.Session, Filler(1), "NEW_F"); });
      EXPECT_EQ(refused.code, kErrRestructureBusy.code);
      EXPECT_GT(clock.sleep_calls(), 10u);
      other.Close();
    }
    ASSERT_TRUE(alive.WriteLine("go"));
    EXPECT_EQ(alive.ReadLine(), "done");
    EXPECT_EQ(alive.Finish(), 0);
  }
  const std::string swapped = StoredEntries(path.str()).at("DOCS");
  EXPECT_NE(swapped, old_place);
  {
    Process q(path.str(), true, "DOCS");
    EXPECT_EQ(DocsField(q), "B");
  }

  // Killed with its new table made: the watcher's next table open undoes it.
  {
    test::RunningChild dead(
        {{"KST_CHILD_OP", "disk-restructure"}, {"KST_CHILD_PATH", path.str()}, {"KST_CHILD_HOLD", "1"}});
    ASSERT_EQ(dead.ReadLine(), "ready");
    ASSERT_EQ(kill(dead.Pid(), SIGKILL), 0);
    EXPECT_EQ(dead.Finish(), -1);
  }
  watcher.Open();
  watcher.Close();
  EXPECT_EQ(StoredEntries(path.str()).at("DOCS"), swapped);
  {
    Process q(path.str(), true, "DOCS");
    EXPECT_EQ(DocsField(q), "B");
    // The journal is free again: a restructure of the table begins.
    q.cursor.Exclusive = true;
    q.Open();
    EXPECT_NO_THROW(q.db.BeginRestructure(*q.cursor.Session, "DOCS", "NEW_AGAIN"));
    q.Close();
    EXPECT_NO_THROW(q.db.EndRestructure(*q.cursor.Session));
  }
}

}  // namespace
}  // namespace kst
