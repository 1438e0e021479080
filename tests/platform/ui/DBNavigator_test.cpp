#include "platform/ui/DBNavigator.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <functional>
#include <string>

#include "tests/support/MemDataSet.h"
#include "tests/support/OperatorInput.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/ScriptedWindows.h"

namespace platform {
namespace {

using kst::test::ClickAt;
using kst::test::MemDataSet;

// A dataset that refuses every change.
class ReadOnlyDataSet : public MemDataSet {
 protected:
  bool GetCanModify() override { return false; }
};

class NavigatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kst::test::TestApp(); }  // before the navigator is made
  void SetUp() override {
    for (MemDataSet* ds : std::initializer_list<MemDataSet*>{&rows_, &empty_, &read_only_})
      ds->AddColumn("ID", ftInteger);
    for (int32_t id : {1, 2, 3}) {
      rows_.AddIntRow({id});
      read_only_.AddIntRow({id});
    }
    source_.SetDataSet(&rows_);
    navigator_.SetDataSource(&source_);
  }
  void TearDown() override { navigator_.SetDataSource(nullptr); }

  std::string Enabled() { return kst::test::EnabledButtons(navigator_); }
  void Press(TNavigateBtn which) { ClickAt(*navigator_.Button(which)); }

  MemDataSet rows_, empty_;
  ReadOnlyDataSet read_only_;
  TDataSource source_;
  TDBNavigator navigator_;
  kst::test::ScriptedWindows windows_;
  kst::test::ScopedWindows scoped_{windows_};
};

TEST_F(NavigatorTest, WithoutAnOpenDatasetEveryButtonIsGreyedOut) {
  EXPECT_EQ(Enabled(), "") << "closed";
  rows_.Open();
  EXPECT_EQ(Enabled(), "Next Last Insert Delete Edit Refresh");
  rows_.Close();
  EXPECT_EQ(Enabled(), "");
  rows_.Open();
  navigator_.SetDataSource(nullptr);
  EXPECT_EQ(Enabled(), "") << "no data source";
  Press(TNavigateBtn::nbNext);  // a greyed-out button does nothing
  EXPECT_EQ(rows_.RecNo(), 1);
}

TEST_F(NavigatorTest, TheButtonsFollowEveryMoveAndStateChange) {
  rows_.Open();
  using B = TNavigateBtn;
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* enabled;
  } steps[] = {
      {"next", [&] { Press(B::nbNext); }, "First Prior Next Last Insert Delete Edit Refresh"},
      {"last", [&] { Press(B::nbLast); }, "First Prior Insert Delete Edit Refresh"},
      {"edit", [&] { Press(B::nbEdit); }, "First Prior Insert Delete Post Cancel Refresh"},
      {"post", [&] { Press(B::nbPost); }, "First Prior Insert Delete Edit Refresh"},
      {"prior", [&] { Press(B::nbPrior); }, "First Prior Next Last Insert Delete Edit Refresh"},
      {"edit by code", [&] { rows_.Edit(); }, "First Prior Next Last Insert Delete Post Cancel Refresh"},
      {"cancel", [&] { Press(B::nbCancel); }, "First Prior Next Last Insert Delete Edit Refresh"},
      {"insert", [&] { Press(B::nbInsert); }, nullptr},
      {"cancel the insert", [&] { Press(B::nbCancel); }, nullptr},
      {"first", [&] { Press(B::nbFirst); }, "Next Last Insert Delete Edit Refresh"},
      {"to the last by number", [&] { rows_.SetRecNo(3); }, "First Prior Insert Delete Edit Refresh"},
  };
  for (const Step& step : steps) {
    step.act();
    if (step.enabled != nullptr) {
      EXPECT_EQ(Enabled(), step.enabled) << step.what;
    }
    if (std::string(step.what) == "insert") {
      EXPECT_EQ(rows_.State(), dsInsert);
      EXPECT_TRUE(navigator_.Button(B::nbPost)->isEnabled());
      EXPECT_TRUE(navigator_.Button(B::nbCancel)->isEnabled());
      EXPECT_FALSE(navigator_.Button(B::nbEdit)->isEnabled());
    }
  }
  EXPECT_EQ(rows_.RecordCount(), 3);
  EXPECT_TRUE(windows_.Exceptions.empty()) << windows_.Exceptions[0];
}

TEST_F(NavigatorTest, AnEmptyDatasetOffersNoMoveAndNoDeleteAndARefusingOneOnlyMoves) {
  source_.SetDataSet(&empty_);
  empty_.Open();
  EXPECT_EQ(Enabled(), "Insert Edit Refresh") << "an edit of an empty dataset inserts";
  source_.SetDataSet(&read_only_);
  read_only_.Open();
  EXPECT_EQ(Enabled(), "Next Last");
}

TEST_F(NavigatorTest, DeleteAsksFirstAndAFailedActionIsShownWithTheStateAsItIs) {
  rows_.Open();
  bool answer = false;
  int asked = 0;
  navigator_.OnConfirmDelete = [&] {
    ++asked;
    return answer;
  };
  Press(TNavigateBtn::nbDelete);
  EXPECT_EQ(rows_.RecordCount(), 3) << "kept";
  answer = true;
  Press(TNavigateBtn::nbDelete);
  EXPECT_EQ(rows_.RecordCount(), 2);
  EXPECT_EQ(asked, 2);

  Press(TNavigateBtn::nbEdit);
  rows_.FailPost();
  Press(TNavigateBtn::nbPost);
  ASSERT_EQ(windows_.Exceptions.size(), 1u);
  EXPECT_EQ(rows_.State(), dsEdit);
  EXPECT_TRUE(navigator_.Button(TNavigateBtn::nbPost)->isEnabled()) << "still editing";
  Press(TNavigateBtn::nbCancel);
  EXPECT_EQ(rows_.State(), dsBrowse);
}

TEST_F(NavigatorTest, ShowsTheButtonsItIsGivenInTheirOrder) {
  using B = TNavigateBtn;
  TDBNavigator players({B::nbLast, B::nbFirst, B::nbDelete});
  std::string names;
  for (QPushButton* button : players.findChildren<QPushButton*>()) names += button->objectName().toStdString() + " ";
  EXPECT_EQ(names, "First Last Delete ");
  EXPECT_EQ(players.Button(B::nbInsert), nullptr);
}

}  // namespace
}  // namespace platform
