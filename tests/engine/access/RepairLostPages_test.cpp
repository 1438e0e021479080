// A process killed in the middle of dropping a table can leave the table out
// of the table list while its pages (its index pages, its BLOB pages) are
// still marked in use: nothing names them, so nothing ever frees them. A
// repair of the database gives that space back: it copies the tables of
// the list into a new file, where such pages never come.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "engine/storage/disk/DiskDatabaseData.h"
#include "engine/storage/file/DatabaseFreeSpaceManager.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/storage/pager/SessionID.h"
#include "platform/sys/ByteOrder.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/engine/access/PageOwners.h"
#include "tests/engine/storage/file/DiskTestDatabase.h"

namespace kst {
namespace {

using namespace platform;

class RepairLostPages : public test::DatabaseTest {
 protected:
  // Table Keep (ID) with three records: no index, no BLOB field.
  void MakeKeep(TKSTDatabase& db) {
    auto t = test::TableOn(db.DatabaseName(), "Keep");
    t->FieldDefs().Add("ID", ftInteger);
    t->CreateTable();
    t->Open();
    for (int id = 1; id <= 3; ++id) t->AppendRecord({Variant::FromInteger(id)});
    t->Close();
  }

  // Table Gone (ID, Pic) indexed on ID, with large and small pictures.
  void MakeGone(TKSTDatabase& db) {
    auto t = test::TableOn(db.DatabaseName(), "Gone");
    t->FieldDefs().Add("ID", ftInteger);
    t->FieldDefs().Add("Pic", ftBlob);
    t->IndexDefs().Add("ByID", "ID", 0);
    t->CreateTable();
    t->Open();
    for (int id = 1; id <= 40; ++id) {
      t->Append();
      t->FieldByName("ID").SetAsInteger(id);
      const std::string bytes(id % 2 == 0 ? 20000 : 300, static_cast<char>('a' + id % 26));
      auto stream = t->CreateBlobStream(t->FieldByName("Pic"), bmWrite);
      stream->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      stream.reset();
      t->Post();
    }
    t->Close();
  }

  // A file with Keep alone, or with Keep and a Gone whose drop was cut
  // after the table left the list and before any of its pages was freed.
  void MakeFile(const std::string& file, bool with_lost_table) {
    auto db = Component("Maker" + file, file);
    db->CreateDatabase();
    db->Open();
    MakeKeep(*db);
    if (with_lost_table) MakeGone(*db);
    db->Close();
    if (!with_lost_table) return;
    db->Open();
    auto& disk = dynamic_cast<TKSTDiskDatabaseData&>(*db->EngineSession()->DatabaseData);
    disk.DeleteTableEntry("Gone");
    disk.DiskPages()->ApplyChanges(kDatabaseSessionID);
    db->Close();
    // The cut commit left the file asking for repair.
    test::PatchHeader(Path(file), 5.18, 1);
  }

  // Opens the file as the game does, answering the repair question yes.
  void OpenAndRepair(const std::string& file) {
    auto db = Component("Open" + file, file);
    db->OnNeedRepair = [](TKSTDatabase&, bool& yes) { yes = true; };
    db->Open();
    db->Close();
  }

  std::vector<int> KeepIDs(const std::string& file) {
    auto db = Component("Read" + file, file);
    db->Open();
    std::vector<std::string> tables;
    db->GetTableNames(tables);
    EXPECT_EQ(tables, std::vector<std::string>{"Keep"});
    auto t = test::TableOn(db->DatabaseName(), "Keep");
    t->Open();
    std::vector<int> ids;
    for (t->First(); !t->Eof(); t->Next()) ids.push_back(t->FieldByName("ID").AsInteger());
    return ids;
  }
};

TEST_F(RepairLostPages, ARepairGivesBackThePagesOfATableInNoTableList) {
  // What a repaired file with Keep alone uses: the system files and Keep's
  // own pages (its record-page directory is its only index page, and it has
  // no BLOB page).
  MakeFile("clean.kst", false);
  test::PatchHeader(Path("clean.kst"), 5.18, 1);
  OpenAndRepair("clean.kst");
  const std::map<uint16_t, int> clean = test::PagesInUse(Path("clean.kst"));
  ASSERT_EQ(clean.count(kPageTypeTableBlob), 0u);

  MakeFile("lost.kst", true);
  const std::map<uint16_t, int> before = test::PagesInUse(Path("lost.kst"));
  EXPECT_EQ(KeepIDs("lost.kst"), (std::vector<int>{1, 2, 3}));
  // Gone's index pages and BLOB pages are still in use, and no table list
  // names them.
  EXPECT_GT(before.at(kPageTypeTableIndex), clean.at(kPageTypeTableIndex));
  EXPECT_GT(before.count(kPageTypeTableBlob) ? before.at(kPageTypeTableBlob) : 0, 10);
  const auto size_before = std::filesystem::file_size(Path("lost.kst"));

  OpenAndRepair("lost.kst");
  // Every page of the lost table came back, and nothing else was lost.
  EXPECT_EQ(test::PagesInUse(Path("lost.kst")), clean);
  EXPECT_EQ(KeepIDs("lost.kst"), (std::vector<int>{1, 2, 3}));
  EXPECT_LT(std::filesystem::file_size(Path("lost.kst")), size_before / 10);
  EXPECT_FALSE(std::filesystem::exists(Path("lost.kst.bak")));
}

}  // namespace
}  // namespace kst
