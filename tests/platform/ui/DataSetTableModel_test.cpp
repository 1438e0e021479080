#include "platform/ui/DataSetTableModel.h"

#include <gtest/gtest.h>

#include <QTableView>
#include <cstring>

#include "tests/support/MemDataSet.h"
#include "tests/support/QtTestApp.h"

namespace platform {
namespace {

using kst::test::MemDataSet;

// A score table: id, name, points, picture.
class ScoreRows : public ::testing::Test {
 protected:
  void SetUp() override {
    kst::test::TestApp();
    ds_.AddColumn("ID", ftInteger);
    ds_.AddColumn("LogInName", ftString, 13);
    ds_.AddColumn("Pont", ftInteger);
    ds_.AddColumn("Picture", ftBlob);
    Add(1, "Anna", 3000, true);
    Add(2, "B\xe9la", 14000, false);  // cp1250, as stored
    Add(3, "Cili", 0, false);
    source_.SetDataSet(&ds_);
  }
  void Add(int32_t id, const char* name, int32_t points, bool picture) {
    MemDataSet::Value n = MemDataSet::Bytes(name, std::strlen(name) + 1);
    ds_.AddRow({MemDataSet::Bytes(&id, 4), n, MemDataSet::Bytes(&points, 4),
                picture ? MemDataSet::Value(std::vector<uint8_t>{1, 2, 3}) : std::nullopt});
  }
  QString Cell(const TDataSetTableModel& m, int row, int column) {
    return m.data(m.index(row, column)).toString();
  }

  MemDataSet ds_;
  TDataSource source_;
};

TEST_F(ScoreRows, ShowsEveryRecordAndFieldWithoutMovingTheDataSet) {
  TDataSetTableModel model;
  model.SetDataSource(&source_);
  EXPECT_EQ(model.rowCount(), 0) << "closed dataset";
  int scrolls = 0;
  ds_.AfterScroll = [&](TDataSet&) { ++scrolls; };
  ds_.Open();
  scrolls = 0;

  ASSERT_EQ(model.rowCount(), 3);
  ASSERT_EQ(model.columnCount(), 4);
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "LogInName");
  EXPECT_EQ(Cell(model, 0, 1), "Anna");
  EXPECT_EQ(Cell(model, 1, 1), QString::fromUtf8("Béla")) << "cp1250 text reaches Qt as Unicode";
  EXPECT_EQ(Cell(model, 1, 2), "14000");
  EXPECT_EQ(Cell(model, 0, 3), "(BLOB)");
  EXPECT_EQ(Cell(model, 1, 3), "(blob)");
  EXPECT_EQ(model.CurrentRow(), 0);
  EXPECT_EQ(ds_.RecNo(), 1);
  EXPECT_EQ(scrolls, 0) << "reading rows fires no scroll";

  model.SetCurrentRow(2);
  EXPECT_EQ(ds_.FieldByName("LogInName").AsString(), "Cili");
  EXPECT_EQ(model.CurrentRow(), 2);
  EXPECT_EQ(scrolls, 1);
}

TEST_F(ScoreRows, FollowsTheDataSetAndKeepsTitlesTheViewSet) {
  TDataSetTableModel model;
  model.SetDataSource(&source_);
  ds_.Open();
  model.setHeaderData(1, Qt::Horizontal, QString::fromUtf8("Játékos Neve:"));
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QString::fromUtf8("Játékos Neve:"));

  int changes = 0;
  model.OnCurrentChanged = [&] { ++changes; };
  ds_.Last();
  EXPECT_EQ(model.CurrentRow(), 2);
  ds_.Delete();
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_GT(changes, 0);
  ds_.Close();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.columnCount(), 0);
}

TEST_F(ScoreRows, EditsPostAtOnceUnlessReadOnly) {
  TDataSetTableModel model;
  model.SetDataSource(&source_);
  ds_.Open();
  EXPECT_TRUE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);
  EXPECT_FALSE(model.flags(model.index(0, 3)) & Qt::ItemIsEditable) << "BLOBs are not edited in the grid";
  ASSERT_TRUE(model.setData(model.index(1, 1), QStringLiteral("Dani")));
  EXPECT_EQ(ds_.State(), dsBrowse);
  EXPECT_EQ(Cell(model, 1, 1), "Dani");

  model.SetReadOnly(true);
  EXPECT_FALSE(model.setData(model.index(0, 1), QStringLiteral("Eva")));
  EXPECT_EQ(Cell(model, 0, 1), "Anna");
}

TEST_F(ScoreRows, AViewShowsTheModel) {
  TDataSetTableModel model;
  model.SetDataSource(&source_);
  ds_.Open();
  QTableView view;
  view.setModel(&model);
  view.resize(300, 200);
  view.show();
  kst::test::RunEventsFor(20);
  EXPECT_EQ(view.model()->rowCount(), 3);
  ds_.Close();
  kst::test::RunEventsFor(20);
  EXPECT_EQ(view.model()->rowCount(), 0);
}

}  // namespace
}  // namespace platform
