#include "tools/DemoData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "engine/core/EngineErrors.h"
#include "engine/storage/disk/DiskTableData.h"
#include "engine/storage/table/BTreeRecordIndex.h"
#include "platform/sys/ByteOrder.h"
#include "platform/ui/JpegImage.h"
#include "tests/support/TempDir.h"

namespace demo {
namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int Distance(TRgb a, TRgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

// The average colour of a 10 x 10 patch in the picture's top left corner,
// where only the background is.
TRgb Corner(const std::vector<uint8_t>& rgb, int width) {
  int sum[3] = {0, 0, 0};
  for (int y = 2; y < 12; ++y)
    for (int x = 2; x < 12; ++x)
      for (int c = 0; c < 3; ++c) sum[c] += rgb[(static_cast<size_t>(y) * width + x) * 3 + c];
  return {static_cast<uint8_t>(sum[0] / 100), static_cast<uint8_t>(sum[1] / 100), static_cast<uint8_t>(sum[2] / 100)};
}

TEST(DemoData, EveryPictureHasABackgroundNoOtherShares) {
  std::vector<TRgb> colours;
  for (size_t g = 0; g < DemoGroups().size(); ++g)
    for (int r = 1; r <= DemoGroups()[g].pictures; ++r) colours.push_back(DemoPictureColour(static_cast<int>(g), r));
  for (size_t i = 0; i < colours.size(); ++i)
    for (size_t j = i + 1; j < colours.size(); ++j) ASSERT_GE(Distance(colours[i], colours[j]), 24) << i << " " << j;
}

TEST(DemoData, GroupsGiveRoundsAndOneIsTooSmall) {
  int playable = 0, small = 0;
  for (const TDemoGroup& g : DemoGroups()) {
    if (g.pictures >= 16 && g.pictures <= 40) ++playable;
    if (g.pictures == 10) ++small;
  }
  EXPECT_GE(playable, 3);
  EXPECT_EQ(small, 1);
}

class MadeDemoData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kst::test::PrivateTempDir;
    MakeDemoData(dir_->path() + "/a", "kobalto", 7);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path Folder() { return std::filesystem::path(dir_->path()) / "a"; }
  static std::string DatabaseFile() { return (Folder() / "Data" / "BrumvestData.kst").string(); }

  static kst::test::PrivateTempDir* dir_;
};
kst::test::PrivateTempDir* MadeDemoData::dir_ = nullptr;

TEST_F(MadeDemoData, TheSameSeedGivesTheSameFiles) {
  MakeDemoData(dir_->path() + "/b", "kobalto", 7);
  const std::filesystem::path b = std::filesystem::path(dir_->path()) / "b";
  const std::vector<uint8_t> first = ReadFile(DatabaseFile());
  ASSERT_GT(first.size(), 100000u);
  EXPECT_TRUE(first == ReadFile(b / "Data" / "BrumvestData.kst"));
  for (const char* sound : {"jatek_soundwav.wav", "NYERT.wav", "VESZT.wav", "BAJNOK.wav"}) {
    const std::vector<uint8_t> bytes = ReadFile(Folder() / "Sound" / sound);
    ASSERT_GT(bytes.size(), 44u) << sound;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF") << sound;
    EXPECT_TRUE(bytes == ReadFile(b / "Sound" / sound)) << sound;
  }
  // Made again in the same place, the file is replaced by the same bytes.
  MakeDemoData(dir_->path() + "/b", "kobalto", 7);
  EXPECT_TRUE(first == ReadFile(b / "Data" / "BrumvestData.kst"));
}

// Reads the made file back through the engine's storage layer.
class ReadBack {
 public:
  explicit ReadBack(const std::string& file, const std::string& password = "kobalto") {
    db.DatabaseName = file;
    db.Password.Password = password;
    db.ConnectSession(session);
  }
  ~ReadBack() {
    if (table_ != nullptr) table_->CloseTable(cursor_);
    db.DisconnectSession(session);
  }
  kst::TKSTDiskTableData& Open(const std::string& name) {
    cursor_.Session = &session;
    cursor_.TableName = name;
    table_ = static_cast<kst::TKSTDiskTableData*>(db.GetTableData(cursor_));
    table_->OpenTable(cursor_);
    record_.assign(static_cast<size_t>(table_->GetRecordSize() + 7), 0);
    cursor_.CurrentRecord = record_.data();
    return *table_;
  }
  int64_t Count() { return table_->GetTableRecordCount(&cursor_); }
  // The checks the storage engine's own tests make of a table: each B-tree
  // index and the record-page directory hold together.
  void CheckTable() {
    const kst::TKSTSessionID s = cursor_.SessionID();
    const kst::TKSTIndexDefs& defs = table_->IndexManager()->IndexDefs();
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
      auto* index = dynamic_cast<kst::TKSTBTreeRecordIndex*>(table_->IndexManager()->GetIndex(defs.GetItem(i)->ObjectID));
      ASSERT_NE(index, nullptr);
      EXPECT_NO_THROW(index->CheckIntegrity(s)) << defs.GetItem(i)->Name();
    }
    EXPECT_NO_THROW(table_->DiskRecords()->CheckDirectory(s));
  }
  // The Pont values in the order of the index named `name`.
  std::vector<int32_t> PointsBy(const std::string& name) {
    const kst::TKSTIndexDefs& defs = table_->IndexManager()->IndexDefs();
    for (int32_t i = 0; i < defs.GetCount(); ++i)
      if (defs.GetItem(i)->Name() == name) cursor_.IndexID = defs.GetItem(i)->ObjectID;
    const int32_t offset = table_->FieldManager()->FieldDefs().GetFieldDef(2)->MemoryOffset;
    std::vector<int32_t> points;
    cursor_.Bof = true;
    cursor_.Eof = false;
    while (table_->GetRecord(cursor_, kst::grmNext) == kst::grRecordRead)
      points.push_back(platform::DecodeInt32(record_.data() + offset));
    cursor_.IndexID = -1;
    return points;
  }
  std::vector<uint8_t> Picture(int64_t rec_no) {
    table_->SetRecNo(cursor_, rec_no);
    table_->GetRecord(cursor_, kst::grmCurrent);
    std::unique_ptr<kst::TKSTTableBlob> blob = table_->OpenBlob(cursor_, false, 1, 2);
    std::vector<uint8_t> bytes(static_cast<size_t>(blob->Stream().GetSize()));
    blob->Stream().SetPosition(0);
    blob->Stream().ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    blob.reset();
    table_->ClearBlobCache(record_.data());
    return bytes;
  }

  kst::TKSTDiskDatabaseData db;
  kst::TKSTSessionState session;

 private:
  kst::TKSTCursorState cursor_;
  kst::TKSTDiskTableData* table_ = nullptr;
  std::vector<uint8_t> record_;
};

TEST_F(MadeDemoData, TheFileHoldsTheScoreTableAndTheGroupsWithTheirPictures) {
  ReadBack file(DatabaseFile());
  std::vector<std::string> names;
  file.db.GetTableNames(names);
  std::vector<std::string> expected = {"LogInNames"};
  for (const TDemoGroup& g : DemoGroups()) expected.push_back(g.name);
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  for (size_t g = 0; g < DemoGroups().size(); ++g) {
    ReadBack group(DatabaseFile());
    group.Open(DemoGroups()[g].name);
    ASSERT_EQ(group.Count(), DemoGroups()[g].pictures);
    group.CheckTable();
    for (int r : {1, DemoGroups()[g].pictures / 2, DemoGroups()[g].pictures}) {
      int width = 0, height = 0;
      const std::vector<uint8_t> rgb = platform::DecodeJpegRgb(group.Picture(r), width, height);
      ASSERT_EQ(width, kPictureWidth);
      ASSERT_EQ(height, kPictureHeight);
      EXPECT_LE(Distance(Corner(rgb, width), DemoPictureColour(static_cast<int>(g), r)), 20)
          << DemoGroups()[g].name << " " << r;
    }
  }
}

TEST_F(MadeDemoData, TheScoreTableHasItsRowsAndThreeIndexes) {
  ReadBack file(DatabaseFile());
  kst::TKSTDiskTableData& scores = file.Open("LogInNames");
  EXPECT_EQ(file.Count(), static_cast<int64_t>(DemoScores().size()));
  const kst::TKSTIndexDefs& indexes = scores.IndexManager()->IndexDefs();
  ASSERT_EQ(indexes.GetCount(), 3);
  EXPECT_EQ(indexes.GetItem(0)->Name(), "ByID");
  EXPECT_EQ(indexes.GetItem(1)->Name(), "ByName");
  EXPECT_EQ(indexes.GetItem(2)->Name(), "ByPont");
  const kst::TKSTFieldDefs& fields = scores.FieldManager()->FieldDefs();
  ASSERT_EQ(fields.GetCount(), 4);
  EXPECT_EQ(fields.GetFieldDef(1)->Name(), "LogInName");
  EXPECT_EQ(fields.GetFieldDef(2)->Name(), "Pont");
  EXPECT_EQ(fields.GetFieldDef(3)->Name(), "Time");
  file.CheckTable();
  EXPECT_EQ(file.PointsBy("ByPont"), (std::vector<int32_t>{14000, 8000, 5000, 3000})) << "best first";
}

TEST_F(MadeDemoData, TheFileOpensOnlyWithItsPassword) {
  EXPECT_THROW(ReadBack(DatabaseFile(), "masik"), kst::EKSTException);
}

}  // namespace
}  // namespace demo
