// Processes that keep the database open while another process makes and
// drops an index of the table they work on. Table T(ID INTEGER, Ver
// INTEGER, Pic BLOB, PRIMARY KEY (ID)), records 1 to 40, each with a Pic of
// 1,000 bytes. One process makes the index IV on Ver and drops it again,
// over and over, a little apart. Beside it:
// - a writer rewrites the records' Pic (values of 110 and 20,000 bytes, each
//   naming its record and write) and a reader reads every record's Pic
//   through SELECT, both without closing their database: every value read
//   must be a whole value committed for its record, and none that a commit
//   had replaced before the SELECT began; no read may fail;
// - a writer changes the records' Ver, the indexed column: no update may
//   fail, and the index left at the end lists every record once, in key
//   order, under the value its last acknowledged update gave it.
// Each process does a fixed number of operations; every process stamps what
// it did on a clock they all read alike, and the test shows that index
// changes committed between the first and the last operation of each of
// the others.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "engine/core/AtExit.h"
#include "engine/sql/Query.h"
#include "tests/engine/sql/NamedBlobValues.h"
#include "tests/engine/sql/SQLFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace kst::test {
namespace {
namespace index_change {

constexpr int kRecords = 40;
constexpr int kFirstPicSize = 1000;
// Index changes: makes and drops by turns, the last one a make.
constexpr int kIndexChanges = 61;
constexpr int kPicWrites = 600;
constexpr int kReaderRounds = 220;
constexpr int kVerWrites = 600;
// What each of the other processes must have seen committed meanwhile.
constexpr int kChangesInsideEachSpan = 5;

// The writers' values: record k's n-th write (n from 1) of the run.
int RecordOfWrite(int n) { return 1 + (n * 7) % kRecords; }
int PicSize(int n) { return n % 2 == 1 ? 20000 : 110; }

std::string Stamped(const std::string& what) { return what + "@" + std::to_string(SharedClockMicros()); }

// An item "what@micros" split in two.
std::pair<std::string, int64_t> Unstamp(const std::string& item) {
  const size_t at = item.rfind('@');
  return {item.substr(0, at), std::stoll(item.substr(at + 1))};
}

// A child: opens the file KST_CHILD_PATH for several users, keeps it open,
// and plays KST_CHILD_OP:
//   "ix-changer"     makes and drops IV (30 ms apart);
//   "ix-pic-writer"  rewrites Pic of record after record (5 ms apart);
//   "ix-ver-writer"  changes Ver of record after record (5 ms apart);
//   "ix-reader"      reads every record's Pic through SELECT (15 ms apart).
// Commands: "go <n>" does n operations (rounds of the reader) and answers
// "done"; "report" answers what they did, each item stamped with the
// shared clock (the changer "make@t" / "drop@t" for each committed change,
// "refused@t" for one refused; the writers "k.n@t" for each acknowledged
// write; the reader "t:s1,...,s40" for each round begun at t, s the write
// whose value it read for each record, 0 for the first values); "faults"
// answers what went wrong ("" when nothing did).
int IndexChangeChild() {
  const std::string op = ChildVar("KST_CHILD_OP");
  if (op != "ix-changer" && op != "ix-pic-writer" && op != "ix-ver-writer" && op != "ix-reader")
    return kNotMyChildOp;
  InstallSQLEngine();
  TKSTEngine engine;
  auto db = MultiUserDatabase("Shared", ChildVar("KST_CHILD_PATH"));
  db->SilentMode = true;
  db->Open();
  TKSTQuery query;
  query.SetDatabaseName("Shared");
  std::vector<std::string> report;
  std::vector<std::string> faults;
  auto fault = [&](const std::string& text) {
    if (faults.size() < 40) faults.push_back(ReportToken(text));
  };
  int done = 0;

  auto change_index = [&] {
    const bool make = done % 2 == 0;
    query.SetSQL({make ? "CREATE INDEX IV ON T (Ver)" : "DROP INDEX T.IV"});
    try {
      query.ExecSQL();
      report.push_back(Stamped(make ? "make" : "drop"));
      ++done;
    } catch (const std::exception& e) {
      // Another process kept the table open for longer than the wait
      // (20228 making, 20301 dropping): the change is refused and tried
      // again.
      const std::string text = e.what();
      if (text.find("Native error: 20228") != std::string::npos ||
          text.find("Native error: 20301") != std::string::npos)
        report.push_back(Stamped("refused"));
      else
        fault((make ? "make: " : "drop: ") + text);
    }
    usleep(30000);
  };
  auto write_pic = [&] {
    const int n = ++done;
    const BlobWrite w{RecordOfWrite(n), 1, n};
    try {
      query.SetSQL({"UPDATE T SET Pic = :p WHERE ID = :k"});
      query.ParamByName("p").SetAsBlob(NamedBlobValue(w, PicSize(n)));
      query.ParamByName("k").SetAsInteger(w.record);
      query.ExecSQL();
      if (query.RowsAffected() == 1)
        report.push_back(Stamped(std::to_string(w.record) + "." + std::to_string(n)));
      else
        fault("write " + w.Text() + " changed " + std::to_string(query.RowsAffected()) + " rows");
    } catch (const std::exception& e) {
      fault("write " + w.Text() + ": " + e.what());
    }
    usleep(5000);
  };
  auto write_ver = [&] {
    const int n = ++done;
    const int record = RecordOfWrite(n);
    try {
      query.SetSQL({"UPDATE T SET Ver = " + std::to_string(n) + " WHERE ID = " + std::to_string(record)});
      query.ExecSQL();
      if (query.RowsAffected() == 1)
        report.push_back(Stamped(std::to_string(record) + "." + std::to_string(n)));
      else
        fault("Ver " + std::to_string(n) + " changed " + std::to_string(query.RowsAffected()) + " rows");
    } catch (const std::exception& e) {
      fault("Ver " + std::to_string(n) + " of record " + std::to_string(record) + ": " + e.what());
    }
    usleep(5000);
  };
  auto read_all = [&] {
    ++done;
    // A pause, so that the index changes, which need the table to
    // themselves, find it free between two SELECTs.
    AtExit pause([] { usleep(15000); });
    const int64_t begun = SharedClockMicros();
    std::vector<int> seen(kRecords + 1, -1);
    try {
      query.SetSQL({"SELECT * FROM T"});
      query.Open();
      for (query.First(); !query.Eof(); query.Next()) {
        const int record = static_cast<int>(query.FieldByName("ID").AsInteger());
        auto stream = query.CreateBlobStream(query.FieldByName("Pic"), platform::bmRead);
        std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
        if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        BlobWrite w;
        const std::string wrong = JudgeNamedBlob(record, bytes, w);
        if (!wrong.empty())
          fault(wrong);
        else if (record >= 1 && record <= kRecords)
          seen[static_cast<size_t>(record)] = w.seq;
      }
      query.Close();
    } catch (const std::exception& e) {
      fault(std::string("select: ") + e.what());
      query.Close();
      // A round that failed reports nothing read; the fault says why.
      return;
    }
    std::string round = std::to_string(begun) + ":";
    for (int record = 1; record <= kRecords; ++record) round += (record > 1 ? "," : "") + std::to_string(seen[record]);
    report.push_back(round);
  };

  const int served = ServeParent({
      {"go",
       [&](const std::string& rest) {
         const int n = std::stoi(rest);
         if (op == "ix-changer") {
           // Refusals are tried again: the changes are the work.
           for (int tries = 0; done < n && tries < 20 * n; ++tries) change_index();
         } else {
           for (int i = 0; i < n; ++i) {
             if (op == "ix-pic-writer") write_pic();
             else if (op == "ix-ver-writer") write_ver();
             else read_all();
           }
         }
         return std::string("done");
       }},
      {"report", [&](const std::string&) { return JoinedItems(report); }},
      {"faults", [&](const std::string&) { return JoinedItems(faults); }},
  });
  db->Close();
  return served == 0 ? 0 : 3;
}
KST_CHILD_MAIN(IndexChangeChild);

class IndexChangeAcrossProcesses : public ::testing::Test {
 protected:
  IndexChangeAcrossProcesses() {
    InstallSQLEngine();
    auto db = MultiUserDatabase("Maker", path);
    db->SilentMode = true;
    db->CreateDatabase();
    db->Open();
    TKSTQuery q;
    q.SetDatabaseName("Maker");
    q.SetSQL({"CREATE TABLE T (ID INTEGER, Ver INTEGER, Pic BLOB, PRIMARY KEY (ID))"});
    q.ExecSQL();
    q.SetSQL({"INSERT INTO T (ID, Ver, Pic) VALUES (:k, 0, :p)"});
    for (int record = 1; record <= kRecords; ++record) {
      q.ParamByName("k").SetAsInteger(record);
      q.ParamByName("p").SetAsBlob(NamedBlobValue({record, 0, 0}, kFirstPicSize));
      q.ExecSQL();
    }
    q.Close();
    db->Close();
  }

  std::unique_ptr<RunningChild> Start(const std::string& op) {
    return std::make_unique<RunningChild>(
        std::map<std::string, std::string>{{"KST_CHILD_OP", op}, {"KST_CHILD_PATH", path}});
  }

  // Has every child do its operations at once and waits for all of them.
  static void RunAll(const std::vector<std::pair<RunningChild*, int>>& work) {
    for (const auto& [child, n] : work) ASSERT_TRUE(child->WriteLine("go " + std::to_string(n)));
    for (const auto& [child, n] : work) ASSERT_EQ(child->ReadLine(), "done");
  }

  // The times of the index changes that committed.
  static std::vector<int64_t> ChangeTimes(RunningChild& changer, int* refused) {
    std::vector<int64_t> times;
    *refused = 0;
    for (const std::string& item : SplitItems(changer.Ask("report"))) {
      const auto [what, at] = Unstamp(item);
      if (what == "refused")
        ++*refused;
      else
        times.push_back(at);
    }
    return times;
  }

  // How many of `changes` lie strictly between `first` and `last`.
  static int ChangesBetween(const std::vector<int64_t>& changes, int64_t first, int64_t last) {
    return static_cast<int>(
        std::count_if(changes.begin(), changes.end(), [&](int64_t t) { return t > first && t < last; }));
  }

  // Acknowledged writes by record: the write's number and when its
  // acknowledgement came, in the order they were made.
  struct Ack {
    int n = 0;
    int64_t at = 0;
  };
  static std::map<int, std::vector<Ack>> Acks(RunningChild& writer, int64_t* first, int64_t* last) {
    std::map<int, std::vector<Ack>> acks;
    *first = INT64_MAX;
    *last = INT64_MIN;
    for (const std::string& item : SplitItems(writer.Ask("report"))) {
      const auto [what, at] = Unstamp(item);
      const size_t dot = what.find('.');
      acks[std::stoi(what.substr(0, dot))].push_back({std::stoi(what.substr(dot + 1)), at});
      *first = std::min(*first, at);
      *last = std::max(*last, at);
    }
    return acks;
  }

  PrivateTempDir dir;
  std::string path = dir.path() + "/shared.kst";
  TKSTEngine engine;
};

TEST_F(IndexChangeAcrossProcesses, ConnectedReadersReadOnlyTheCommittedBlobValuesWhileAnotherProcessChangesAnIndex) {
  auto changer = Start("ix-changer");
  auto writer = Start("ix-pic-writer");
  auto reader = Start("ix-reader");
  ASSERT_NO_FATAL_FAILURE(
      RunAll({{changer.get(), kIndexChanges}, {writer.get(), kPicWrites}, {reader.get(), kReaderRounds}}));

  EXPECT_EQ(changer->Ask("faults"), "");
  EXPECT_EQ(writer->Ask("faults"), "");
  EXPECT_EQ(reader->Ask("faults"), "");
  int refused = 0;
  const std::vector<int64_t> changes = ChangeTimes(*changer, &refused);
  EXPECT_EQ(changes.size(), static_cast<size_t>(kIndexChanges));
  int64_t first_write = 0, last_write = 0;
  const std::map<int, std::vector<Ack>> acks = Acks(*writer, &first_write, &last_write);

  // Each value read was committed for its record, and no commit the reader
  // could know of when its SELECT began had replaced it.
  int64_t first_round = INT64_MAX, last_round = INT64_MIN;
  std::set<int> writes_seen;
  int rounds = 0;
  for (const std::string& round : SplitItems(reader->Ask("report"))) {
    ++rounds;
    const size_t colon = round.find(':');
    const int64_t begun = std::stoll(round.substr(0, colon));
    first_round = std::min(first_round, begun);
    last_round = std::max(last_round, begun);
    std::vector<int> seen;
    std::string list = round.substr(colon + 1);
    std::replace(list.begin(), list.end(), ',', ' ');
    for (const std::string& s : SplitItems(list)) seen.push_back(std::stoi(s));
    ASSERT_EQ(seen.size(), static_cast<size_t>(kRecords)) << round;
    for (int record = 1; record <= kRecords; ++record) {
      const int n = seen[static_cast<size_t>(record - 1)];
      if (n < 0) {
        ADD_FAILURE() << "a round begun at " << begun << " did not read record " << record;
        continue;
      }
      const auto it = acks.find(record);
      const std::vector<Ack> none;
      const std::vector<Ack>& writes = it == acks.end() ? none : it->second;
      if (n != 0) {
        EXPECT_TRUE(std::any_of(writes.begin(), writes.end(), [&](const Ack& a) { return a.n == n; }))
            << "record " << record << " read write " << n << ", which no commit made";
        writes_seen.insert(n);
      }
      for (const Ack& a : writes)
        if (a.n > n && a.at < begun) {
          ADD_FAILURE() << "a SELECT begun at " << begun << " read record " << record << "'s write " << n
                        << ", replaced by write " << a.n << " acknowledged at " << a.at;
          break;
        }
    }
  }

  // The three overlapped: index changes committed while each of the others
  // worked, and the reader read values the writer wrote meanwhile.
  EXPECT_GE(ChangesBetween(changes, first_write, last_write), kChangesInsideEachSpan);
  EXPECT_GE(ChangesBetween(changes, first_round, last_round), kChangesInsideEachSpan);
  EXPECT_GE(writes_seen.size(), 20u);
  std::cout << "[ overlap  ] " << changes.size() << " index changes (" << refused << " refused and tried again), "
            << ChangesBetween(changes, first_write, last_write) << " of them among the writes, "
            << ChangesBetween(changes, first_round, last_round) << " among the reads; " << writes_seen.size()
            << " of " << kPicWrites << " written values read\n";
  EXPECT_EQ(changer->Finish(), 0);
  EXPECT_EQ(writer->Finish(), 0);
  EXPECT_EQ(reader->Finish(), 0);
}

TEST_F(IndexChangeAcrossProcesses, UpdatesOfTheIndexedColumnKeepTheIndexInStepWhileAnotherProcessChangesIt) {
  auto changer = Start("ix-changer");
  auto writer = Start("ix-ver-writer");
  ASSERT_NO_FATAL_FAILURE(RunAll({{changer.get(), kIndexChanges}, {writer.get(), kVerWrites}}));
  EXPECT_EQ(changer->Ask("faults"), "");
  EXPECT_EQ(writer->Ask("faults"), "");
  int refused = 0;
  const std::vector<int64_t> changes = ChangeTimes(*changer, &refused);
  ASSERT_EQ(changes.size(), static_cast<size_t>(kIndexChanges));
  int64_t first_write = 0, last_write = 0;
  const std::map<int, std::vector<Ack>> acks = Acks(*writer, &first_write, &last_write);
  EXPECT_GE(ChangesBetween(changes, first_write, last_write), kChangesInsideEachSpan);
  std::cout << "[ overlap  ] " << changes.size() << " index changes (" << refused << " refused and tried again), "
            << ChangesBetween(changes, first_write, last_write) << " of them among the writes\n";
  EXPECT_EQ(changer->Finish(), 0);
  EXPECT_EQ(writer->Finish(), 0);

  // At rest, as a process that opens the file now finds it: each record
  // holds its last acknowledged Ver, and IV (the last change made it) lists
  // each record once, in key order, and finds it by its key.
  auto db = MultiUserDatabase("Check", path);
  db->SilentMode = true;
  db->Open();
  std::map<int, int> expected;
  for (int record = 1; record <= kRecords; ++record) {
    const auto it = acks.find(record);
    expected[record] = it == acks.end() ? 0 : it->second.back().n;
  }
  TKSTTable t;
  t.SetDatabaseName("Check");
  t.SetTableName("T");
  t.SetIndexName("IV");
  t.Open();
  std::map<int, int> walked;
  int last_ver = -1;
  for (t.First(); !t.Eof(); t.Next()) {
    const int id = static_cast<int>(t.FieldByName("ID").AsInteger());
    const int ver = static_cast<int>(t.FieldByName("Ver").AsInteger());
    EXPECT_GE(ver, last_ver) << "IV lists record " << id << " (Ver " << ver << ") after Ver " << last_ver;
    EXPECT_EQ(walked.count(id), 0u) << "IV lists record " << id << " twice";
    walked[id] = ver;
    last_ver = ver;
  }
  t.Close();
  EXPECT_EQ(walked, expected);
  TKSTQuery q;
  q.SetDatabaseName("Check");
  for (const auto& [record, ver] : expected) {
    q.SetSQL({"SELECT ID FROM T WHERE Ver = " + std::to_string(ver)});
    q.Open();
    std::vector<int> found;
    for (q.First(); !q.Eof(); q.Next()) found.push_back(static_cast<int>(q.FieldByName("ID").AsInteger()));
    q.Close();
    EXPECT_EQ(found, std::vector<int>{record}) << "Ver " << ver;
  }
  db->Close();
}

}  // namespace index_change
}  // namespace
}  // namespace kst::test
