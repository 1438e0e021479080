// The game window's rules on a database in memory: the boards of the
// levels, the clock, the crosses, the score row's guarded write, and that
// only the login window's Start starts a game.
#include "game/Brumvest.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <set>
#include <stdexcept>

#include "game/EventGuard.h"
#include "game/GameWindows.h"
#include "game/LogIn.h"
#include "platform/rtl/Random.h"
#include "platform/ui/JpegImage.h"
#include "tests/game/MemGameDatabase.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/ScriptedWindows.h"
#include "tests/support/WaveRecorder.h"

namespace game {
namespace {

using kst::test::MemDataSet;
using test::MemGameDatabase;

using test::Int;
using test::Text;

// Fixture with an in-memory LogInNames score table and one group, Csoport, which is index 0
// because the score table is never listed as a group. The windows are built from default settings,
// the login window is shown and the group is chosen. A 1 ms game timer lets timed steps finish
// within the short event loops the tests run.
class GameWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    kst::test::TestApp();
    MemGameDatabase::Table scores;
    scores.columns = {{"ID", platform::ftInteger}, {"LogInName", platform::ftString}, {"Pont", platform::ftInteger},
                      {"Time", platform::ftString}};
    db_.Tables["LogInNames"] = scores;
    MemGameDatabase::Table group;
    group.columns = {{"ID", platform::ftInteger}, {"Name", platform::ftString}, {"Picture", platform::ftBlob}};
    // Sixteen pictures, the fewest a round accepts; hues i*22, from 0 to 330, give each picture
    // its own flat colour.
    for (int i = 0; i < 16; ++i) {
      QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB888);
      image.fill(QColor::fromHsv(i * 22, 255, 200));
      group.rows.push_back({Int(i + 1), Text("kep"), platform::EncodeJpeg(image, 80)});
    }
    db_.Tables["Csoport"] = group;
    windows_ = std::make_unique<TGameWindows>(db_, TGameSettings::Defaults(), "/opt/brumvest");
    frmLogIn->show();
    frmGame->SetTimerInterval(1);
    L().bsscbJatek->setCurrentIndex(0);
    L().bsscbJatekChange();
  }
  void TearDown() override { windows_.reset(); }

  TfrmLogIn& L() { return *frmLogIn; }
  TfrmGame& G() { return *frmGame; }
  // Clicking bsSkinButton1 logs in and moves to the next page; bsSkinButton2 then draws a round
  // and shows the game window.
  void Start(const char* name) {
    L().bsSELogInName->setText(QString::fromUtf8(name));
    L().bsSkinButton1->click();
    L().bsSkinButton2->click();
  }
  // Polls one millisecond at a time, up to 2000 times, until answers are accepted; fails the test
  // if they never are.
  void WaitForCandidates() {
    for (int i = 0; i < 2000 && !G().FAnswerEnabled; ++i) kst::test::RunEventsFor(1);
    ASSERT_TRUE(G().FAnswerEnabled);
  }
  // Returns the 1-based position of the target among the three candidates, the number AnswerClick
  // takes, or 0 if none matches.
  int TargetCandidate() {
    for (int k = 0; k < 3; ++k)
      if (L().FCandidateRec[static_cast<size_t>(k)] == L().FTargetRec) return k + 1;
    return 0;
  }

  MemGameDatabase db_;
  kst::test::ScriptedWindows scripted_;
  // Declared after scripted_ because members are built in declaration order and this one takes
  // scripted_.
  kst::test::ScopedWindows scoped_{scripted_};
  kst::test::MessageRecorder messages_;
  kst::test::WaveRecorder sounds_;
  std::unique_ptr<TGameWindows> windows_;
};

TEST_F(GameWindow, OneRowSlotsSpreadFromTheCentreAndTheTargetTakesEverySlot) {
  // An odd slot count centres one slot at 422 with neighbours 132 apart; an even count straddles
  // it at 355 and 489. Further slots alternate left then right, so level 3 gives 355, 489, then
  // 223 (355-132) and 621 (489+132).
  const std::vector<std::vector<int>> expected = {
      {422}, {355, 489}, {290, 422, 554}, {355, 489, 223, 621}, {290, 422, 554, 158, 686},
      {355, 489, 223, 621, 91, 753}, {290, 422, 554, 158, 686, 26, 818}};
  for (int level = 0; level <= 6; ++level) {
    G().ComputeSlots(level);
    EXPECT_EQ(std::vector<int>(G().FSlotLeft.begin(), G().FSlotLeft.begin() + level + 1), expected[static_cast<size_t>(level)])
        << "level " << level;
  }
  // Level 4 has five places. Over 60 seeds the target should land in each of them, and the target
  // and the four other pictures fill exactly those five x positions on y 103, with bspivKerdes
  // over the target.
  std::set<int> target_places;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    platform::SetRandSeed(seed);
    G().ArrangeBoard(4);
    target_places.insert(G().seImWin->x());
    EXPECT_EQ(G().seImWin->y(), 103);
    EXPECT_EQ(G().bspivKerdes->pos(), G().seImWin->pos());
    std::set<int> all{G().seImWin->x()};
    for (int k = 0; k < 4; ++k) all.insert(G().seImFelso[static_cast<size_t>(k)]->x());
    EXPECT_EQ(all, (std::set<int>{158, 290, 422, 554, 686})) << "five distinct slots";
  }
  EXPECT_EQ(target_places.size(), 5u);
}

TEST_F(GameWindow, TwoRowBoardsFillTheirPlacesWithoutOverlap) {
  // Hiding every view first shows that ArrangeBoard itself shows exactly the first level views.
  for (int level = 7; level <= 13; ++level) {
    for (auto* view : G().seImFelso) view->hide();
    G().ArrangeBoard(level);
    std::set<std::pair<int, int>> places{{G().seImWin->x(), G().seImWin->y()}};
    int shown = 0;
    for (int k = 0; k < 13; ++k) {
      platform::TPictureView* view = G().seImFelso[static_cast<size_t>(k)];
      if (k < level) places.insert({view->x(), view->y()});
      shown += view->isVisibleTo(&G()) ? 1 : 0;
    }
    EXPECT_EQ(shown, level);
    EXPECT_EQ(places.size(), static_cast<size_t>(level + 1)) << "level " << level;
    int upper = 0;
    // y 3 is the upper row. Level 7 has 8 places, (7+2)/2 = 4 of them upper; level 8 has 9 places,
    // 5 upper, so an odd place count puts the extra place in the upper row.
    for (const auto& [x, y] : places) upper += y == 3 ? 1 : 0;
    EXPECT_EQ(upper, (level + 2) / 2) << "the upper row holds the larger half, level " << level;
  }
  // At level 13 the lower row spans the whole width: the target at x 26 and the last view at x
  // 818, both on y 203.
  G().ArrangeBoard(13);
  EXPECT_EQ(G().seImWin->pos(), QPoint(26, 203));
  EXPECT_EQ(G().seImFelso[12]->pos(), QPoint(818, 203));
}

TEST_F(GameWindow, TheClockCarriesSecondsMinutesAndHoursBeyondNinetyNine) {
  // The timer is stopped, so each tIdoTimer call below is the only tick.
  G().StartClock();
  G().StopClock();
  struct Case {
    int hours, minutes, seconds;
    const char* after;
  } cases[] = {{0, 0, 0, "00:00:01"}, {0, 0, 59, "00:01:00"}, {0, 59, 59, "01:00:00"}, {99, 59, 59, "100:00:00"},
               {123, 4, 5, "123:04:06"}};
  // Each tick adds one second and carries upward: 00:59:59 becomes 01:00:00. Hours are not capped
  // at two digits, so 99:59:59 becomes 100:00:00.
  for (const Case& c : cases) {
    G().FHours = c.hours;
    G().FMinutes = c.minutes;
    G().FSeconds = c.seconds;
    G().tIdoTimer();
    EXPECT_EQ(G().FTimeText, c.after);
    EXPECT_EQ(G().bssspIdo->text(), QString::fromUtf8("Idő: ") + QString::fromUtf8(c.after));
  }
}

TEST_F(GameWindow, OnlyStartStartsAGameNeverTheWindowsActivation) {
  // A correct first answer moves level 0 to 1 and gives 1000 points. Activation afterwards must
  // leave the level, the points and the accepting state unchanged, and the game sound must still
  // have played only once.
  Start("Anna");
  WaitForCandidates();
  G().AnswerClick(TargetCandidate());
  WaitForCandidates();
  ASSERT_EQ(G().FLevel, 1);
  // A message box, the About box or a file dialog closing activates the
  // game window again.
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(&G(), &activate);
  G().show();
  G().activateWindow();
  kst::test::RunEventsFor(10);
  EXPECT_EQ(G().FLevel, 1);
  EXPECT_EQ(G().FPoints, 1000);
  EXPECT_TRUE(G().FAnswerEnabled);
  EXPECT_EQ(std::count(sounds_.Files().begin(), sounds_.Files().end(), "jatek_soundwav.wav"), 1);
}

TEST_F(GameWindow, ACandidateClickedBeforeThePreviewEndsOrTwiceDoesNothing) {
  Start("Anna");
  G().tStart->stop();  // the preview still on
  // A click during the preview is ignored, so the points stay 0.
  G().AnswerClick(TargetCandidate());
  EXPECT_EQ(G().FPoints, 0);
  // Ends the preview by hand. One correct click then scores 1000; later clicks, on the target or
  // on target % 3 + 1 (3 becomes 1, 1 becomes 2), change nothing and show no message.
  G().tStartTimer();
  const int target = TargetCandidate();
  G().AnswerClick(target);
  EXPECT_EQ(G().FPoints, 1000);
  G().AnswerClick(target);
  G().AnswerClick(target % 3 + 1);
  EXPECT_EQ(G().FPoints, 1000);
  EXPECT_TRUE(messages_.Texts().empty());
  // The crosses lie on the two other candidates.
  std::set<int> crossed{G().bspivNem1->x(), G().bspivNem2->x()};
  std::set<int> others;
  platform::TPictureView* const views[] = {G().seImAlso1, G().seImAlso2, G().seImAlso3};
  for (int k = 1; k <= 3; ++k)
    if (k != target) others.insert(views[k - 1]->x());
  EXPECT_EQ(crossed, others);
  EXPECT_TRUE(G().bspivNem1->isVisibleTo(&G()));
}

TEST_F(GameWindow, AFailedScoreWriteIsShownAndTheGameStillEnds) {
  // Every statement execution fails, so storing the lost game's score fails after the loss message
  // is shown.
  db_.FailExec = true;
  Start("Anna");
  WaitForCandidates();
  // target % 3 + 1 is always another candidate, so this click loses.
  G().AnswerClick(TargetCandidate() % 3 + 1);
  ASSERT_EQ(messages_.Texts().size(), 2u);
  EXPECT_EQ(messages_.Texts()[0], "Brumvest üzenet:\nVesztettél!\nNév: Anna\nPont: 0");
  EXPECT_EQ(messages_.Texts()[1], "Brumvest üzenet:\nDisk full");
  EXPECT_TRUE(scripted_.Exceptions.empty()) << "nothing left the handler";
  EXPECT_FALSE(G().ALWavePlayer1->Enabled()) << "the background sound stopped";
  EXPECT_FALSE(G().ALWavePlayer2->Enabled());
  EXPECT_FALSE(G().isVisible());
  EXPECT_TRUE(L().isVisible());
  EXPECT_FALSE(G().tIdo->isActive());
  EXPECT_TRUE(db_.Tables["LogInNames"].rows.empty());

  // The next game plays and stores as usual.
  db_.FailExec = false;
  messages_.shown.clear();
  // The player is still logged in, so Start alone begins the next game.
  L().bsSkinButton2->click();
  WaitForCandidates();
  G().AnswerClick(TargetCandidate() % 3 + 1);
  EXPECT_EQ(messages_.Texts().size(), 1u);
  ASSERT_EQ(db_.Tables["LogInNames"].rows.size(), 1u);
  // Only this game's row is stored, by a single INSERT with named parameters.
  EXPECT_EQ(db_.Statements,
            std::vector<std::string>{"INSERT INTO LogInNames (LogInName, Pont, Time)\nVALUES (:LogInName, :Pont, :Time)"});
}

// Whatever a handler throws ends in the application's exception display and
// the program goes on: standard exceptions with their message, any other
// value as an exception with an empty one.
TEST(EventHandlers, AnythingThrownIsShownAndTheProgramGoesOn) {
  // RunHandler's reports land in scripted.Exceptions while scoped is alive.
  kst::test::ScriptedWindows scripted;
  kst::test::ScopedWindows scoped(scripted);
  struct NotAnException {};
  RunHandler([] { throw std::runtime_error("standard"); });
  RunHandler([] { throw platform::EConvertError("platform"); });
  RunHandler([] { throw 42; });
  RunHandler([] { throw "text"; });
  RunHandler([] { throw NotAnException{}; });
  bool ran = false;
  RunHandler([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(scripted.Exceptions, (std::vector<std::string>{"standard", "platform", "", "", ""}));
}

}  // namespace
}  // namespace game
