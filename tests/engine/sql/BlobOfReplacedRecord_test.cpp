// A BLOB opened for a record the table component shows is that record's:
// when another process deleted the record and a record it then inserted
// took the deleted one's place, the stream reads nothing and the table
// keeps showing the record it showed (a table unique on a key: the key
// names the record); when another process only rewrote the record, the
// stream reads the newer value, with or without such a key. A scan in
// index order that stands on a record whose place another process's commit
// gave to a new record goes on from the record it stood on, before and
// after reading its BLOB.
#include <gtest/gtest.h>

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
// ; <statement> ..." runs them in one transaction; each answers "ok".
int ReplacedBlobPeer() {
  if (ChildVar("KST_CHILD_OP") != "replaced-blob-peer") return kNotMyChildOp;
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
    return ServeParent({{"sql",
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
    std::fprintf(stderr, "replaced blob peer: %s\n", e.what());
    return 2;
  }
}
KST_CHILD_MAIN(ReplacedBlobPeer);

// A value of `size` bytes that names its record.
std::string ReplacedBlobPicture(int id, int size) {
  std::string p = "pic " + std::to_string(id) + " ";
  while (static_cast<int>(p.size()) < size) p += static_cast<char>('a' + (id + p.size()) % 26);
  p.resize(static_cast<size_t>(size));
  return p;
}

TEST(BlobOfReplacedRecord, ABlobReadsOnlyTheShownRecordsValue) {
  struct Case {
    const char* name;
    bool unique_key;                // the table is unique on ID (else it has no unique index)
    std::vector<std::string> peer;  // what the other process commits while the table shows record 3 ($: the table)
    std::string expected;           // what the BLOB then reads ("": nothing)
    int shown_after;                // the ID the table shows after the read
  };
  const std::string newer = ReplacedBlobPicture(3, 700);
  const std::string insert_99 = "INSERT INTO $ (ID, Tag, Pic) VALUES (99, 'other', '" + ReplacedBlobPicture(99, 90) + "')";
  const std::vector<Case> cases = {
      {"deleted, and another inserted in the same commit", true, {"tx DELETE FROM $ WHERE ID = 3 ; " + insert_99}, "", 3},
      {"deleted, then another inserted", true, {"DELETE FROM $ WHERE ID = 3", insert_99}, "", 3},
      {"its value rewritten", true, {"UPDATE $ SET Pic = '" + newer + "' WHERE ID = 3"}, newer, 3},
      {"its value rewritten, no unique index", false, {"UPDATE $ SET Pic = '" + newer + "' WHERE ID = 3"}, newer, 3},
  };
  PrivateTempDir dir;
  const std::string path = dir.path() + "/shared.kst";
  TKSTEngine engine;
  auto db = MultiUserDatabase("Shared", path);
  db->SilentMode = true;
  db->CreateDatabase();
  db->Open();
  RunningChild peer({{"KST_CHILD_OP", "replaced-blob-peer"}, {"KST_CHILD_PATH", path}});
  int table_no = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "R" + std::to_string(++table_no);
    {
      TKSTQuery q;
      q.SetDatabaseName("Shared");
      q.SetSQL({"CREATE TABLE " + name + " (ID INTEGER, Tag VARCHAR(20), Pic BLOB" +
                (c.unique_key ? ", PRIMARY KEY (ID))" : ")")});
      q.ExecSQL();
      for (int id = 1; id <= 5; ++id) {
        q.SetSQL({"INSERT INTO " + name + " (ID, Tag, Pic) VALUES (" + std::to_string(id) + ", 't" +
                  std::to_string(id) + "', :p)"});
        q.ParamByName("p").SetAsBlob(ReplacedBlobPicture(id, 60 + id));
        q.ExecSQL();
      }
    }
    TKSTTable t;
    t.SetDatabaseName("Shared");
    t.SetTableName(name);
    t.Open();
    for (t.First(); !t.Eof() && t.FieldByName("ID").AsInteger() != 3; t.Next()) {
    }
    ASSERT_FALSE(t.Eof());
    for (std::string sql : c.peer) {
      for (size_t at; (at = sql.find('$')) != std::string::npos;) sql.replace(at, 1, name);
      ASSERT_EQ(peer.Ask(sql.rfind("tx ", 0) == 0 ? sql : "sql " + sql), "ok");
    }
    std::string pic;
    {
      auto in = t.CreateBlobStream(t.FieldByName("Pic"), platform::bmRead);
      pic.assign(static_cast<size_t>(in->GetSize()), '\0');
      if (!pic.empty()) in->ReadBuffer(pic.data(), static_cast<int32_t>(pic.size()));
    }
    EXPECT_EQ(pic, c.expected);
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), c.shown_after);
    EXPECT_EQ(t.FieldByName("Tag").AsString(), "t3");
    t.Close();
  }
  peer.Finish();
}

TEST(BlobOfReplacedRecord, AScanInIndexOrderGoesOnFromTheRecordWhosePlaceANewRecordTook) {
  constexpr int kRecords = 30;
  PrivateTempDir dir;
  const std::string path = dir.path() + "/shared.kst";
  TKSTEngine engine;
  auto db = MultiUserDatabase("Shared", path);
  db->SilentMode = true;
  db->CreateDatabase();
  db->Open();
  RunningChild peer({{"KST_CHILD_OP", "replaced-blob-peer"}, {"KST_CHILD_PATH", path}});
  int table_no = 0;
  for (const char* order : {"ID", "Tag"}) {
    for (const bool read_blob : {false, true}) {
      SCOPED_TRACE(std::string("order ") + order + (read_blob ? ", BLOB read after the commit" : ""));
      const std::string name = "S" + std::to_string(++table_no);
      {
        TKSTQuery q;
        q.SetDatabaseName("Shared");
        q.SetSQL({"CREATE TABLE " + name + " (ID INTEGER, Tag VARCHAR(20), Pic BLOB, PRIMARY KEY (ID))"});
        q.ExecSQL();
        q.SetSQL({"CREATE INDEX " + name + "ByTag ON " + name + " (Tag)"});
        q.ExecSQL();
        for (int id = 1; id <= kRecords; ++id) {
          q.SetSQL({"INSERT INTO " + name + " (ID, Tag, Pic) VALUES (" + std::to_string(id) + ", 't" +
                    std::to_string(1000 + id) + "', :p)"});
          q.ParamByName("p").SetAsBlob(ReplacedBlobPicture(id, 50 + id));
          q.ExecSQL();
        }
      }
      TKSTTable t;
      t.SetDatabaseName("Shared");
      t.SetTableName(name);
      t.SetIndexFieldNames(order);
      t.Open();
      for (t.First(); !t.Eof() && t.FieldByName("ID").AsInteger() != 10; t.Next()) {
      }
      ASSERT_FALSE(t.Eof());
      // Record 10 goes, and record 99 (last in either order) takes its place.
      ASSERT_EQ(peer.Ask("tx DELETE FROM " + name + " WHERE ID = 10 ; INSERT INTO " + name +
                         " (ID, Tag, Pic) VALUES (99, 't1099', '" + ReplacedBlobPicture(99, 70) + "')"),
                "ok");
      if (read_blob) {
        auto in = t.CreateBlobStream(t.FieldByName("Pic"), platform::bmRead);
        EXPECT_EQ(in->GetSize(), 0);
      }
      std::vector<int> after;
      for (t.Next(); !t.Eof(); t.Next()) after.push_back(static_cast<int>(t.FieldByName("ID").AsInteger()));
      t.Close();
      std::vector<int> expected;
      for (int id = 11; id <= kRecords; ++id) expected.push_back(id);
      expected.push_back(99);
      EXPECT_EQ(after, expected);
    }
  }
  peer.Finish();
}

}  // namespace
}  // namespace kst::test
