// A transaction of one process on a shared database file while another
// process (a real child process) changes records through its own table
// components: the table locks keep the other process off every table the
// transaction has changed until it ends (its changes wait or are refused as
// "Table is locked"), and whatever the other process may change meanwhile
// (tables the transaction has not touched yet) the transaction reads as the
// other process left it. Afterwards both processes see the same records in
// the order of every index.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "engine/core/EngineErrors.h"
#include "engine/cursor/Cursor.h"
#include "engine/local/EngineError.h"
#include "platform/sys/Clock.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace kst {
namespace {

using namespace platform;
using test::TableOn;

// The tables Items and Other share one layout: (Num, Name) with the index
// ByNum on Num and ByName on Name, so that every change moves keys of two
// indexes.
void CreateTable(TKSTTable& t) {
  t.FieldDefs().Add("Num", ftInteger);
  t.FieldDefs().Add("Name", ftString, 20);
  t.IndexDefs().Add("ByNum", "Num", 0);
  t.IndexDefs().Add("ByName", "Name", 0);
  t.CreateTable();
}

// The names repeat, so that the ByName index holds runs of equal keys.
std::string TransactionName(int num) { return "n" + std::to_string(num % 13); }

std::vector<int> NumsByIndex(TKSTTable& t, const char* index) {
  t.SetIndexName(index);
  t.Refresh();
  std::vector<int> v;
  for (t.First(); !t.Eof(); t.Next()) v.push_back(t.FieldByName("Num").AsInteger());
  if (std::string(index) == "ByName") std::sort(v.begin(), v.end());
  return v;
}

// Both indexes as one line: "<nums by Num>|<nums by Name, sorted>".
std::string IndexesLine(TKSTTable& t) {
  std::ostringstream out;
  for (const char* index : {"ByNum", "ByName"}) {
    for (const int n : NumsByIndex(t, index)) out << n << ',';
    out << '|';
  }
  t.SetIndexName("ByNum");
  return out.str();
}

std::string ExpectedLine(const std::set<int>& nums) {
  std::ostringstream one;
  for (const int n : nums) one << n << ',';
  return one.str() + '|' + one.str() + '|';
}

bool Find(TKSTTable& t, int num) { return t.Locate("Num", Variant::FromInteger(num), 0); }

// The other process: opens Items and Other of the file and answers one line
// per command line "<op> <table> <num>":
//   insert, delete, edit (a whole edit and post of the record's Name),
//   begin-edit (an edit left open), post (posts the open edit), start and
//   commit (its own transaction), indexes (IndexesLine).
// The answer is "ok", "rc <result code>" for a refusal of the cursor
// ("Table is locked" is -13, "Record is locked" -12), or "error <native
// code>" for any other engine error. Its lock waits run on a fake clock.
int OtherProcess() {
  if (test::ChildVar("KST_CHILD_OP") != "transaction-peer") return test::kNotMyChildOp;
  platform::FakeClock clock;
  TKSTEngine engine;
  TKSTDatabase db(nullptr);
  test::SetUpMultiUser(db, "Peer", test::ChildVar("KST_CHILD_PATH"));
  std::map<std::string, std::unique_ptr<TKSTTable>> tables;
  for (const char* name : {"Items", "Other"}) {
    tables[name] = TableOn("Peer", name);
    tables[name]->SetIndexName("ByNum");
    tables[name]->Open();
  }
  std::string line;
  while (test::ReadParentLine(&line)) {
    std::istringstream in(line);
    std::string op, table;
    int num = 0;
    in >> op >> table >> num;
    TKSTTable& t = *tables.at(table);
    std::string answer = "ok";
    try {
      if (op == "insert") {
        t.AppendRecord({Variant::FromInteger(num), Variant::FromString(TransactionName(num))});
      } else if (op == "delete" || op == "edit" || op == "begin-edit") {
        t.Refresh();
        if (!Find(t, num)) {
          answer = "missing";
        } else if (op == "delete") {
          t.Delete();
        } else {
          t.Edit();
          t.FieldByName("Name").SetAsString("e" + std::to_string(num));
          if (op == "edit") t.Post();
        }
      } else if (op == "post") {
        t.Post();
      } else if (op == "start") {
        db.StartTransaction();
      } else if (op == "commit") {
        db.Commit();
      } else if (op == "indexes") {
        answer = IndexesLine(t);
      }
    } catch (const EKSTEngineError& e) {
      answer = "rc " + std::to_string(e.ResultCode());
    } catch (const EKSTException& e) {
      answer = "error " + std::to_string(e.NativeErrorCode());
    }
    // A refused insert or a failed post leaves nothing half made; an edit
    // whose post was refused stays open for the next post.
    if (answer != "ok" && t.State() == platform::dsInsert) t.Cancel();
    if (!test::AnswerParent(answer)) return 2;
  }
  for (auto& [name, t] : tables) {
    if (t->State() != platform::dsBrowse) t->Cancel();
    t->Close();
  }
  return 0;
}
KST_CHILD_MAIN(OtherProcess);

constexpr const char* kTableLocked = "rc -13";
constexpr const char* kRecordLocked = "rc -12";

// This process's side: the file with Items and Other, each holding the
// records 1..kRecords, and the other process running on it.
class MultiUserTransaction : public ::testing::Test {
 protected:
  static constexpr int kRecords = 1000;

  MultiUserTransaction() {
    test::SetUpMultiUser(db, "Mine", path);
    db.CreateDatabase();
    for (const char* name : {"Items", "Other"}) {
      auto& t = tables[name];
      t = TableOn("Mine", name);
      CreateTable(*t);
      t->SetIndexName("ByNum");
      t->Open();
      db.StartTransaction();
      for (int n = 1; n <= kRecords; ++n) {
        t->AppendRecord({Variant::FromInteger(n), Variant::FromString(TransactionName(n))});
        live[name].insert(n);
      }
      db.Commit();
    }
    peer = std::make_unique<test::RunningChild>(
        std::map<std::string, std::string>{{"KST_CHILD_OP", "transaction-peer"}, {"KST_CHILD_PATH", path}});
  }
  ~MultiUserTransaction() override {
    EXPECT_EQ(peer->Finish(), 0);
    if (db.InTransaction()) db.Rollback();
  }

  std::string Peer(const std::string& op, const std::string& table, int num = 0) {
    EXPECT_TRUE(peer->WriteLine(op + " " + table + " " + std::to_string(num)));
    return peer->ReadLine();
  }

  // Deletes the record `num` of `table` here.
  void Delete(const std::string& table, int num) {
    TKSTTable& t = *tables[table];
    ASSERT_TRUE(Find(t, num)) << table << ' ' << num;
    t.Delete();
    live[table].erase(num);
  }

  // Both processes see exactly the live records in both indexes of both
  // tables.
  void ExpectBothSeeTheLiveRecords() {
    for (const char* name : {"Items", "Other"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(IndexesLine(*tables[name]), ExpectedLine(live[name]));
      EXPECT_EQ(Peer("indexes", name), ExpectedLine(live[name]));
    }
  }

  platform::FakeClock clock;
  TKSTEngine engine;
  test::PrivateTempDir dir;
  const std::string path = dir.path() + "/shared.kst";
  TKSTDatabase db{nullptr};
  std::map<std::string, std::unique_ptr<TKSTTable>> tables;
  std::map<std::string, std::set<int>> live;
  std::unique_ptr<test::RunningChild> peer;
};

// While this process's transaction holds uncommitted deletes of Items, every
// change the other process tries on Items (keys in the leaves the deletes
// changed, keys at the end, the records on the same record pages, and in a
// transaction of its own) is refused as "Table is locked" and changes
// nothing, while its reads see the table as last committed; this process's
// next deletes go on, and after the commit the other process's changes go
// through.
TEST_F(MultiUserTransaction, AnotherProcessCannotChangeATableWhileATransactionHoldsItsDeletes) {
  const std::set<int> committed = live["Items"];
  db.StartTransaction();
  for (int n = 101; n <= 139; n += 2) Delete("Items", n);
  // Reading goes on, and shows the table as last committed.
  EXPECT_EQ(Peer("indexes", "Items"), ExpectedLine(committed));
  EXPECT_EQ(Peer("delete", "Items", 102), kTableLocked);   // the neighbour, same leaf and record page
  EXPECT_EQ(Peer("delete", "Items", 150), kTableLocked);
  EXPECT_EQ(Peer("insert", "Items", 121), kTableLocked);   // a deleted key back in the leaf
  EXPECT_EQ(Peer("insert", "Items", 5000), kTableLocked);  // a key at the end
  EXPECT_EQ(Peer("edit", "Items", 104), kTableLocked);
  EXPECT_EQ(Peer("start", "Items"), "ok");
  EXPECT_EQ(Peer("delete", "Items", 106), kTableLocked);
  EXPECT_EQ(Peer("insert", "Items", 5001), kTableLocked);
  EXPECT_EQ(Peer("commit", "Items"), "ok");
  for (int n = 141; n <= 199; n += 2) Delete("Items", n);
  db.Commit();
  EXPECT_EQ(Peer("delete", "Items", 102), "ok");
  EXPECT_EQ(Peer("insert", "Items", 5000), "ok");
  EXPECT_EQ(Peer("edit", "Items", 104), "ok");
  live["Items"].erase(102);
  live["Items"].insert(5000);
  ExpectBothSeeTheLiveRecords();
}

// An edit the other process began before the transaction started (it holds
// the record) cannot be posted while the transaction holds changes of the
// table, and the transaction cannot delete that record; both go on after the
// commit.
TEST_F(MultiUserTransaction, AnEditBegunBeforeTheTransactionWaitsForItsEnd) {
  ASSERT_EQ(Peer("begin-edit", "Items", 160), "ok");
  db.StartTransaction();
  Delete("Items", 161);
  Delete("Items", 159);
  EXPECT_EQ(Peer("post", "Items"), kTableLocked);
  {
    TKSTTable& t = *tables["Items"];
    ASSERT_TRUE(Find(t, 160));
    try {
      t.Delete();
      ADD_FAILURE() << "deleted a record the other process edits";
    } catch (const EKSTEngineError& e) {
      EXPECT_EQ(e.ResultCode(), rcRecordLocked);
    }
  }
  Delete("Items", 163);
  db.Commit();
  EXPECT_EQ(Peer("post", "Items"), "ok");
  ExpectBothSeeTheLiveRecords();
  TKSTTable& t = *tables["Items"];
  ASSERT_TRUE(Find(t, 160));
  EXPECT_EQ(t.FieldByName("Name").AsString(), "e160");
}

// The other process may change a table the transaction has not changed yet,
// in its leaves and on its record pages, even after the transaction read it
// and while it holds uncommitted deletes of another table that emptied
// record pages and index leaves: the transaction's deletes of that table then
// start from the table as the other process left it, and both processes end
// with the same records, also when the other process fills the table the
// transaction emptied after its commit.
TEST_F(MultiUserTransaction, ATransactionDeletesFromATableAnotherProcessChangedMeanwhile) {
  db.StartTransaction();
  for (int n = 1; n <= 300; ++n) Delete("Items", n);
  // Read here first, so that this process holds Other's pages as they were.
  EXPECT_EQ(IndexesLine(*tables["Other"]), ExpectedLine(live["Other"]));
  for (int n = 140; n <= 180; n += 4) {
    ASSERT_EQ(Peer("delete", "Other", n), "ok") << n;
    live["Other"].erase(n);
  }
  for (int n = 5000; n < 5200; ++n) {
    ASSERT_EQ(Peer("insert", "Other", n), "ok") << n;
    live["Other"].insert(n);
  }
  ASSERT_EQ(Peer("edit", "Other", 151), "ok");
  for (int n = 141; n <= 199; n += 2) Delete("Other", n);
  for (int n = 5001; n < 5200; n += 2) Delete("Other", n);
  // Now Other is the transaction's too.
  EXPECT_EQ(Peer("delete", "Other", 300), kTableLocked);
  db.Commit();
  ExpectBothSeeTheLiveRecords();
  for (int n = 6000; n < 6200; ++n) {
    ASSERT_EQ(Peer("insert", "Items", n), "ok") << n;
    live["Items"].insert(n);
  }
  db.StartTransaction();
  for (int n = 6000; n < 6200; n += 3) Delete("Items", n);
  db.Commit();
  ExpectBothSeeTheLiveRecords();
}

// Outside a transaction every delete takes the table's write lock and gives
// it back: the other process's changes of the same leaves and record pages
// between two deletes of a run are read by the next one.
TEST_F(MultiUserTransaction, DeletesOutsideATransactionSeeTheOtherProcesssChangesInBetween) {
  int added = 5000;
  for (int n = 301; n <= 500; n += 2) {
    Delete("Items", n);
    if (n % 20 != 1) continue;
    for (const int gone : {n + 1, n + 3, n + 5}) {
      ASSERT_EQ(Peer("delete", "Items", gone), "ok") << gone;
      live["Items"].erase(gone);
    }
    for (const int key : {n + 1, n + 3, ++added, ++added, ++added}) {
      ASSERT_EQ(Peer("insert", "Items", key), "ok") << key;
      live["Items"].insert(key);
    }
    ASSERT_EQ(Peer("edit", "Items", n + 7), "ok");
  }
  ExpectBothSeeTheLiveRecords();
}

}  // namespace
}  // namespace kst
