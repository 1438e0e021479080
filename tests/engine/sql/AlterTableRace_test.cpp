// ALTER TABLE ADD and DROP while other processes work on the table: a
// reader that scans the whole table again and again and a writer that
// updates one record after another by key. Whatever the moment, a reader
// finds every record, in the old structure or in the new one, and an
// UPDATE of a record by its key changes exactly that record; a process that
// comes while the records are copied waits, or is refused with the engine's
// "Table is locked". No update is lost across the ALTERs: each record's
// count of updates is the number the writer was told it made. Attempts of
// the other processes begin inside the ALTERs' runs, so the two overlapped.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "engine/sql/Query.h"
#include "tests/engine/sql/SQLFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace kst::test {
namespace {

constexpr int kRows = 2000;

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Whether the parent has written to the child's input or closed it.
bool ParentSpoke() {
  pollfd p{0, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// A process on the shared file: KST_CHILD_ROLE "reader" scans the table with
// SELECT * ("R <rows> <has Extra> <has Note>"), "writer" runs UPDATE Docs
// SET Ver = Ver + 1 WHERE ID = k for k = 1, 2, ... ("U <k> <rows changed>");
// a failure is "E <code> <message>". It says "ready" after its first
// attempt and goes on until the parent speaks; then it sends every attempt
// as "<start us> <end us> <outcome>" and "end".
int AlterPeer() {
  if (ChildVar("KST_CHILD_OP") != "alter-peer") return kNotMyChildOp;
  TKSTEngine engine;
  auto db = MultiUserDatabase("Shared", ChildVar("KST_CHILD_PATH"));
  db->SilentMode = true;
  db->Open();
  const bool reader = ChildVar("KST_CHILD_ROLE") == "reader";
  std::vector<std::string> attempts;
  int k = 0;
  while (!ParentSpoke()) {
    const int64_t start = NowUs();
    std::string outcome;
    // A query of its own for each attempt: a prepared query keeps its
    // tables open, which would keep the ALTER from the table for good.
    TKSTQuery query;
    query.SetDatabaseName("Shared");
    try {
      if (reader) {
        query.SetSQL({"SELECT * FROM Docs"});
        query.Open();
        int64_t rows = 0;
        for (query.First(); !query.Eof(); query.Next()) ++rows;
        outcome = "R " + std::to_string(rows) + " " + (query.FindField("Extra") ? "1" : "0") + " " +
                  (query.FindField("Note") ? "1" : "0");
        query.Close();
      } else {
        k = k % kRows + 1;
        query.SetSQL({"UPDATE Docs SET Ver = Ver + 1 WHERE ID = " + std::to_string(k)});
        query.ExecSQL();
        outcome = "U " + std::to_string(k) + " " + std::to_string(query.RowsAffected());
      }
    } catch (const EKSTException& e) {
      outcome = "E " + std::to_string(e.NativeErrorCode()) + " " + e.what();
      if (query.Active()) query.Close();
    } catch (const std::exception& e) {
      outcome = std::string("E 0 ") + e.what();
      if (query.Active()) query.Close();
    }
    attempts.push_back(std::to_string(start) + " " + std::to_string(NowUs()) + " " + outcome);
    if (attempts.size() == 1 && !AnswerParent("ready")) return 3;
    // Pauses long enough for the ALTER to find the table free now and then.
    usleep(reader ? 100000 : 50000);
  }
  for (const std::string& a : attempts)
    if (!AnswerParent(a)) return 3;
  AnswerParent("end");
  return 0;
}
KST_CHILD_MAIN(AlterPeer);

struct Attempt {
  int64_t start = 0;
  int64_t end = 0;
  std::string outcome;
};

std::vector<Attempt> Collect(RunningChild& child) {
  std::vector<Attempt> attempts;
  for (std::string line = child.ReadLine(); !line.empty() && line != "end"; line = child.ReadLine()) {
    std::istringstream in(line);
    Attempt a;
    in >> a.start >> a.end;
    std::getline(in >> std::ws, a.outcome);
    attempts.push_back(a);
  }
  return attempts;
}

// The engine's refusal of a table that another process holds to itself.
bool RefusedAsLocked(const std::string& outcome) {
  return outcome.rfind("E ", 0) == 0 && outcome.find("Table is locked") != std::string::npos;
}

TEST(AlterTableRace, OtherProcessesNeverSeeAHalfCopiedTable) {
  PrivateTempDir dir;
  const std::string path = dir.path() + "/alter.kst";
  TKSTEngine engine;
  auto db = MultiUserDatabase("Altering", path);
  db->SilentMode = true;
  db->CreateDatabase();
  db->Open();
  {
    TKSTTable t;
    t.SetDatabaseName("Altering");
    t.SetTableName("Docs");
    t.FieldDefs().Add("ID", platform::ftInteger);
    t.FieldDefs().Add("Ver", platform::ftInteger);
    t.FieldDefs().Add("Note", platform::ftString, 20);
    t.FieldDefs().Add("Pic", platform::ftBlob);
    t.IndexDefs().Add("ByID", "ID", platform::ixPrimary | platform::ixUnique);
    t.CreateTable();
    t.Open();
    for (int id = 1; id <= kRows; ++id) {
      t.Append();
      t.FieldByName("ID").SetAsInteger(id);
      t.FieldByName("Ver").SetAsInteger(0);
      t.FieldByName("Note").SetAsString("note" + std::to_string(id));
      if (id % 10 == 0) {
        auto out = t.CreateBlobStream(t.FieldByName("Pic"), platform::bmWrite);
        const std::string pic(200, static_cast<char>('a' + id % 26));
        out->WriteBuffer(pic.data(), static_cast<int32_t>(pic.size()));
      }
      t.Post();
    }
    t.Close();
  }

  RunningChild reader({{"KST_CHILD_OP", "alter-peer"}, {"KST_CHILD_PATH", path}, {"KST_CHILD_ROLE", "reader"}});
  RunningChild writer({{"KST_CHILD_OP", "alter-peer"}, {"KST_CHILD_PATH", path}, {"KST_CHILD_ROLE", "writer"}});
  ASSERT_EQ(reader.ReadLine(), "ready");
  ASSERT_EQ(writer.ReadLine(), "ready");
  TKSTQuery query;
  query.SetDatabaseName("Altering");
  std::vector<std::pair<int64_t, int64_t>> runs;
  for (const std::string sql : {"ALTER TABLE Docs ADD (Extra INTEGER)", "ALTER TABLE Docs DROP (Note)"}) {
    usleep(200000);
    const int64_t start = NowUs();
    query.SetSQL({sql});
    EXPECT_NO_THROW(query.ExecSQL()) << sql;
    runs.emplace_back(start, NowUs());
  }
  usleep(200000);
  reader.WriteLine("stop");
  writer.WriteLine("stop");
  const std::vector<Attempt> reads = Collect(reader);
  const std::vector<Attempt> updates = Collect(writer);
  EXPECT_EQ(reader.Finish(), 0);
  EXPECT_EQ(writer.Finish(), 0);

  auto inside_a_run = [&](const Attempt& a) {
    for (const auto& [start, end] : runs)
      if (a.start > start && a.start < end) return true;
    return false;
  };
  int overlapping = 0;
  // The structures in the order the ALTERs make them: Extra, Note present.
  const std::vector<std::string> structures{"0 1", "1 1", "1 0"};
  size_t seen = 0;
  for (const Attempt& a : reads) {
    overlapping += inside_a_run(a) ? 1 : 0;
    if (RefusedAsLocked(a.outcome)) continue;
    std::istringstream in(a.outcome);
    std::string kind, structure;
    int64_t rows = -1;
    in >> kind >> rows;
    std::getline(in >> std::ws, structure);
    ASSERT_EQ(kind, "R") << a.outcome;
    EXPECT_EQ(rows, kRows) << a.outcome;
    size_t at = 0;
    while (at < structures.size() && structures[at] != structure) ++at;
    ASSERT_LT(at, structures.size()) << a.outcome;
    EXPECT_GE(at, seen) << "a structure the table had before: " << a.outcome;
    seen = at;
  }
  std::map<int, int> made;
  for (const Attempt& a : updates) {
    overlapping += inside_a_run(a) ? 1 : 0;
    if (RefusedAsLocked(a.outcome)) continue;
    std::istringstream in(a.outcome);
    std::string kind;
    int k = 0;
    int64_t rows = -1;
    in >> kind >> k >> rows;
    ASSERT_EQ(kind, "U") << a.outcome;
    EXPECT_EQ(rows, 1) << a.outcome;
    if (rows == 1) ++made[k];
  }
  EXPECT_GT(overlapping, 0) << "no attempt of the other processes began while a table was altered";
  EXPECT_GT(reads.size(), 2u);
  EXPECT_GT(updates.size(), 2u);

  // Every update the writer was told of is in the table, and no other.
  query.SetSQL({"SELECT ID, Ver FROM Docs"});
  query.Open();
  std::map<int, int> stored;
  int rows = 0;
  for (query.First(); !query.Eof(); query.Next()) {
    ++rows;
    const int ver = query.FieldByName("Ver").AsInteger();
    if (ver != 0) stored[query.FieldByName("ID").AsInteger()] = ver;
  }
  query.Close();
  EXPECT_EQ(rows, kRows);
  EXPECT_EQ(stored, made);
  db->Close();
}

}  // namespace
}  // namespace kst::test
