// A table component on an index whose current record another process
// deletes: Next and Prior move on from where the record stood in the index,
// however the component came to it and whatever its spare record buffer held
// last. A ranged or filtered view has no place for a record that is gone
// and ends there (EOF on Next, BOF on Prior).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace kst {
namespace {

using namespace platform;
using test::TableOn;

// Items(Num, Name): the index ByNum on Num, ByName on Name, whose keys repeat
// (Name is "n" and Num mod 3), so that a vanished record may stand inside a
// run of equal keys.
std::string VanishedName(int num) { return "n" + std::to_string(num % 3); }

// The other process: deletes or inserts a record of Items on each line
// "delete <num>" / "insert <num>" and answers "ok" (or "missing").
int DeleterChild() {
  if (test::ChildVar("KST_CHILD_OP") != "vanished-record-peer") return test::kNotMyChildOp;
  TKSTEngine engine;
  TKSTDatabase db(nullptr);
  test::SetUpMultiUser(db, "Peer", test::ChildVar("KST_CHILD_PATH"));
  auto t = TableOn("Peer", "Items");
  t->Open();
  std::string line;
  while (test::ReadParentLine(&line)) {
    const std::string op = line.substr(0, line.find(' '));
    const int num = std::stoi(line.substr(line.find(' ') + 1));
    std::string answer = "ok";
    t->Refresh();
    if (op == "insert") {
      t->AppendRecord({Variant::FromInteger(num), Variant::FromString(VanishedName(num))});
    } else if (t->Locate("Num", Variant::FromInteger(num), 0)) {
      t->Delete();
    } else {
      answer = "missing";
    }
    if (!test::AnswerParent(answer)) return 2;
  }
  t->Close();
  return 0;
}
KST_CHILD_MAIN(DeleterChild);

class VanishedRecord : public ::testing::Test {
 protected:
  VanishedRecord() {
    test::SetUpMultiUser(db, "Mine", path);
    db.CreateDatabase();
    table = TableOn("Mine", "Items");
    table->FieldDefs().Add("Num", ftInteger);
    table->FieldDefs().Add("Name", ftString, 20);
    table->IndexDefs().Add("ByNum", "Num", 0);
    table->IndexDefs().Add("ByName", "Name", 0);
    table->CreateTable();
    table->Open();
    for (int n = 1; n <= 9; ++n) table->AppendRecord({Variant::FromInteger(n), Variant::FromString(VanishedName(n))});
    peer = std::make_unique<test::RunningChild>(
        std::map<std::string, std::string>{{"KST_CHILD_OP", "vanished-record-peer"}, {"KST_CHILD_PATH", path}});
  }
  ~VanishedRecord() override { EXPECT_EQ(peer->Finish(), 0); }

  std::string Peer(const std::string& line) {
    EXPECT_TRUE(peer->WriteLine(line));
    return peer->ReadLine();
  }
  int Num() { return table->FieldByName("Num").AsInteger(); }

  // The numbers in the order of the current index, as a fresh walk sees them.
  std::vector<int> Walk() {
    std::vector<int> v;
    for (table->First(); !table->Eof(); table->Next()) v.push_back(Num());
    return v;
  }

  TKSTEngine engine;
  test::PrivateTempDir dir;
  const std::string path = dir.path() + "/shared.kst";
  TKSTDatabase db{nullptr};
  std::unique_ptr<TKSTTable> table;
  std::unique_ptr<test::RunningChild> peer;
};

enum class Arrive { kLocate, kNext, kPrior };
const char* Name(Arrive a) { return a == Arrive::kLocate ? "Locate" : a == Arrive::kNext ? "Next" : "Prior"; }

// Comes to the record at `at` of the index order `order` the way given:
// the component's spare buffer then holds another record of the walk.
void ArriveAt(TKSTTable& t, const std::vector<int>& order, size_t at, Arrive how) {
  if (how == Arrive::kLocate) {
    ASSERT_TRUE(t.Locate("Num", Variant::FromInteger(order[at]), 0));
  } else if (how == Arrive::kNext) {
    t.First();
    for (size_t i = 0; i < at; ++i) t.Next();
  } else {
    t.Last();
    for (size_t i = order.size() - 1; i > at; --i) t.Prior();
  }
  ASSERT_EQ(t.FieldByName("Num").AsInteger(), order[at]);
}

TEST_F(VanishedRecord, NextAndPriorMoveOnFromWhereTheDeletedRecordStood) {
  int next_insert = 100;
  for (const char* index : {"ByNum", "ByName"}) {
    table->SetIndexName(index);
    for (const Arrive how : {Arrive::kLocate, Arrive::kNext, Arrive::kPrior}) {
      for (const bool forward : {true, false}) {
        SCOPED_TRACE(std::string(index) + ", came by " + Name(how) + ", then " + (forward ? "Next" : "Prior"));
        table->Refresh();
        const std::vector<int> order = Walk();
        ASSERT_GE(order.size(), 5u);
        const size_t at = order.size() / 2;
        ArriveAt(*table, order, at, how);
        ASSERT_EQ(Peer("delete " + std::to_string(order[at])), "ok");
        if (forward)
          table->Next();
        else
          table->Prior();
        EXPECT_FALSE(table->Eof());
        EXPECT_FALSE(table->Bof());
        EXPECT_EQ(Num(), order[forward ? at + 1 : at - 1]);
        // The deleted record comes back under a new number, in the same
        // run of equal names.
        const int renumbered = next_insert + order[at] % 3;
        next_insert += 3;
        ASSERT_EQ(Peer("insert " + std::to_string(renumbered)), "ok");
      }
    }
  }
}

// A ranged or filtered view answers from the records it knows to be in the
// view: one that is gone has no place in it, and the move ends the view
// there. The view shows its records again from its start.
TEST_F(VanishedRecord, ARangedOrFilteredViewEndsAtADeletedRecord) {
  table->SetIndexName("ByNum");
  int gone = 2;
  for (const bool ranged : {true, false}) {
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(std::string(ranged ? "ranged" : "filtered") + ", then " + (forward ? "Next" : "Prior"));
      if (ranged) {
        table->SetRange({Variant::FromInteger(2)}, {Variant::FromInteger(8)});
      } else {
        table->SetFilterText("Num >= 2 AND Num <= 8");
        table->SetFiltered(true);
      }
      const std::vector<int> before = Walk();
      ++gone;
      ASSERT_TRUE(table->Locate("Num", Variant::FromInteger(gone), 0));
      ASSERT_EQ(Peer("delete " + std::to_string(gone)), "ok");
      if (forward) {
        table->Next();
        EXPECT_TRUE(table->Eof());
      } else {
        table->Prior();
        EXPECT_TRUE(table->Bof());
      }
      std::vector<int> left = before;
      left.erase(std::find(left.begin(), left.end(), gone));
      EXPECT_EQ(Walk(), left);
      if (ranged)
        table->CancelRange();
      else
        table->SetFiltered(false);
    }
  }
}

}  // namespace
}  // namespace kst
