// Copying and repairing databases through the table component's copy: every
// record, BLOB and index arrives, autoinc values are kept and the copy goes
// on numbering where the original stood, progress follows the record
// copier's rule within each table's share and a cancel stops the copy, a
// destination that has the table already is refused, and a file that needs
// repair is rebuilt on yes and left alone on no.
#include "engine/access/TableCopy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/access/Database.h"
#include "engine/core/DataTypes.h"
#include "engine/core/Variant.h"
#include "engine/local/LocalCursor.h"
#include "engine/storage/table/ConstraintManager.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

std::string Picture(int i) { return std::string(static_cast<size_t>(100 + i * 37), static_cast<char>('A' + i % 26)); }

// A cursor on a table of an open component, with its own record buffer.
class Cursor {
 public:
  Cursor(TKSTDatabase& db, const std::string& table) {
    c.Session = db.EngineSession();
    c.DatabaseData = db.EngineSession()->DatabaseData;
    c.TableName = table;
  }
  ~Cursor() {
    if (record_ != nullptr) {
      c.CurrentRecord = nullptr;
      c.FreeRecordBuffer(record_);
    }
    c.CloseTable();
  }
  void Open() {
    c.OpenTable(TKSTFieldDefs{}, TKSTIndexDefs{}, TKSTConstraintDefs{});
    c.InitFieldDefs();
    record_ = c.AllocRecordBuffer();
    c.CurrentRecord = record_;
  }
  // ID AUTOINC with a UNIQUE index, Name STRING(30), Picture BLOB (zlib).
  void Create() {
    TKSTFieldDefs fields;
    TKSTFieldDef* id = fields.AddFieldDef();
    id->SetName("ID");
    id->SetDataType(fkAutoIncInteger, 0);
    TKSTFieldDef* name = fields.AddFieldDef();
    name->SetName("Name");
    name->SetDataType(fkString, 30);
    TKSTFieldDef* picture = fields.AddFieldDef();
    picture->SetName("Picture");
    picture->SetDataType(fkBlob, 0);
    TKSTIndexDefs indexes;
    TKSTIndexDef* by_id = indexes.AddIndexDef();
    by_id->SetName("ByID");
    by_id->SetColumns({"ID"}, {""}, {""});
    by_id->IsUnique = 1;
    TKSTConstraintDefs constraints;
    CreateIndexConstraint(*by_id, constraints);
    c.CreateTable(fields, indexes, constraints);
  }
  void Insert(const std::string& name, const std::string& picture) {
    c.InitRecord(c.CurrentRecord, false);
    TKSTVariant v;
    v.SetAsString(name);
    c.SetFieldValue(v, 1, nullptr, true);
    TKSTStream* blob = c.OpenBlob(true, false, 2, 0, false);
    blob->Write(picture.data(), static_cast<int32_t>(picture.size()));
    c.CloseBlobs(true);
    c.PostRecord(true);
    ASSERT_EQ(c.ResultCode, 0);
  }
  // Every record as "id|name|picture".
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    c.First();
    while (c.GetRecord(1) == 0) {
      TKSTVariant id, name;
      c.GetFieldValue(id, 0, true);
      c.GetFieldValue(name, 1, true);
      TKSTStream* blob = c.OpenBlob(false, false, 2, 1, true);
      std::string bytes(static_cast<size_t>(blob->GetSize()), '\0');
      if (!bytes.empty()) blob->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
      c.CloseBlobs(false);
      rows.push_back(std::to_string(id.GetAsInteger()) + "|" + name.GetAsString() + "|" + bytes);
    }
    return rows;
  }

  TKSTLocalCursor c;

 private:
  uint8_t* record_ = nullptr;
};

class TableCopyTest : public test::DatabaseTest {
 protected:
  // "Groups" with n pictures (ids 1..n, then the first `gaps` deleted) and
  // an empty "Empty".
  void MakePictures(const std::string& file, int n) {
    auto db = Component("Maker", file);
    db->CreateDatabase();
    db->Open();
    {
      Cursor groups(*db, "Groups");
      groups.Create();
      groups.Open();
      for (int i = 1; i <= n; ++i) groups.Insert("picture " + std::to_string(i), Picture(i));
      // A hole in the ids that the copy must keep.
      groups.c.SetRecNo(1);
      ASSERT_EQ(groups.c.GetRecord(0), 0);
      groups.c.DeleteRecord();
      ASSERT_EQ(groups.c.ResultCode, 0);
    }
    {
      Cursor empty(*db, "Empty");
      empty.Create();
    }
    db->Close();
  }
  std::vector<std::string> RowsOf(const std::string& file, const std::string& table) {
    auto db = Component("Reader", file);
    db->SilentMode = true;
    db->Open();
    Cursor c(*db, table);
    c.Open();
    return c.Rows();
  }
};

TEST_F(TableCopyTest, ACopyCarriesEveryRecordBlobAndIndexWithItsProgress) {
  MakePictures("src.kst", 120);
  const std::vector<std::string> before = RowsOf("src.kst", "Groups");
  ASSERT_EQ(before.size(), 119u);
  EXPECT_EQ(before.front().substr(0, 2), "2|");
  auto db = Component("Src", "src.kst");
  std::vector<int32_t> progress;
  TKSTCopyCallbacks callbacks;
  callbacks.Progress = [&](platform::TComponent&, int32_t percent, bool&) { progress.push_back(percent); };
  std::string log;
  ASSERT_TRUE(db->CopyDatabase(Path("copy.kst"), log, false, "", 0, 4096, 8, 500, callbacks)) << log;
  EXPECT_EQ(RowsOf("copy.kst", "Groups"), before);
  EXPECT_TRUE(RowsOf("copy.kst", "Empty").empty());
  // Two tables: the first fills 0..50, reporting every third record (119
  // records over 50 percent: step 119 div 50 + 1), the empty one reports
  // nothing; the copy ends at 100.
  std::vector<int32_t> expected;
  for (int n = 2; n <= 120; n += 3) expected.push_back(static_cast<int32_t>(std::lround((n - 1) * 50.0 / 119)));
  expected.push_back(100);
  EXPECT_EQ(progress, expected);
  // The copy's index works and its autoinc counter goes on after the copied ids.
  auto copy = Component("Copy", "copy.kst");
  copy->Open();
  Cursor c(*copy, "Groups");
  c.Open();
  c.c.SetIndexByName("ByID");
  EXPECT_TRUE(c.c.Locate("ID", platform::Variant::FromInteger(77), false, false));
  c.Insert("new", "x");
  EXPECT_EQ(c.c.GetLastAutoincValue(0), 121);
}

TEST_F(TableCopyTest, ACopyGoesOnNumberingWhereTheOriginalStood) {
  // The highest ids were handed out and deleted: the original's counter
  // stands above every record, and so must the copy's, or a value handed out
  // before would be handed out again.
  MakePictures("src.kst", 12);
  {
    auto db = Component("Maker", "src.kst");
    db->Open();
    Cursor groups(*db, "Groups");
    groups.Open();
    for (int i = 0; i < 3; ++i) {
      groups.c.Last();
      ASSERT_EQ(groups.c.GetRecord(2), 0);
      groups.c.DeleteRecord();
      ASSERT_EQ(groups.c.ResultCode, 0);
    }
  }
  ASSERT_EQ(RowsOf("src.kst", "Groups").back().substr(0, 3), "9|p");
  auto db = Component("Src", "src.kst");
  std::string log;
  ASSERT_TRUE(db->CopyDatabase(Path("copy.kst"), log, false, "", 0, 4096, 8, 500, {})) << log;
  db->RepairDatabase(log);
  EXPECT_EQ(log, "");
  for (const char* file : {"copy.kst", "src.kst"}) {
    SCOPED_TRACE(file);
    auto copy = Component("Copy", file);
    copy->Open();
    Cursor c(*copy, "Groups");
    c.Open();
    c.Insert("new", "x");
    EXPECT_EQ(c.c.GetLastAutoincValue(0), 13);
  }
}

TEST_F(TableCopyTest, ACopyIntoADestinationThatHasTheTableIsRefusedWith30448) {
  MakePictures("src.kst", 3);
  MakePictures("dst.kst", 2);
  auto source = Component("Src", "src.kst");
  auto destination = Component("Dst", "dst.kst");
  source->Open();
  destination->Open();
  std::string log;
  TKSTTableCopyJob job{*source, *destination, "Groups", false, 0, 100, nullptr, true, log};
  EXPECT_EQ(test::MessageOf([&] { CopyTableThroughTableComponent(job); }, 30448),
            "Table '" + Path("dst.kst") + ".Groups' already exists - Native error: 30448");
  EXPECT_EQ(RowsOf("dst.kst", "Groups").size(), 1u);
}

TEST_F(TableCopyTest, ACancelStopsTheCopyInsideATable) {
  MakePictures("src.kst", 60);
  auto db = Component("Src", "src.kst");
  TKSTCopyCallbacks callbacks;
  int calls = 0;
  callbacks.Progress = [&](platform::TComponent&, int32_t percent, bool& go_on) {
    ++calls;
    go_on = percent < 20;
  };
  std::string log;
  EXPECT_FALSE(db->CopyDatabase(Path("copy.kst"), log, false, "", 0, 4096, 8, 500, callbacks));
  const std::vector<std::string> copied = RowsOf("copy.kst", "Groups");
  EXPECT_GT(copied.size(), 0u);
  EXPECT_LT(copied.size(), 59u);
}

TEST_F(TableCopyTest, AFileThatNeedsRepairIsRebuiltOnYesAndLeftAloneOnNo) {
  MakePictures("game.kst", 30);
  const std::vector<std::string> rows = RowsOf("game.kst", "Groups");
  test::PatchHeader(Path("game.kst"), 5.18, 1);
  const std::string unclean = test::ReadFile(Path("game.kst"));
  {
    auto db = Component("Game", "game.kst");
    db->OnNeedRepair = [](TKSTDatabase&, bool&) {};  // no
    db->Open();
    db->Close();
  }
  EXPECT_TRUE(test::ReadFile(Path("game.kst")) == unclean);
  {
    auto db = Component("Game", "game.kst");
    windows_.Answers = {platform::mrYes};
    db->Open();
    EXPECT_FALSE(db->EngineSession()->NeedsRepair);
    db->Close();
  }
  EXPECT_FALSE(test::ReadFile(Path("game.kst")) == unclean);
  EXPECT_EQ(RowsOf("game.kst", "Groups"), rows);
  EXPECT_EQ(windows_.WaitWindows.size(), 1u);
}

}  // namespace
}  // namespace kst
