// A process killed while it writes through the table component (posts with
// BLOBs, edits and deletes, inside and outside a transaction) costs no data:
// the next open (answering the repair question yes) finds every record old
// or new, and every index finding exactly the live records.
//
// What a commit cut by a kill leaves is decided record page by record page:
// a transaction whose changes lie on several record pages (or several
// tables) can be found partly applied. The transaction here adds two
// records and deletes one that all lie on one record page (checked on an
// uncut run), so it is found whole or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "engine/access/Table.h"
#include "engine/cursor/Cursor.h"
#include "platform/sys/ByteOrder.h"
#include "platform/sys/FaultyFileSystem.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/support/ChildProcess.h"

namespace kst {
namespace {

using platform::Variant;

// The picture of record `id`: first written, then as edited.
std::string FirstPicture(int id) { return std::string(static_cast<size_t>(id) * 700, static_cast<char>('a' + id)); }
std::string EditedPicture(int id) { return std::string(1500, static_cast<char>('A' + id)); }

std::unique_ptr<TKSTTable> ItemsOn(const std::string& database) {
  auto t = std::make_unique<TKSTTable>();
  t->SetDatabaseName(database);
  t->SetTableName("Items");
  return t;
}

void AddItem(TKSTTable& t, int id) {
  t.Append();
  t.FieldByName("ID").SetAsInteger(id);
  t.FieldByName("Name").SetAsString("n" + std::to_string(id));
  {
    auto out = t.CreateBlobStream(t.FieldByName("Picture"), platform::bmWrite);
    const std::string p = FirstPicture(id);
    out->WriteBuffer(p.data(), static_cast<int32_t>(p.size()));
  }
  t.Post();
}

// The writer's work on the database component `name`: records 1..5 exist;
// it adds 10, edits 2, then in one transaction adds 11 and 12 and deletes 3,
// then deletes 1.
void Work(TKSTDatabase& db) {
  auto t = ItemsOn(db.DatabaseName());
  t->Open();
  AddItem(*t, 10);
  if (t->Locate("ID", Variant::FromInteger(2), 0)) {
    t->Edit();
    t->FieldByName("Name").SetAsString("e2");
    auto out = t->CreateBlobStream(t->FieldByName("Picture"), platform::bmWrite);
    const std::string p = EditedPicture(2);
    out->WriteBuffer(p.data(), static_cast<int32_t>(p.size()));
    out.reset();
    t->Post();
  }
  db.StartTransaction();
  AddItem(*t, 11);
  AddItem(*t, 12);
  if (t->Locate("ID", Variant::FromInteger(3), 0)) t->Delete();
  db.Commit(true);
  if (t->Locate("ID", Variant::FromInteger(1), 0)) t->Delete();
  t->Close();
}

// Child: does the work on KST_CHILD_PATH, killed at write KST_CHILD_KILL.
int KilledWriterChild() {
  if (test::ChildVar("KST_CHILD_OP") != "killed-writer") return test::kNotMyChildOp;
  TKSTEngine engine;
  platform::TFaultyFileSystem faulty;
  faulty.Add({.call = platform::TFileCall::kWrite,
              .nth = std::stoll(test::ChildVar("KST_CHILD_KILL")),
              .action = platform::TFileFault::kKill,
              .keep = 5});
  platform::TScopedFileSystem install(faulty);
  TKSTDatabase db(nullptr);
  db.SetDatabaseName("Writer");
  db.SetDatabaseFileName(test::ChildVar("KST_CHILD_PATH"));
  db.SilentMode = true;
  db.Open();
  Work(db);
  db.Close();
  return 0;
}
KST_CHILD_MAIN(KilledWriterChild);

class KilledWriterTest : public test::DatabaseTest {
 protected:
  // Items(ID, Name, Picture) indexed ByName and ByID, records 1..5.
  void MakeItems(const std::string& file) {
    auto db = Component("Maker", file);
    db->CreateDatabase();
    db->Open();
    auto t = ItemsOn("Maker");
    t->FieldDefs().Add("ID", platform::ftInteger);
    t->FieldDefs().Add("Name", platform::ftString, 12);
    t->FieldDefs().Add("Picture", platform::ftBlob);
    t->IndexDefs().Add("ByName", "Name", 0);
    t->IndexDefs().Add("ByID", "ID", 0);
    t->CreateTable();
    t->Open();
    for (int id = 1; id <= 5; ++id) AddItem(*t, id);
    t->Close();
    db->Close();
  }

  // The record page that holds record `id`.
  static int32_t RecordPage(test::PeekTable& t, int id) {
    EXPECT_TRUE(t.Locate("ID", Variant::FromInteger(id), 0)) << id;
    return platform::DecodeInt32(t.ActiveBuffer() + t.Cursor()->RecordDataSize);
  }

  // The IDs of the records in the order of `index` ("" natural), each
  // checked to hold its first or its edited values.
  std::vector<int> Ids(TKSTTable& t, const std::string& index) {
    t.SetIndexName(index);
    std::vector<int> ids;
    for (t.First(); !t.Eof() && ids.size() < 100; t.Next()) {
      const int id = t.FieldByName("ID").AsInteger();
      const std::string name = t.FieldByName("Name").AsString();
      auto in = t.CreateBlobStream(t.FieldByName("Picture"), platform::bmRead);
      std::string picture(static_cast<size_t>(in->GetSize()), '\0');
      in->ReadBuffer(picture.data(), static_cast<int32_t>(picture.size()));
      const bool first = name == "n" + std::to_string(id) && picture == FirstPicture(id);
      const bool edited = id == 2 && name == "e2" && picture == EditedPicture(2);
      EXPECT_TRUE(first || edited) << "record " << id << " reads " << name << " with a picture of "
                                   << picture.size() << " bytes";
      ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_F(KilledWriterTest, AWriterKilledAtAnyWriteLeavesOldOrNewRecordsAndSoundIndexes) {
  MakeItems("w.kst");
  const std::string pristine = test::ReadFile(Path("w.kst"));
  int64_t writes = 0;
  {
    std::filesystem::copy_file(Path("w.kst"), Path("count.kst"));
    platform::TFaultyFileSystem counting;
    platform::TScopedFileSystem install(counting);
    auto db = Component("Count", "count.kst");
    db->Open();
    Work(*db);
    db->Close();
    writes = counting.Calls(platform::TFileCall::kWrite);
  }
  ASSERT_GT(writes, 4);
  {
    // The transaction's records share one record page: record 3 before the
    // work, records 11 and 12 after it.
    auto before = Component("Before", "w.kst");
    before->Open();
    auto t = test::PeekTableOn("Before", "Items");
    t->Open();
    const int32_t page = RecordPage(*t, 3);
    t->Close();
    before->Close();
    auto after = Component("Counted", "count.kst");
    after->Open();
    auto c = test::PeekTableOn("Counted", "Items");
    c->Open();
    EXPECT_EQ(RecordPage(*c, 11), page);
    EXPECT_EQ(RecordPage(*c, 12), page);
    c->Close();
    after->Close();
  }
  std::vector<int64_t> kills;
  const int64_t samples = 6;
  for (int64_t i = 0; i < samples; ++i) kills.push_back(1 + i * (writes - 1) / (samples - 1));
  kills.erase(std::unique(kills.begin(), kills.end()), kills.end());
  for (const int64_t n : kills) {
    SCOPED_TRACE("killed at write " + std::to_string(n) + " of " + std::to_string(writes));
    { std::ofstream(Path("w.kst"), std::ios::binary | std::ios::trunc) << pristine; }
    const int status = test::RunChild(
        {{"KST_CHILD_OP", "killed-writer"}, {"KST_CHILD_PATH", Path("w.kst")}, {"KST_CHILD_KILL", std::to_string(n)}});
    EXPECT_EQ(status, -1) << "the child was not killed";
    windows_.Answers.assign(4, platform::mrYes);
    auto db = Component("After", "w.kst");
    db->Open();
    auto t = ItemsOn("After");
    t->Open();
    const std::vector<int> natural = Ids(*t, "");
    EXPECT_EQ(Ids(*t, "ByName"), natural);
    EXPECT_EQ(Ids(*t, "ByID"), natural);
    auto has = [&](int id) { return std::find(natural.begin(), natural.end(), id) != natural.end(); };
    for (int id : {2, 4, 5}) EXPECT_TRUE(has(id)) << id;
    // The transaction, on one record page, is whole or absent.
    EXPECT_EQ(has(11), has(12));
    EXPECT_EQ(has(11), !has(3));
    t->Close();
    db->Close();
  }
}

}  // namespace
}  // namespace kst
