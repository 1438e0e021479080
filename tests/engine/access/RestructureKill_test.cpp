// A process killed at each step of a restructure (the table component's
// RestructureTable, which ALTER TABLE ADD and DROP run), at the step itself
// and at page writes of it: the journal entered, the new table made, the
// copy begun, under way and ended, the journal turned to the swap, the
// table's entry changed, the journal cleared by the commit that drops the
// old table. The table list spans two pages and the table's entry lies on
// the second. Whatever the step, a process that had the file open all
// along, then a new open of the file, find the table under its name as it
// was before or as it is after (before the swap the old, after it the new),
// with every record and BLOB, its indexes agreeing with a scan, and no
// table of the restructure's own among the tables; where the file asks for
// a repair, the same holds after the repair; the file's pages have one
// owner each, and no written page is left taken: the file has as many
// pages of each kind in use as one the restructure ran through on (both
// repaired where it asked for a repair; numbers taken ahead and never
// written are a killed process's whatever it does, and are not counted);
// and the restructure then runs again.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "engine/storage/disk/RestructureJournal.h"
#include "engine/storage/disk/SystemDirectory.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/format/DatabaseFormat.h"
#include "platform/sys/FaultyFileSystem.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/engine/access/PageOwners.h"
#include "tests/engine/storage/file/DiskTestDatabase.h"
#include "tests/support/ChildProcess.h"

namespace kst {
namespace {

constexpr int kRecords = 30;
// Tables made before Docs, so that the table list spans two pages and the
// entry of Docs lies on the second.
constexpr int kFillers = 16;

std::string NameOf(int id) { return "n" + std::to_string(100 - id); }
std::string NoteOf(int id) { return "note" + std::to_string(id); }
// None, a small value and one of pages of its own, in turn.
std::string PicOf(int id) {
  if (id % 3 == 0) return "";
  return std::string(id % 3 == 1 ? 300 + static_cast<size_t>(id) : 5000 + static_cast<size_t>(id),
                     static_cast<char>('a' + id % 26));
}

std::string ReadBlob(TKSTTable& t, const std::string& field) {
  auto in = t.CreateBlobStream(t.FieldByName(field), platform::bmRead);
  std::string bytes(static_cast<size_t>(in->GetSize()), '\0');
  if (!bytes.empty()) in->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

// Docs(ID, Name, Note, Pic) indexed ByID (primary) and ByName, records
// 1..kRecords, after kFillers other tables.
void MakeDocs(const std::string& path) {
  TKSTDatabase db(nullptr);
  db.SetDatabaseName("Maker");
  db.SetDatabaseFileName(path);
  db.SilentMode = true;
  db.CreateDatabase();
  db.Open();
  for (int i = 1; i <= kFillers; ++i) {
    auto f = test::TableOn("Maker", "Filler" + std::to_string(i));
    f->FieldDefs().Add("A", platform::ftInteger);
    f->CreateTable();
  }
  auto t = test::TableOn("Maker", "Docs");
  t->FieldDefs().Add("ID", platform::ftInteger);
  t->FieldDefs().Add("Name", platform::ftString, 12);
  t->FieldDefs().Add("Note", platform::ftString, 20);
  t->FieldDefs().Add("Pic", platform::ftBlob);
  t->IndexDefs().Add("ByID", "ID", platform::ixPrimary | platform::ixUnique);
  t->IndexDefs().Add("ByName", "Name", 0);
  t->CreateTable();
  t->Open();
  for (int id = 1; id <= kRecords; ++id) {
    t->Append();
    t->FieldByName("ID").SetAsInteger(id);
    t->FieldByName("Name").SetAsString(NameOf(id));
    t->FieldByName("Note").SetAsString(NoteOf(id));
    const std::string pic = PicOf(id);
    if (!pic.empty()) {
      auto out = t->CreateBlobStream(t->FieldByName("Pic"), platform::bmWrite);
      out->WriteBuffer(pic.data(), static_cast<int32_t>(pic.size()));
    }
    t->Post();
  }
  t->Close();
  db.Close();
}

// The restructure ALTER TABLE Docs ADD Extra INTEGER, DROP Note makes.
bool Restructure(const std::string& database, std::string& log,
                 const std::function<void(TKSTTable&)>& prepare = nullptr) {
  auto t = test::TableOn(database, "Docs");
  t->FieldDefs().Update();
  t->IndexDefs().Update();
  TKSTAdvFieldDefs& next = t->SavedAdvFieldDefs();
  next.Assign(t->AdvFieldDefs());
  t->SavedAdvIndexDefs().Assign(t->AdvIndexDefs(), true);
  next.Delete("Note");
  TKSTAdvFieldDef& extra = next.Add();
  extra.Name = "Extra";
  extra.DataType = fkInteger;
  if (prepare) prepare(*t);
  return t->RestructureTable(log);
}

// Child: runs the restructure on KST_CHILD_PATH (multi-user). It dies at
// the step named KST_CHILD_STEP, or at write KST_CHILD_KILL counted from
// the restructure's start; with neither it tells each step it reaches and
// the writes made up to it ("step <name> <writes>").
int RestructureKillChild() {
  if (test::ChildVar("KST_CHILD_OP") != "restructure-kill") return test::kNotMyChildOp;
  const std::string kill_step = test::ChildVar("KST_CHILD_STEP");
  const std::string kill_write = test::ChildVar("KST_CHILD_KILL");
  TKSTEngine engine;
  TKSTDatabase db(nullptr);
  test::SetUpMultiUser(db, "Restructuring", test::ChildVar("KST_CHILD_PATH"));
  db.Open();
  platform::TFaultyFileSystem faulty;
  if (!kill_write.empty())
    faulty.Add({.call = platform::TFileCall::kWrite, .nth = std::stoll(kill_write), .action = platform::TFileFault::kKill});
  platform::TScopedFileSystem install(faulty);
  auto reach = [&](const std::string& step) {
    if (step == kill_step) kill(getpid(), SIGKILL);
    if (kill_step.empty() && kill_write.empty()) {
      std::printf("step %s %lld\n", step.c_str(), static_cast<long long>(faulty.Calls(platform::TFileCall::kWrite)));
      std::fflush(stdout);
    }
  };
  SetRestructureStepHook([&](std::string_view step) { reach(std::string(step)); });
  std::string log;
  bool progressed = false;
  const bool done = Restructure("Restructuring", log, [&](TKSTTable& t) {
    t.BeforeRestructure = [&](platform::TDataSet&) { reach("copy-begins"); };
    t.OnRestructureProgress = [&](platform::TComponent&, int32_t, bool&) {
      if (!progressed) reach("copying");
      progressed = true;
    };
    t.AfterRestructure = [&](platform::TDataSet&) { reach("copied"); };
  });
  reach("done");
  return done && log.empty() ? 0 : 5;
}
KST_CHILD_MAIN(RestructureKillChild);

enum class Structure { kOld, kNew, kEither };

// The file before the restructure, the file a run to its end leaves, and
// the page writes the restructure has made when it reaches each step (the
// run to its end tells them), made once.
struct Baseline {
  std::string file;
  std::string finished;
  std::map<std::string, int64_t> writes_at;
};

// What a killed run left on the disk, read from a copy of the file: the
// phase of the restructure journal, and whether the last commit was cut.
struct LeftOnDisk {
  uint8_t journal_phase = RestructureJournal::kPhaseNone;
  bool commit_cut = false;
};
LeftOnDisk ReadLeftOnDisk(const std::string& path) {
  TKSTDiskPageManager pages;
  test::OpenTestDatabase(pages, path);
  LeftOnDisk left;
  left.commit_cut = pages.GetMainHeader().CommitState != kCommitStateConsistent;
  TKSTSystemDirectory directory(pages);
  left.journal_phase = TKSTRestructureJournal(pages, directory).Read().Phase;
  pages.CloseDatabaseFile();
  return left;
}

class RestructureKillTest : public test::DatabaseTest {
 protected:
  // Checks the table under its name: all records, the old or the new
  // structure (as `expected` allows), indexes agreeing with a scan, and no
  // other tables than Docs and the fillers. Answers whether the new
  // structure was found.
  bool ExpectWhole(const std::string& database, Structure expected) {
    std::vector<std::string> names;
    {
      auto t = test::TableOn(database, "Docs");
      TKSTUsageScope usage(*t, urTableDDL);
      t->Database()->GetTableNames(names);
    }
    std::vector<std::string> wanted{"Docs"};
    for (int i = 1; i <= kFillers; ++i) wanted.push_back("Filler" + std::to_string(i));
    std::sort(names.begin(), names.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(names, wanted);

    auto t = test::TableOn(database, "Docs");
    t->Open();
    const bool has_note = t->FindField("Note") != nullptr;
    const bool has_extra = t->FindField("Extra") != nullptr;
    EXPECT_NE(has_note, has_extra) << "a structure that is neither the old nor the new one";
    if (expected == Structure::kOld) {
      EXPECT_TRUE(has_note);
    }
    if (expected == Structure::kNew) {
      EXPECT_TRUE(has_extra);
    }
    EXPECT_EQ(t->RecordCount(), kRecords);
    for (const std::string index : {"", "ByID", "ByName"}) {
      SCOPED_TRACE("order " + index);
      t->SetIndexName(index);
      std::vector<int> ids;
      std::vector<std::string> keys;
      for (t->First(); !t->Eof() && static_cast<int>(ids.size()) <= kRecords; t->Next()) {
        const int id = t->FieldByName("ID").AsInteger();
        ids.push_back(id);
        keys.push_back(t->FieldByName("Name").AsString());
        EXPECT_EQ(t->FieldByName("Name").AsString(), NameOf(id)) << id;
        EXPECT_EQ(ReadBlob(*t, "Pic"), PicOf(id)) << id;
        if (has_note) {
          EXPECT_EQ(t->FieldByName("Note").AsString(), NoteOf(id)) << id;
        }
        if (has_extra) {
          EXPECT_TRUE(t->FieldByName("Extra").IsNull()) << id;
        }
      }
      std::vector<int> sorted = ids;
      std::sort(sorted.begin(), sorted.end());
      std::vector<int> all(kRecords);
      for (int i = 0; i < kRecords; ++i) all[static_cast<size_t>(i)] = i + 1;
      EXPECT_EQ(sorted, all);
      if (index == "ByID") {
        EXPECT_EQ(ids, all);
      }
      if (index == "ByName") {
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
      }
    }
    t->Close();
    return has_extra;
  }

  // The pages in use of the file at `path`, by kind, leaving out pages no
  // page image ever reached (kind 0): numbers a process took ahead of the
  // pages it was about to add, which a process killed before it wrote them
  // leaves taken whatever it was doing.
  static std::map<uint16_t, int> WrittenPagesInUse(const std::string& path) {
    std::map<uint16_t, int> in_use = test::PagesInUse(path);
    in_use.erase(0);
    return in_use;
  }

  // The pages in use, by kind, of the file `bytes` once repaired (when
  // `repair`) and restructured (when `restructure`).
  std::map<uint16_t, int> ReferencePages(const std::string& bytes, bool repair, bool restructure) {
    { std::ofstream(Path("reference.kst"), std::ios::binary | std::ios::trunc) << bytes; }
    if (repair) {
      auto db = Component("Reference", "reference.kst");
      db->SilentMode = true;
      std::string log;
      db->RepairDatabase(log);
      EXPECT_EQ(log, "");
    }
    if (restructure) {
      auto db = Component("Reference", "reference.kst");
      db->SilentMode = true;
      db->Open();
      std::string log;
      EXPECT_TRUE(Restructure("Reference", log)) << log;
      db->Close();
    }
    return WrittenPagesInUse(Path("reference.kst"));
  }

  // After a child died on `file`: what a process that had the file open
  // all along finds, then the next open, the repair where the file asks
  // for one, the pages' owners and the pages in use, and the restructure
  // run again.
  void ExpectRecovered(TKSTDatabase& watcher, const std::string& file, Structure expected,
                       const Baseline& baseline) {
    bool restructured = false;
    {
      SCOPED_TRACE("a process that had the file open");
      restructured = ExpectWhole(watcher.DatabaseName(), expected);
      watcher.Close();
    }
    bool needs_repair = false;
    {
      auto db = Component("After", file);
      db->SilentMode = true;
      db->Open();
      needs_repair = db->EngineSession()->NeedsRepair;
      EXPECT_EQ(ExpectWhole("After", restructured ? Structure::kNew : Structure::kOld), restructured);
      db->Close();
    }
    if (needs_repair) {
      SCOPED_TRACE("after the repair");
      windows_.Answers.assign(4, platform::mrYes);
      auto db = Component("Repaired", file);
      db->Open();
      EXPECT_FALSE(db->EngineSession()->NeedsRepair);
      EXPECT_EQ(ExpectWhole("Repaired", restructured ? Structure::kNew : Structure::kOld), restructured);
      db->Close();
    }
    const test::PageOwnersReport owners = test::CheckPageOwners(Path(file));
    EXPECT_TRUE(owners.faults.empty()) << owners.Text();
    if (restructured) {
      EXPECT_EQ(WrittenPagesInUse(Path(file)), ReferencePages(baseline.finished, needs_repair, false))
          << "pages left taken (page kind, pages in use)";
      return;
    }
    {
      SCOPED_TRACE("the restructure again");
      auto db = Component("Again", file);
      db->SilentMode = true;
      db->Open();
      std::string log;
      EXPECT_TRUE(Restructure("Again", log)) << log;
      EXPECT_EQ(log, "");
      ExpectWhole("Again", Structure::kNew);
      db->Close();
    }
    // A repaired file lost the journal with the rest of its system pages;
    // the restructure made it again.
    EXPECT_EQ(WrittenPagesInUse(Path(file)), needs_repair ? ReferencePages(baseline.file, true, true)
                                                         : ReferencePages(baseline.finished, false, false))
        << "pages left taken (page kind, pages in use)";
  }
};

// The steps of a restructure in the order it reaches them, with the
// structure the table has once a kill there is put right.
struct Step {
  const char* name;
  Structure after;
};
const std::vector<Step>& Steps() {
  static const std::vector<Step> steps = {
      {"journal-reserved", Structure::kOld}, {"replacement-made", Structure::kOld},
      {"copy-begins", Structure::kOld},      {"copying", Structure::kOld},
      {"copied", Structure::kOld},           {"journal-swapping", Structure::kNew},
      {"table-swapped", Structure::kNew},    {"journal-cleared", Structure::kNew},
      {"done", Structure::kNew},
  };
  return steps;
}

const Baseline& TheBaseline(const std::string& scratch) {
  static const Baseline baseline = [&] {
    Baseline b;
    MakeDocs(scratch);
    b.file = test::ReadFile(scratch);
    test::RunningChild counting({{"KST_CHILD_OP", "restructure-kill"}, {"KST_CHILD_PATH", scratch}});
    for (std::string line = counting.ReadLine(); !line.empty(); line = counting.ReadLine()) {
      std::istringstream in(line);
      std::string kind, step;
      int64_t writes = -1;
      in >> kind >> step >> writes;
      if (kind == "step") b.writes_at[step] = writes;
    }
    EXPECT_EQ(counting.Finish(), 0);
    b.finished = test::ReadFile(scratch);
    return b;
  }();
  return baseline;
}

class RestructureKillStep : public RestructureKillTest, public ::testing::WithParamInterface<size_t> {};

// Each step: the child killed once it has committed the step, and at the
// step's first and last page writes (cut there, the step did not finish:
// the table is as before it or as after it).
TEST_P(RestructureKillStep, LeavesTheTableWholeUnderItsName) {
  const Baseline& baseline = TheBaseline(Path("scratch.kst"));
  ASSERT_EQ(baseline.writes_at.size(), Steps().size());
  const Step& step = Steps()[GetParam()];
  const int64_t first = GetParam() == 0 ? 1 : baseline.writes_at.at(Steps()[GetParam() - 1].name) + 1;
  const int64_t last = baseline.writes_at.at(step.name);
  const Structure before = GetParam() == 0 ? Structure::kOld : Steps()[GetParam() - 1].after;
  struct Kill {
    std::string var;
    std::string value;
    Structure expected;
  };
  std::vector<Kill> kills;
  for (int64_t n = first; n <= last; ++n)
    if (n < first + 2 || n > last - 2)
      kills.push_back({"KST_CHILD_KILL", std::to_string(n), step.after == before ? before : Structure::kEither});
  kills.push_back({"KST_CHILD_STEP", step.name, step.after});
  // Kills whose file shows the journal cleared by a commit that was cut.
  int cut_after_clearing = 0;
  for (const Kill& kill : kills) {
    SCOPED_TRACE(kill.var == "KST_CHILD_STEP" ? std::string("killed at the step")
                                              : "killed at write " + kill.value);
    { std::ofstream(Path("kill.kst"), std::ios::binary | std::ios::trunc) << baseline.file; }
    TKSTDatabase watcher(nullptr);
    test::SetUpMultiUser(watcher, "Watcher", Path("kill.kst"));
    watcher.Open();
    const int status = test::RunChild(
        {{"KST_CHILD_OP", "restructure-kill"}, {"KST_CHILD_PATH", Path("kill.kst")}, {kill.var, kill.value}});
    ASSERT_EQ(status, -1) << "the child was not killed";
    { std::ofstream(Path("left.kst"), std::ios::binary | std::ios::trunc) << test::ReadFile(Path("kill.kst")); }
    const LeftOnDisk left = ReadLeftOnDisk(Path("left.kst"));
    if (left.journal_phase == RestructureJournal::kPhaseNone && left.commit_cut) ++cut_after_clearing;
    ExpectRecovered(watcher, "kill.kst", kill.expected, baseline);
  }
  // The commit that clears the journal also frees the old table's pages:
  // some of its writes come after the journal's (the frees), and a kill
  // there leaves the journal cleared in a file that asks for a repair.
  if (std::string(step.name) == "journal-cleared") {
    EXPECT_GT(cut_after_clearing, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, RestructureKillStep, ::testing::Range<size_t>(0, Steps().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = Steps()[info.param].name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace kst
