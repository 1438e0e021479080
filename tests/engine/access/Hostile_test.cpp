// What the components owe a program that meets the outside world: hostile
// texts as table and field names, filters, Locate values and passwords end
// in a success or one of the system's own exceptions and never write outside
// the database; a program that ends without stopping the engine exits
// cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "platform/rtl/Exception.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/support/ChildProcess.h"

namespace kst {

// Kept with external linkage so that the stores below stay.
TKSTEngine* hostile_left_engine = nullptr;
TKSTDatabase* hostile_left_database = nullptr;

namespace {

// Runs `f`; true when it succeeded, false when it raised one of the system's
// own exceptions (anything else fails the test by escaping).
template <typename F>
bool Tolerated(F&& f) {
  try {
    f();
    return true;
  } catch (const platform::Exception&) {
    return false;
  }
}

// Child: starts the engine, opens a database and leaves through exit()
// without stopping anything, as a program's error path may. The objects stay
// reachable from these globals, so the leak check does not count them.
int ExitWithoutStopChild() {
  if (test::ChildVar("KST_CHILD_OP") != "exit-without-stop") return test::kNotMyChildOp;
  hostile_left_engine = new TKSTEngine();
  auto* db = hostile_left_database = new TKSTDatabase(nullptr);
  db->SetDatabaseName("Left");
  db->SetDatabaseFileName(test::ChildVar("KST_CHILD_PATH"));
  db->CreateDatabase();
  db->Open();
  std::exit(0);
}
KST_CHILD_MAIN(ExitWithoutStopChild);

class HostileTest : public test::DatabaseTest {
 protected:
  // Files whose names start with `prefix` in the folder above the test
  // folder and in /tmp (where the hostile names below point).
  static std::vector<std::string> Escaped(const std::string& parent, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& folder : {parent, std::string("/tmp")})
      for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path().string());
    return found;
  }
};

TEST_F(HostileTest, AProgramThatExitsWithoutStoppingTheEngineEndsCleanly) {
  EXPECT_EQ(test::RunChild({{"KST_CHILD_OP", "exit-without-stop"}, {"KST_CHILD_PATH", Path("left.kst")}}), 0);
}

TEST_F(HostileTest, HostileTableAndFieldNamesStayInsideTheDatabase) {
  MakeFile("h.kst");
  auto db = Component("H", "h.kst");
  db->Open();
  const std::vector<std::string> before = dir_.Entries();
  const std::string parent = std::filesystem::path(dir_.path()).parent_path().string();
  const std::string prefix = "kst-hostile-" + std::filesystem::path(dir_.path()).filename().string();
  const std::vector<std::string> names = {
      "../" + prefix + "-up", "a/b", "/tmp/" + prefix + "-abs", "../../../../../../../tmp/" + prefix + "-deep", "..", ".", "x\"y'z", std::string("nul\0name", 8), std::string(5000, 'L'),
      "", " ", "\xff\xfe", "People\\..\\x", "[People]", "%s%n%s"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size() > 40 ? name.substr(0, 40) : name);
    auto t = std::make_unique<TKSTTable>();
    t->SetDatabaseName("H");
    Tolerated([&] {
      t->SetTableName(name);
      t->FieldDefs().Add(name.empty() ? "F" : name, platform::ftInteger);
      t->FieldDefs().Add("Pic", platform::ftBlob);
      t->CreateTable();
    });
    if (Tolerated([&] { t->Open(); })) {
      Tolerated([&] { t->AppendRecord({platform::Variant::FromInteger(1)}); });
      Tolerated([&] { t->Close(); });
    }
    Tolerated([&] { t->RenameTable("../" + prefix + "-renamed"); });
    Tolerated([&] { t->DeleteTable(); });
    EXPECT_EQ(dir_.Entries(), before);
    EXPECT_EQ(Escaped(parent, prefix), std::vector<std::string>{});
  }
  std::vector<std::string> tables;
  db->GetTableNames(tables);
  EXPECT_NE(std::find(tables.begin(), tables.end(), "People"), tables.end());
}

TEST_F(HostileTest, HostileFiltersAndLocateValuesRaiseOrAnswer) {
  MakeFile("f.kst");
  auto db = Component("F", "f.kst");
  db->Open();
  auto t = std::make_unique<TKSTTable>();
  t->SetDatabaseName("F");
  t->SetTableName("People");
  t->Open();
  t->AppendRecord({platform::Variant::FromInteger(7)});
  const std::vector<std::string> texts = {
      "ID = ", "ID = 'x", "((((((((((", std::string(3000, '('), "ID = 1 OR", "NoSuchField = 1", "ID LIKE '%",
      std::string("ID = '\0'", 8), "ID = 1e999999", "ID = -9223372036854775808 - 1", "ID / 0 = 1",
      "ID = " + std::string(10000, '9'), "\xff\xfe\xfd", "ID IN ()", "ID BETWEEN AND", "'a' + 'b' * 3 = ID"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size() > 40 ? text.substr(0, 40) : text);
    Tolerated([&] {
      t->SetFilterText(text);
      t->SetFiltered(true);
      for (t->First(); !t->Eof(); t->Next()) {
      }
    });
    Tolerated([&] { t->SetFiltered(false); });
    Tolerated([&] { t->Locate("ID", platform::Variant::FromString(text), platform::loPartialKey); });
    Tolerated([&] { t->Locate(text, platform::Variant::FromInteger(7), 0); });
  }
  t->SetFilterText("");
  t->SetFiltered(false);
  EXPECT_EQ(t->RecordCount(), 1);
}

TEST_F(HostileTest, HostilePasswordsOpenNothingAndCrashNothing) {
  MakeFile("p.kst", "secret");
  for (const std::string& password :
       {std::string(), std::string(100000, 'p'), std::string("sec\0ret", 7), std::string("secret\0", 7),
        std::string("\xff\xfe"), std::string("secre")}) {
    auto db = Component("P", "p.kst", password);
    EXPECT_FALSE(Tolerated([&] { db->Open(); })) << password.size();
  }
  auto db = Component("P", "p.kst", "secret");
  EXPECT_TRUE(Tolerated([&] { db->Open(); }));
}

}  // namespace
}  // namespace kst
