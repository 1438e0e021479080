// A scan through the table component goes on from where it stands when
// another process's commit removed or changed records meanwhile: Next after
// a record that another process deleted (alone, with its neighbours, or
// after rewriting its BLOB) finds the record after it, in natural order and
// in either index's order, and no record that no commit touched is passed
// over or shown twice. Also where the deleted record's place went to a
// record inserted after it: a scan in index order goes on from the record
// it stood on, and a BLOB opened for the record the table shows is that
// record's (a table unique on a key, or, once the key changed, the record's
// stored BLOB values name the record), reading nothing once the record is
// gone and the newer value once it was only rewritten.
// Where another process changes the table's indexes, processes that stay
// connected go on with the table as it now is: an index added through a
// table opened before other processes' commits keeps what they committed,
// and an index made again where a dropped one stood is kept in step by a
// process that cached the dropped one.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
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

// The other process: "sql <statement>" runs it (autocommit), "tx <statement>
// ; <statement> ..." runs them in one transaction; "hold <table>" opens a
// table component on the table and keeps it open, "addindex <name>
// <fields>" adds that index through it and closes it, "walk <table>
// <index>" reads the table through that index from its first record to its
// last; each answers "ok".
int ScanCommitPeer() {
  if (ChildVar("KST_CHILD_OP") != "scan-commit-peer") return kNotMyChildOp;
  try {
    TKSTEngine engine;
    auto db = MultiUserDatabase("Shared", ChildVar("KST_CHILD_PATH"));
    db->SilentMode = true;
    db->Open();
    TKSTQuery query;
    query.SetDatabaseName("Shared");
    auto run = [&](const std::string& sql) {
      query.SetSQL({sql});
      query.ExecSQL();
    };
    TKSTTable held;
    held.SetDatabaseName("Shared");
    return ServeParent({{"hold",
                         [&](const std::string& table) {
                           held.SetTableName(table);
                           held.Open();
                           return std::string("ok");
                         }},
                        {"addindex",
                         [&](const std::string& rest) {
                           const size_t space = rest.find(' ');
                           held.AddIndex(rest.substr(0, space), rest.substr(space + 1));
                           held.Close();
                           return std::string("ok");
                         }},
                        {"walk",
                         [&](const std::string& rest) {
                           const size_t space = rest.find(' ');
                           TKSTTable t;
                           t.SetDatabaseName("Shared");
                           t.SetTableName(rest.substr(0, space));
                           t.SetIndexName(rest.substr(space + 1));
                           t.Open();
                           for (t.First(); !t.Eof(); t.Next()) {
                           }
                           t.Close();
                           return std::string("ok");
                         }},
                        {"sql",
                         [&](const std::string& sql) {
                           run(sql);
                           return std::string("ok");
                         }},
                        {"tx", [&](const std::string& statements) {
                           db->StartTransaction();
                           for (size_t at = 0; at != std::string::npos;) {
                             const size_t end = statements.find(" ; ", at);
                             run(statements.substr(at, end == std::string::npos ? end : end - at));
                             at = end == std::string::npos ? end : end + 3;
                           }
                           db->Commit();
                           return std::string("ok");
                         }}});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scan peer: %s\n", e.what());
    return 2;
  }
}
KST_CHILD_MAIN(ScanCommitPeer);

constexpr int kScanRecords = 40;

// A value of `size` bytes that names its record.
std::string ScanPicture(int id, int size) {
  std::string p = "rec " + std::to_string(id) + " ";
  while (static_cast<int>(p.size()) < size) p += static_cast<char>('a' + (id + p.size()) % 26);
  p.resize(static_cast<size_t>(size));
  return p;
}

class ScanAcrossCommits : public ::testing::Test {
 protected:
  ScanAcrossCommits() {
    db = MultiUserDatabase("Shared", path);
    db->SilentMode = true;
    db->CreateDatabase();
    db->Open();
    peer = std::make_unique<RunningChild>(
        std::map<std::string, std::string>{{"KST_CHILD_OP", "scan-commit-peer"}, {"KST_CHILD_PATH", path}});
  }
  ~ScanAcrossCommits() override {
    if (peer) peer->Finish();
  }

  // A new table `name` of records 1 to kScanRecords, unique on ID (unless
  // `unique_key` is false: then it has no unique index) and indexed on Tag
  // (which sorts as the IDs do), with values of one to several pages
  // between the records.
  static void MakeTable(const std::string& name, bool unique_key = true) {
    TKSTQuery q;
    q.SetDatabaseName("Shared");
    q.SetSQL({"CREATE TABLE " + name + " (ID INTEGER, Tag VARCHAR(20), Pic BLOB" +
              (unique_key ? ", PRIMARY KEY (ID))" : ")")});
    q.ExecSQL();
    q.SetSQL({"CREATE INDEX " + name + "ByTag ON " + name + " (Tag)"});
    q.ExecSQL();
    for (int id = 1; id <= kScanRecords; ++id) {
      q.SetSQL({"INSERT INTO " + name + " (ID, Tag, Pic) VALUES (" + std::to_string(id) + ", 't" +
                std::to_string(1000 + id) + "', :p)"});
      q.ParamByName("p").SetAsBlob(ScanPicture(id, id % 3 == 0 ? 9000 : 60 + id));
      q.ExecSQL();
    }
  }

  // Another process of the same kind as `peer`.
  std::unique_ptr<RunningChild> StartPeer() {
    return std::make_unique<RunningChild>(
        std::map<std::string, std::string>{{"KST_CHILD_OP", "scan-commit-peer"}, {"KST_CHILD_PATH", path}});
  }

  // Has the other process (`by`, else `peer`) commit each of `statements`
  // ("tx ..." several in one transaction; "hold ...", "addindex ..." and
  // "walk ..." its commands of those names), `$` standing for `table`.
  void PeerCommits(std::vector<std::string> statements, const std::string& table, RunningChild* by = nullptr) {
    RunningChild& other = by != nullptr ? *by : *peer;
    for (std::string& sql : statements) {
      for (size_t at; (at = sql.find('$')) != std::string::npos;) sql.replace(at, 1, table);
      const bool command = sql.rfind("tx ", 0) == 0 || sql.rfind("hold ", 0) == 0 || sql.rfind("addindex ", 0) == 0 ||
                           sql.rfind("walk ", 0) == 0;
      ASSERT_EQ(other.Ask(command ? sql : "sql " + sql), "ok");
    }
  }

  // Every record's ID and Pic as a SELECT of this process reads them.
  static std::map<int, std::string> SelectPics(const std::string& name) {
    TKSTQuery q;
    q.SetDatabaseName("Shared");
    q.SetSQL({"SELECT ID, Pic FROM " + name});
    q.Open();
    std::map<int, std::string> pics;
    for (q.First(); !q.Eof(); q.Next()) {
      auto in = q.CreateBlobStream(q.FieldByName("Pic"), platform::bmRead);
      std::string pic(static_cast<size_t>(in->GetSize()), '\0');
      if (!pic.empty()) in->ReadBuffer(pic.data(), static_cast<int32_t>(pic.size()));
      pics[static_cast<int>(q.FieldByName("ID").AsInteger())] = pic;
    }
    q.Close();
    return pics;
  }

  // The current record's Pic as a stream of the table reads it.
  static std::string ReadPic(TKSTTable& t) {
    auto in = t.CreateBlobStream(t.FieldByName("Pic"), platform::bmRead);
    std::string pic(static_cast<size_t>(in->GetSize()), '\0');
    if (!pic.empty()) in->ReadBuffer(pic.data(), static_cast<int32_t>(pic.size()));
    return pic;
  }

  // Opens `name` in `order` ("": natural) and moves to record `id`; the
  // number of records passed on the way.
  static int OpenAt(TKSTTable& t, const std::string& name, const char* order, int id) {
    t.SetDatabaseName("Shared");
    t.SetTableName(name);
    if (*order != '\0') t.SetIndexFieldNames(order);
    t.Open();
    int passed = 0;
    for (t.First(); !t.Eof() && t.FieldByName("ID").AsInteger() != id; t.Next()) ++passed;
    return passed;
  }

  PrivateTempDir dir;
  std::string path = dir.path() + "/shared.kst";
  TKSTEngine engine;
  std::unique_ptr<TKSTDatabase> db;
  std::unique_ptr<RunningChild> peer;
};

TEST_F(ScanAcrossCommits, NextAfterRecordsAnotherProcessChangedFindsTheRecordAfterThem) {
  struct Case {
    const char* name;
    std::vector<std::string> peer;  // what the other process commits while the scan stands on record 20 ($: the table)
    std::vector<int> skipped;       // of records 21 on, those the scan no longer finds
  };
  const Case cases[] = {
      {"the record it stands on deleted", {"DELETE FROM $ WHERE ID = 20"}, {}},
      {"it and the next deleted", {"DELETE FROM $ WHERE ID IN (20, 21)"}, {21}},
      {"the record before it deleted", {"DELETE FROM $ WHERE ID = 19"}, {}},
      {"its BLOB rewritten larger, then it deleted",
       {"UPDATE $ SET Pic = '" + std::string(3000, 'x') + "' WHERE ID = 20", "DELETE FROM $ WHERE ID = 20"},
       {}},
      {"it deleted in a transaction with other changes",
       {"tx DELETE FROM $ WHERE ID = 20 ; UPDATE $ SET Pic = '" + std::string(700, 'z') +
        "' WHERE ID = 1 ; UPDATE $ SET Pic = '" + std::string(5400, 'w') + "' WHERE ID = 6"},
       {}},
      {"the next record's BLOB rewritten", {"UPDATE $ SET Pic = '" + std::string(5000, 'y') + "' WHERE ID = 21"}, {}},
  };
  int table_no = 0;
  for (const char* order : {"", "ID", "Tag"}) {
    for (const char* blob : {"", "before", "after"}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", order '" + order + "', BLOB read " + blob);
        const std::string name = "D" + std::to_string(++table_no);
        MakeTable(name);
        TKSTTable t;
        const int passed = OpenAt(t, name, order, 20);
        ASSERT_FALSE(t.Eof());
        ASSERT_EQ(passed, 19);
        // The stream reads the record again: a record gone has no value.
        auto read_blob = [&] {
          try {
            ReadPic(t);
          } catch (const std::exception&) {
          }
        };
        if (std::string(blob) == "before") read_blob();
        ASSERT_NO_FATAL_FAILURE(PeerCommits(c.peer, name));
        if (std::string(blob) == "after") read_blob();
        std::vector<int> after;
        for (t.Next(); !t.Eof(); t.Next()) after.push_back(static_cast<int>(t.FieldByName("ID").AsInteger()));
        t.Close();
        std::vector<int> expected;
        for (int id = 21; id <= kScanRecords; ++id)
          if (std::find(c.skipped.begin(), c.skipped.end(), id) == c.skipped.end()) expected.push_back(id);
        EXPECT_EQ(after, expected);
      }
    }
  }
}


TEST_F(ScanAcrossCommits, ABlobReadsOnlyTheShownRecordsValue) {
  struct Case {
    const char* name;
    bool unique_key;                // the table is unique on ID (else it has no unique index)
    std::vector<std::string> peer;  // what the other process commits while the table shows record 3 ($: the table)
    std::string expected;           // what the BLOB then reads ("": nothing)
    int shown_after;                // the ID the table shows after the read
    std::string tag_after;          // and the Tag
    std::vector<std::string> before = {};  // what the other process commits before the table opens
  };
  const std::string newer = ScanPicture(3, 700);
  const std::string first = ScanPicture(3, 9000);  // record 3's value, of several pages
  const std::string small = ScanPicture(3, 50);    // one that shares a page
  const std::string insert_99 = "INSERT INTO $ (ID, Tag, Pic) VALUES (99, 'other', '" + ScanPicture(99, 90) + "')";
  const std::vector<Case> cases = {
      {"deleted, and another inserted in the same commit", true, {"tx DELETE FROM $ WHERE ID = 3 ; " + insert_99},
       "", 3, "t1003"},
      {"deleted, then another inserted", true, {"DELETE FROM $ WHERE ID = 3", insert_99}, "", 3, "t1003"},
      {"deleted, and one of another key with the same fields inserted in the same commit",
       true,
       {"tx DELETE FROM $ WHERE ID = 3 ; INSERT INTO $ (ID, Tag, Pic) VALUES (1000, 't1003', '" + first + "')"},
       "",
       3,
       "t1003"},
      {"its value rewritten", true, {"UPDATE $ SET Pic = '" + newer + "' WHERE ID = 3"}, newer, 3, "t1003"},
      {"its value rewritten, no unique index", false, {"UPDATE $ SET Pic = '" + newer + "' WHERE ID = 3"}, newer, 3,
       "t1003"},
      // Not deleted: the record keeps its place and its values, and the
      // table shows it as it is now.
      {"its key changed", true, {"UPDATE $ SET ID = 1000 WHERE ID = 3"}, first, 1000, "t1003"},
      {"its key and another field changed", true, {"UPDATE $ SET ID = 1000, Tag = 'x' WHERE ID = 3"}, first, 1000,
       "x"},
      {"its key changed, a value sharing a page",
       true,
       {"UPDATE $ SET ID = 1000 WHERE ID = 3"},
       small,
       1000,
       "t1003",
       {"UPDATE $ SET Pic = '" + small + "' WHERE ID = 3"}},
      // Key and value changed at once leave nothing that tells the record
      // from one that took its place: it reads as one that did.
      {"its key and value changed in one update", true,
       {"UPDATE $ SET ID = 1000, Pic = '" + newer + "' WHERE ID = 3"}, "", 3, "t1003"},
  };
  int table_no = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "R" + std::to_string(++table_no);
    MakeTable(name, c.unique_key);
    ASSERT_NO_FATAL_FAILURE(PeerCommits(c.before, name));
    TKSTTable t;
    OpenAt(t, name, "", 3);
    ASSERT_FALSE(t.Eof());
    ASSERT_NO_FATAL_FAILURE(PeerCommits(c.peer, name));
    EXPECT_EQ(ReadPic(t), c.expected);
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), c.shown_after);
    EXPECT_EQ(t.FieldByName("Tag").AsString(), c.tag_after);
    t.Close();
  }
}

TEST_F(ScanAcrossCommits, AScanInIndexOrderGoesOnFromTheRecordWhosePlaceANewRecordTook) {
  int table_no = 0;
  for (const char* order : {"ID", "Tag"}) {
    for (const bool read_blob : {false, true}) {
      SCOPED_TRACE(std::string("order ") + order + (read_blob ? ", BLOB read after the commit" : ""));
      const std::string name = "S" + std::to_string(++table_no);
      MakeTable(name);
      TKSTTable t;
      OpenAt(t, name, order, 10);
      ASSERT_FALSE(t.Eof());
      // Record 10 goes, and record 99 (last in either order) takes its place.
      ASSERT_NO_FATAL_FAILURE(PeerCommits(
          {"tx DELETE FROM $ WHERE ID = 10 ; INSERT INTO $ (ID, Tag, Pic) VALUES (99, 't1099', '" +
           ScanPicture(99, 70) + "')"},
          name));
      if (read_blob) {
        EXPECT_EQ(ReadPic(t), "");
      }
      std::vector<int> after;
      for (t.Next(); !t.Eof(); t.Next()) after.push_back(static_cast<int>(t.FieldByName("ID").AsInteger()));
      t.Close();
      std::vector<int> expected;
      for (int id = 11; id <= kScanRecords; ++id) expected.push_back(id);
      expected.push_back(99);
      EXPECT_EQ(after, expected);
    }
  }
}

// A process that adds an index holds the table exclusively while it does,
// but opened the table before: records other processes committed in
// between stay as they were committed (their values, the record count),
// and a process that stays connected reads them as committed. The index
// change counts as a change of the table: a process that cached the
// table's pages before it reads them again.
TEST_F(ScanAcrossCommits, AnIndexAddedThroughATableOpenedBeforeOtherCommitsKeepsThem) {
  const std::string name = "I1";
  MakeTable(name);
  auto indexer = StartPeer();
  // This process reads every value once: its pages are cached.
  ASSERT_EQ(SelectPics(name).size(), static_cast<size_t>(kScanRecords));
  const std::string newer = ScanPicture(3, 5000);
  ASSERT_NO_FATAL_FAILURE(PeerCommits({"hold $"}, name, indexer.get()));
  ASSERT_NO_FATAL_FAILURE(PeerCommits({"UPDATE $ SET Pic = '" + newer + "' WHERE ID = 3",
                                       "INSERT INTO $ (ID, Tag, Pic) VALUES (41, 't1041', '" +
                                           ScanPicture(41, 80) + "')"},
                                      name));
  ASSERT_NO_FATAL_FAILURE(PeerCommits({"addindex $ByID ID;Tag"}, name, indexer.get()));
  const std::map<int, std::string> pics = SelectPics(name);
  ASSERT_EQ(pics.size(), static_cast<size_t>(kScanRecords + 1));
  EXPECT_EQ(pics.at(3), newer);
  EXPECT_EQ(pics.at(41), ScanPicture(41, 80));
  TKSTTable t;
  t.SetDatabaseName("Shared");
  t.SetTableName(name);
  t.Open();
  EXPECT_EQ(t.RecordCount(), kScanRecords + 1);
  t.Close();
  EXPECT_EQ(indexer->Finish(), 0);
}

// Another process drops an index and makes one anew, which may take the
// dropped tree's pages: a process that stays connected, and cached the old
// tree while it kept it up, keeps the new one in step with its changes.
TEST_F(ScanAcrossCommits, AConnectedWriterKeepsUpAnIndexMadeAgainInTheDroppedOnesPages) {
  // Long keys, so that the index takes many pages.
  constexpr int kRecords = 300;
  const std::string name = "I2";
  TKSTQuery q;
  q.SetDatabaseName("Shared");
  q.SetSQL({"CREATE TABLE " + name + " (ID INTEGER, Tag VARCHAR(120), PRIMARY KEY (ID))"});
  q.ExecSQL();
  q.SetSQL({"CREATE INDEX " + name + "ByTag ON " + name + " (Tag)"});
  q.ExecSQL();
  q.SetSQL({"INSERT INTO " + name + " (ID, Tag) VALUES (:k, :t)"});
  for (int id = 1; id <= kRecords; ++id) {
    q.ParamByName("k").SetAsInteger(id);
    q.ParamByName("t").SetAsString("t" + std::to_string(1000 + id) + std::string(100, 'x'));
    q.ExecSQL();
  }
  struct Made {
    const char* columns;  // of the index made again, Tag first
    bool descending;
  };
  for (const Made made : {Made{"Tag DESC", true}, Made{"Tag", false}, Made{"Tag, ID", false}}) {
    SCOPED_TRACE(made.columns);
    // The other process changes a record and reads the table through the
    // index, keeping its pages cached.
    ASSERT_NO_FATAL_FAILURE(
        PeerCommits({"UPDATE $ SET Tag = 'u' || SUBSTRING(Tag FROM 1 FOR 10) WHERE ID = 5", "walk $ $ByTag"}, name));
    q.SetSQL({"DROP INDEX " + name + "." + name + "ByTag"});
    q.ExecSQL();
    q.SetSQL({"CREATE INDEX " + name + "ByTag ON " + name + " (" + made.columns + ")"});
    q.ExecSQL();
    // It changes another record, found through the index made again.
    auto tag_of = [&](int id) {
      q.SetSQL({"SELECT Tag FROM " + name + " WHERE ID = " + std::to_string(id)});
      q.Open();
      const std::string tag = q.Eof() ? "" : q.FieldByName("Tag").AsString();
      q.Close();
      return tag;
    };
    const std::string old_tag = tag_of(6);
    ASSERT_NO_FATAL_FAILURE(PeerCommits({"UPDATE $ SET Tag = 'v' || SUBSTRING(Tag FROM 1 FOR 10) WHERE Tag = '" +
                                         old_tag + "'"},
                                        name));
    EXPECT_EQ(tag_of(6), "v" + old_tag.substr(0, 10));
    // A scan through the index finds every record once, in its order.
    using Row = std::pair<std::string, int>;  // Tag, ID
    TKSTTable t;
    t.SetDatabaseName("Shared");
    t.SetTableName(name);
    t.SetIndexName(name + "ByTag");
    t.Open();
    std::vector<Row> walked;
    for (t.First(); !t.Eof(); t.Next())
      walked.emplace_back(t.FieldByName("Tag").AsString(), static_cast<int>(t.FieldByName("ID").AsInteger()));
    t.Close();
    std::vector<Row> expected;
    q.SetSQL({"SELECT ID, Tag FROM " + name});
    q.Open();
    for (q.First(); !q.Eof(); q.Next())
      expected.emplace_back(q.FieldByName("Tag").AsString(), static_cast<int>(q.FieldByName("ID").AsInteger()));
    q.Close();
    ASSERT_EQ(expected.size(), static_cast<size_t>(kRecords));
    std::sort(expected.begin(), expected.end(),
              [&](const Row& a, const Row& b) { return made.descending ? b.first < a.first : a.first < b.first; });
    EXPECT_EQ(walked, expected);
  }
}

}  // namespace
}  // namespace kst::test
