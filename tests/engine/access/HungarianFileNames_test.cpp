// A database in a folder whose name, like the file's own, holds á, é, ő and
// ű: the engine takes the names in the code page and the file system holds
// their UTF-8 forms, for the file itself, the folder, a copy into another
// file, the repair's rebuilt file (".tmp") and the file as it was (".bak"),
// the check that a file is there, and the tables renamed and deleted inside
// it. The folders are made and looked at with their names on disk, as the
// user's file manager shows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/access/DataSetErrors.h"
#include "engine/access/Database.h"
#include "engine/access/Table.h"
#include "engine/access/TableCopy.h"
#include "engine/core/EngineErrors.h"
#include "platform/sys/FileSystem.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

namespace fs = std::filesystem;
using platform::ftInteger;
using platform::ftString;
using platform::Variant;

// "Adatok áéőű" and "Játék őű.kst" in the code page and on disk.
constexpr const char* kFolderAnsi = "Adatok \xE1\xE9\xF5\xFB";
constexpr const char* kFolderUtf8 = "Adatok áéőű";
constexpr const char* kFileAnsi = "J\xE1t\xE9k \xF5\xFB.kst";
constexpr const char* kFileUtf8 = "Játék őű.kst";

// Remembers every name the engine gives the file system for opening,
// renaming and deleting.
class NameRecorder final : public platform::TForwardingFileSystem {
 public:
  NameRecorder() : TForwardingFileSystem(platform::RealFileSystem()) {}
  int Open(const char* path, int flags, mode_t mode) override {
    Note(path);
    return TForwardingFileSystem::Open(path, flags, mode);
  }
  int Rename(const char* from, const char* to) override {
    Note(from);
    Note(to);
    return TForwardingFileSystem::Rename(from, to);
  }
  int Unlink(const char* path) override {
    Note(path);
    return TForwardingFileSystem::Unlink(path);
  }
  bool Saw(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(names_.begin(), names_.end(), name) != names_.end();
  }

 private:
  void Note(const char* path) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_.emplace_back(path);
  }
  std::mutex mutex_;
  std::vector<std::string> names_;
};

class HungarianFileNames : public test::DatabaseTest {
 protected:
  HungarianFileNames() { fs::create_directories(OnDisk("")); }
  ~HungarianFileNames() override { InstallTableCopier(nullptr); }

  // A file of the Hungarian folder: as the engine names it, and on disk.
  std::string Ansi(const std::string& file) const { return Path(std::string(kFolderAnsi) + "/" + file); }
  std::string OnDisk(const std::string& file) const { return dir_.path() + "/" + kFolderUtf8 + "/" + file; }
  // The names the folder holds on disk, sorted.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(OnDisk(""))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::unique_ptr<TKSTDatabase> Database(const std::string& alias, const std::string& file) {
    auto db = std::make_unique<TKSTDatabase>(nullptr);
    db->SetDatabaseName(alias);
    db->SetDatabaseFileName(Ansi(file));
    return db;
  }
  // Pictures(ID, Name) with three rows.
  void MakePictures(const std::string& alias) {
    auto t = test::TableOn(alias, "Kepek");
    t->FieldDefs().Add("ID", ftInteger);
    t->FieldDefs().Add("Name", ftString, 20);
    t->CreateTable();
    t->Open();
    for (int i = 1; i <= 3; ++i) t->AppendRecord({Variant::FromInteger(i), Variant::FromString("k\xE9p " + std::to_string(i))});
  }
  std::vector<std::string> Tables(TKSTDatabase& db) {
    std::vector<std::string> names;
    db.GetTableNames(names);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(HungarianFileNames, ADatabaseIsMadeOpenedAndItsTablesCopiedRenamedAndDeletedUnderTheUtf8Names) {
  auto db = Database("Magyar", kFileAnsi);
  // A file that is not there: the check finds it missing and names it.
  EXPECT_EQ(test::DatabaseErrorOf([&] { db->Open(); }),
            "Database file '" + Ansi(kFileAnsi) + "' does not exist");
  db->CreateDatabase();
  db->Open();
  MakePictures("Magyar");
  EXPECT_EQ(Listing(), std::vector<std::string>{kFileUtf8});

  // A copy into another file of the folder, and one inside the file.
  auto other = Database("Masik", "M\xE1solat \xFB.kst");
  other->CreateDatabase();
  other->Open();
  auto pictures = test::TableOn("Magyar", "Kepek");
  pictures->CopyTable("Kepek", Ansi("M\xE1solat \xFB.kst"));
  pictures->CopyTable("Kepek2", "");
  EXPECT_EQ(Tables(*other), std::vector<std::string>{"Kepek"});
  {
    auto copied = test::TableOn("Masik", "Kepek");
    copied->Open();
    EXPECT_EQ(copied->RecordCount(), 3);
    copied->Last();
    EXPECT_EQ(copied->FieldByName("Name").AsString(), "k\xE9p 3");
  }
  // The file itself under another spelling of its name is the file itself.
  EXPECT_EQ(test::CodeOf([&] { pictures->CopyTable("Kepek", Path(std::string(kFolderAnsi) + "/./" + kFileAnsi)); }),
            kErrCopyTableOntoItself.code);

  auto second = test::TableOn("Magyar", "Kepek2");
  second->RenameTable("Kepek3");
  EXPECT_EQ(Tables(*db), (std::vector<std::string>{"Kepek", "Kepek3"}));
  second->DeleteTable();
  EXPECT_EQ(Tables(*db), std::vector<std::string>{"Kepek"});
  db->Close();
  other->Close();
  EXPECT_EQ(Listing(), (std::vector<std::string>{kFileUtf8, "Másolat ű.kst"}));

  // Opened again by the same name, the file holds what was written.
  db->Open();
  auto again = test::TableOn("Magyar", "Kepek");
  again->Open();
  EXPECT_EQ(again->RecordCount(), 3);
}

// A repair rebuilds the file as "<file>.tmp" beside it and, when it could
// not copy everything, keeps the file as it was as "<file>.bak"; the log
// names it as the engine does, and the folder holds it under the name the
// user reads there.
TEST_F(HungarianFileNames, ARepairKeepsItsRebuiltAndKeptFilesBesideTheFile) {
  {
    auto db = Database("Magyar", kFileAnsi);
    db->CreateDatabase();
    db->Open();
    MakePictures("Magyar");
    test::CreateTable(*db, "Lost");
  }
  InstallTableCopier([](TKSTTableCopyJob& job) {
    if (job.Table == "Lost") throw EKSTException(kErrCopyTableToExisting, {"x.kst", job.Table});
    CopyTableThroughTableComponent(job);
  });
  auto db = Database("Magyar", kFileAnsi);
  NameRecorder recorder;
  std::string log;
  {
    platform::TScopedFileSystem install(recorder);
    db->RepairDatabase(log);
  }
  EXPECT_TRUE(recorder.Saw(Ansi(kFileAnsi) + ".tmp"));
  EXPECT_TRUE(recorder.Saw(Ansi(kFileAnsi) + ".bak"));
  EXPECT_NE(log.find("The database file as it was before the repair is kept as '" + Ansi(kFileAnsi) + ".bak'"),
            std::string::npos)
      << log;
  EXPECT_EQ(Listing(), (std::vector<std::string>{kFileUtf8, std::string(kFileUtf8) + ".bak"}));
  db->Open();
  EXPECT_EQ(Tables(*db), std::vector<std::string>{"Kepek"});
  auto repaired = test::TableOn("Magyar", "Kepek");
  repaired->Open();
  EXPECT_EQ(repaired->RecordCount(), 3);
}

}  // namespace
}  // namespace kst
