// A table component freed while its close fails (the file refuses to give
// back the record and table locks it holds, from any one of them on) goes
// without ending the process: a destructor that raised would.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "platform/sys/Clock.h"
#include "platform/sys/FaultyFileSystem.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/support/TempDir.h"

namespace kst {
namespace {

using namespace platform;
using test::TableOn;

// The states a table component may be freed in, each made on an open table
// of the records 1 to 3.
const std::vector<std::pair<const char*, std::function<void(TKSTTable&)>>> kStates = {
    {"browsing", [](TKSTTable&) {}},
    {"editing",
     [](TKSTTable& t) {
       t.Edit();
       t.FieldByName("ID").SetAsInteger(10);
     }},
    {"inserting",
     [](TKSTTable& t) {
       t.Append();
       t.FieldByName("ID").SetAsInteger(11);
     }},
};

class DataSetTeardown : public ::testing::Test {
 protected:
  // A new multi-user file (each run its own: the locks a refused unlock
  // kept stay with the file) with the table T of the records 1 to 3.
  void FreshFile() {
    db.reset();
    db = std::make_unique<TKSTDatabase>(nullptr);
    test::SetUpMultiUser(*db, "Mine", dir.path() + "/teardown" + std::to_string(++files) + ".kst");
    db->CreateDatabase();
    db->Open();
    auto t = TableOn("Mine", "T");
    t->FieldDefs().Add("ID", ftInteger);
    t->CreateTable();
    t->Open();
    for (int id = 1; id <= 3; ++id) t->AppendRecord({Variant::FromInteger(id)});
  }

  // An open table component in `state`.
  std::unique_ptr<TKSTTable> TableIn(const std::function<void(TKSTTable&)>& state) {
    auto t = TableOn("Mine", "T");
    t->Open();
    state(*t);
    return t;
  }

  FakeClock clock;
  TKSTEngine engine;
  test::PrivateTempDir dir;
  int files = 0;
  std::unique_ptr<TKSTDatabase> db;
};

TEST_F(DataSetTeardown, ATableFreedWhileTheFileRefusesItsUnlocksEndsNoProcess) {
  for (const auto& [name, state] : kStates) {
    FreshFile();
    int64_t unlocks = 0;
    {
      auto t = TableIn(state);
      TFaultyFileSystem counting;
      const TScopedFileSystem installed(counting);
      t.reset();
      unlocks = counting.Calls(TFileCall::kUnlock);
    }
    ASSERT_GT(unlocks, 0) << name;
    for (int64_t nth = 1; nth <= unlocks; ++nth) {
      SCOPED_TRACE(std::string(name) + ", unlocks refused from the " + std::to_string(nth) + "th");
      FreshFile();
      auto t = TableIn(state);
      {
        TFaultyFileSystem disk;
        disk.Add({.call = TFileCall::kUnlock, .nth = nth, .times = kEveryCall, .error = EIO});
        const TScopedFileSystem installed(disk);
        t.reset();
      }
      // The process goes on, and its database component closes (or says
      // why it could not, the locks the file kept being its own).
      try {
        db->Close();
      } catch (const std::exception&) {
      }
    }
  }
}

}  // namespace
}  // namespace kst
