// A process that keeps its database open reads BLOB values that two other
// processes keep replacing, on the same records, with values of every size
// from a few bytes (entries sharing a page) to 120 KB (values of thirty
// pages, freed and taken again by the next values). Every read holds a read
// lock that no commit can pass, so every value read must be one that some
// commit wrote for that very record, whole: never another record's, never
// one whose head is right and whose bytes are not, and never a failure
// ("Damaged large BLOB", "Database is locked").
//
// Table Docs(ID INTEGER, Ver INTEGER, Pic BLOB), records 1 to 5. The writers
// loop `UPDATE Docs SET Ver = Ver + 1, Pic = :p WHERE ID = k` (autocommit),
// one over the records in ascending order, the other in descending order;
// each value names its record, its writer and its write, and its bytes
// follow from those, so a read is checked on its own and then against the
// writes the writers report committed. The reader reads every record's Pic
// through the table component (Locate, then the field's BLOB stream) and
// through SELECT, again and again, until both writers are done, and shows
// that it overlapped them: it saw several versions of each record while
// they wrote.
//
// The process-wide random generator is shared by processes that never seed
// it or seed it alike; the writers seed it with the same number before every
// write, so every write draws what every other draws. A process must tell
// the pages it cached from what other processes wrote since whatever their
// generators draw.
//
// Each writer writes every record KST_SHARED_BLOB_ROUNDS times (40 by
// default), however long that takes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "engine/sql/Query.h"
#include "platform/rtl/Random.h"
#include "platform/sys/ByteOrder.h"
#include "platform/sys/Clock.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace kst::test {
namespace {

constexpr int kRecords = 5;
// From values that share a page with others to values of thirty pages;
// 4000 and 4100 stand on either side of the largest value a 4096-byte page
// shares.
constexpr int kSizes[] = {20, 300, 1500, 4000, 4100, 9000, 40000, 120000};
constexpr int kSizeCount = static_cast<int>(sizeof kSizes / sizeof kSizes[0]);
constexpr uint32_t kWriterSeed = 20260067;

// The identity of a write: record, writer (0 for the first values) and the
// writer's count of its writes.
struct Write {
  int record = 0;
  int writer = 0;
  int seq = 0;
  bool operator<(const Write& o) const {
    return std::tie(record, writer, seq) < std::tie(o.record, o.writer, o.seq);
  }
  std::string Text() const {
    return std::to_string(record) + "." + std::to_string(writer) + "." + std::to_string(seq);
  }
};

// A value's head: 'R', the record, the writer, the write (uint32) and the
// value's size (uint32); the bytes after it follow from the head.
constexpr size_t kHeadSize = 11;

std::string Value(const Write& w) {
  const int size = kSizes[w.seq % kSizeCount];
  std::string bytes(static_cast<size_t>(size), '\0');
  auto* b = reinterpret_cast<uint8_t*>(bytes.data());
  b[0] = 'R';
  b[1] = static_cast<uint8_t>(w.record);
  b[2] = static_cast<uint8_t>(w.writer);
  platform::EncodeFixed32(b + 3, static_cast<uint32_t>(w.seq));
  platform::EncodeFixed32(b + 7, static_cast<uint32_t>(size));
  uint32_t x = static_cast<uint32_t>(w.record) * 2654435761u ^ static_cast<uint32_t>(w.writer) * 40503u ^
               static_cast<uint32_t>(w.seq) * 97u ^ 0x9E3779B9u;
  for (size_t i = kHeadSize; i < bytes.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = static_cast<uint8_t>(x);
  }
  return bytes;
}

// What is wrong with `bytes` read as record `record`'s Pic ("" when it is a
// whole value written for that record; `w` then names its write).
std::string Judge(int record, const std::string& bytes, Write& w) {
  if (bytes.size() < kHeadSize || bytes[0] != 'R') return "no head (" + std::to_string(bytes.size()) + " bytes)";
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  w.record = b[1];
  w.writer = b[2];
  w.seq = static_cast<int>(platform::DecodeFixed32(b + 3));
  if (w.record != record) return "record " + std::to_string(record) + " read the value " + w.Text();
  if (Value(w) != bytes)
    return "record " + std::to_string(record) + " read " + std::to_string(bytes.size()) + " torn bytes headed " +
           w.Text();
  return "";
}

std::unique_ptr<TKSTDatabase> DocsDatabase(const std::string& name, const std::string& path) {
  auto db = std::make_unique<TKSTDatabase>();
  SetUpMultiUser(*db, name, path);
  return db;
}

// One line of tokens; spaces inside a text become '_'.
std::string Token(std::string text) {
  std::replace(text.begin(), text.end(), ' ', '_');
  std::replace(text.begin(), text.end(), '\n', '_');
  return text;
}

std::string JoinedItems(const std::vector<std::string>& items) {
  std::string line;
  for (const std::string& item : items) line += (line.empty() ? "" : " ") + item;
  return line;
}

// A child of this test: opens the file KST_CHILD_PATH for several users and
// plays KST_CHILD_OP, a writer ("docs-writer", KST_CHILD_WRITER 1 or 2) or
// the reader ("docs-reader"). Commands:
//   "write <n>"  (a writer) writes every record n times and answers
//                "done <n>";
//   "read"       (the reader) reads every record again and again until
//                the parent writes a line, then answers "done <rounds>";
//   "report"     answers what the run did: a writer the writes it committed
//                ("k.w.s" each), the reader the writes it read;
//   "faults"     answers what went wrong ("" when nothing did), a text each
//                (the first 40).
// Lock waits are cut to a few milliseconds so that the processes change
// turns often.
int DocsChild() {
  const std::string op = ChildVar("KST_CHILD_OP");
  if (op != "docs-writer" && op != "docs-reader") return kNotMyChildOp;
  platform::SetClockHooks({[](uint32_t ms) { usleep(std::min<uint32_t>(ms, 4) * 1000); }, {}});
  InstallSQLEngine();
  TKSTEngine engine;
  auto db = DocsDatabase("Docs", ChildVar("KST_CHILD_PATH"));
  db->Open();
  std::vector<std::string> report;
  std::vector<std::string> faults;
  auto fault = [&](const std::string& text) {
    if (faults.size() < 40) faults.push_back(Token(text));
  };

  std::function<bool()> round;
  TKSTQuery update;
  auto table = TableOn("Docs", "Docs");
  TKSTQuery select;
  std::set<Write> seen;
  int last_ver[kRecords + 1] = {};
  auto check = [&](int record, int ver, const std::string& bytes, const char* how) {
    Write w;
    const std::string wrong = Judge(record, bytes, w);
    if (!wrong.empty()) {
      fault(std::string(how) + ": " + wrong);
      return;
    }
    seen.insert(w);
    if (ver < last_ver[record])
      fault(std::string(how) + ": record " + std::to_string(record) + " went back from Ver " +
            std::to_string(last_ver[record]) + " to " + std::to_string(ver));
    last_ver[record] = std::max(last_ver[record], ver);
  };
  auto read_blob = [](TKSTDataSet& set) {
    auto stream = set.CreateBlobStream(set.FieldByName("Pic"), platform::bmRead);
    std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
    if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
  };
  if (op == "docs-writer") {
    const int writer = std::stoi(ChildVar("KST_CHILD_WRITER"));
    update.SetDatabaseName("Docs");
    update.SetSQL({"UPDATE Docs SET Ver = Ver + 1, Pic = :p WHERE ID = :k"});
    auto seq = std::make_shared<int>(0);
    round = [&, writer, seq] {
      for (int i = 0; i < kRecords; ++i) {
        const Write w{writer == 1 ? i + 1 : kRecords - i, writer, ++*seq};
        try {
          // Every write draws as every other (see the file comment).
          platform::SetRandSeed(kWriterSeed);
          update.ParamByName("p").SetAsBlob(Value(w));
          update.ParamByName("k").SetAsInteger(w.record);
          update.ExecSQL();
          if (update.RowsAffected() == 1)
            report.push_back(w.Text());
          else
            fault("write " + w.Text() + " changed " + std::to_string(update.RowsAffected()) + " rows");
        } catch (const std::exception& e) {
          fault("write " + w.Text() + ": " + e.what());
        }
      }
      return true;
    };
  } else {
    table->Open();
    select.SetDatabaseName("Docs");
    select.SetSQL({"SELECT ID, Ver, Pic FROM Docs"});
    round = [&] {
      for (int record = 1; record <= kRecords; ++record) {
        try {
          if (!table->Locate("ID", platform::Variant::FromInteger(record), 0)) {
            fault("table: record " + std::to_string(record) + " not found");
            continue;
          }
          const int ver = static_cast<int>(table->FieldByName("Ver").AsInteger());
          check(record, ver, read_blob(*table), "table");
        } catch (const std::exception& e) {
          fault(std::string("table: record ") + std::to_string(record) + ": " + e.what());
        }
      }
      try {
        select.Open();
        int rows = 0;
        for (select.First(); !select.Eof(); select.Next(), ++rows) {
          const int record = static_cast<int>(select.FieldByName("ID").AsInteger());
          check(record, static_cast<int>(select.FieldByName("Ver").AsInteger()), read_blob(select), "select");
        }
        select.Close();
        if (rows != kRecords) fault("select: " + std::to_string(rows) + " rows");
      } catch (const std::exception& e) {
        fault(std::string("select: ") + e.what());
        select.Close();
      }
      return true;
    };
  }

  const int served = ServeParent({
      {"write",
       [&](const std::string& rest) {
         const int rounds = std::stoi(rest);
         for (int i = 0; i < rounds; ++i) round();
         return "done " + std::to_string(rounds);
       }},
      {"read", [&](const std::string&) { return "done " + std::to_string(RepeatUntilParentWrites(round)); }},
      {"report",
       [&](const std::string&) {
         if (op == "docs-writer") return JoinedItems(report);
         std::vector<std::string> texts;
         for (const Write& w : seen) texts.push_back(w.Text());
         return JoinedItems(texts);
       }},
      {"faults", [&](const std::string&) { return JoinedItems(faults); }},
  });
  if (table->Active()) table->Close();
  db->Close();
  return served == 0 ? 0 : 3;
}
KST_CHILD_MAIN(DocsChild);

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> items;
  std::istringstream in(line);
  for (std::string item; in >> item;) items.push_back(item);
  return items;
}

Write ParseWrite(const std::string& text) {
  Write w;
  char dot1 = 0, dot2 = 0;
  std::istringstream in(text);
  in >> w.record >> dot1 >> w.writer >> dot2 >> w.seq;
  return w;
}

int WriterRounds() {
  const char* text = std::getenv("KST_SHARED_BLOB_ROUNDS");
  const int rounds = text != nullptr ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 40;
}

TEST(SharedBlobReads, AReaderAmongTwoWritersOfTheSameRecordsReadsOnlyWholeValuesCommittedForEachRecord) {
  InstallSQLEngine();
  TKSTEngine engine;
  PrivateTempDir dir;
  const std::string path = dir.path() + "/docs.kst";
  {
    auto db = DocsDatabase("Maker", path);
    db->CreateDatabase();
    db->Open();
    TKSTQuery q;
    q.SetDatabaseName("Maker");
    q.SetSQL({"CREATE TABLE Docs (ID INTEGER, Ver INTEGER, Pic BLOB)"});
    q.ExecSQL();
    q.SetSQL({"INSERT INTO Docs (ID, Ver, Pic) VALUES (:k, 0, :p)"});
    for (int record = 1; record <= kRecords; ++record) {
      q.ParamByName("k").SetAsInteger(record);
      q.ParamByName("p").SetAsBlob(Value({record, 0, 0}));
      q.ExecSQL();
    }
    q.Close();
    db->Close();
  }

  auto start = [&](const std::string& op, int writer) {
    return std::make_unique<RunningChild>(std::map<std::string, std::string>{
        {"KST_CHILD_OP", op}, {"KST_CHILD_PATH", path}, {"KST_CHILD_WRITER", std::to_string(writer)}});
  };
  std::vector<std::unique_ptr<RunningChild>> writers;
  writers.push_back(start("docs-writer", 1));
  writers.push_back(start("docs-writer", 2));
  auto reader = start("docs-reader", 0);

  // The reader reads from before the writers start until both are done.
  ASSERT_TRUE(reader->WriteLine("read"));
  const std::string write = "write " + std::to_string(WriterRounds());
  for (auto& w : writers) ASSERT_TRUE(w->WriteLine(write));
  for (auto& w : writers) EXPECT_EQ(w->ReadLine().rfind("done ", 0), 0u);
  ASSERT_TRUE(reader->WriteLine("stop"));
  const std::string reader_done = reader->ReadLine();
  ASSERT_EQ(reader_done.rfind("done ", 0), 0u) << reader_done;

  std::set<Write> committed;
  for (int record = 1; record <= kRecords; ++record) committed.insert({record, 0, 0});
  int writer_no = 0;
  for (auto& w : writers) {
    ++writer_no;
    const std::vector<std::string> writes = Split(w->Ask("report"));
    EXPECT_EQ(w->Ask("faults"), "") << "writer " << writer_no;
    std::set<int> records;
    for (const std::string& text : writes) {
      const Write write = ParseWrite(text);
      committed.insert(write);
      records.insert(write.record);
    }
    EXPECT_EQ(records.size(), static_cast<size_t>(kRecords)) << "writer " << writer_no << " wrote "
                                                              << writes.size() << " values";
  }

  // Every value read is whole and was committed for its record.
  EXPECT_EQ(reader->Ask("faults"), "");
  std::map<int, std::set<Write>> seen;
  for (const std::string& text : Split(reader->Ask("report"))) {
    const Write w = ParseWrite(text);
    EXPECT_TRUE(committed.count(w) == 1) << "the reader read " << text << ", which no commit wrote";
    seen[w.record].insert(w);
  }
  // The reader overlapped the writers: it saw several of the versions they
  // wrote of every record.
  for (int record = 1; record <= kRecords; ++record)
    EXPECT_GE(seen[record].size(), 3u) << "the reader saw too few versions of record " << record;
  size_t versions = 0;
  for (const auto& [record, writes] : seen) versions += writes.size();
  std::cout << "[ overlap  ] the reader " << reader_done.substr(5) << " rounds, " << versions << " of the "
            << committed.size() - kRecords << " values committed read\n";

  for (auto& w : writers) EXPECT_EQ(w->Finish(), 0);
  EXPECT_EQ(reader->Finish(), 0);
}

}  // namespace
}  // namespace kst::test
