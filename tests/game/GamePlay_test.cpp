// Whole games played through the game window on the demo database, as a
// player plays them: the timers run on a short interval, the candidates are
// clicked, the end-of-game messages are answered, and afterwards the score
// table and the sounds that played are checked.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "engine/access/Engine.h"
#include "game/AboutUs.h"
#include "game/Brumvest.h"
#include "game/EngineGameDatabase.h"
#include "game/GameWindows.h"
#include "game/LogIn.h"
#include "platform/rtl/Random.h"
#include "platform/ui/QtText.h"
#include "tests/game/DemoDatabase.h"
#include "tests/game/MessageContrast.h"
#include "tests/game/Watchdog.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/OperatorInput.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/ScriptedWindows.h"
#include "tests/support/WaveRecorder.h"

namespace game {
namespace {

struct ScoreRow {
  std::string name;
  int32_t points;
  std::string time;
  bool operator==(const ScoreRow&) const = default;
};

void Click(QWidget* widget) {
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
}

// Another copy of the game on the same file, in a process of its own: its
// service panel deletes rows of the group KST_CHILD_GROUP, one after the
// other as the navigator's delete button does, until KST_CHILD_KEEP are left.
int OtherCopyOfTheGame() {
  using kst::test::ChildVar;
  if (ChildVar("KST_CHILD_OP") != "delete-group-rows") return kst::test::kNotMyChildOp;
  try {
    kst::TKSTEngine engine;
    TEngineGameDatabase database;
    database.Open(ChildVar("KST_CHILD_PATH"), TGameSettings::Defaults().DatabasePassword);
    std::unique_ptr<TGameTable> group = database.NewTable();
    group->SetTableName(ChildVar("KST_CHILD_GROUP"));
    platform::TDataSet& rows = group->DataSet();
    rows.Open();
    const int32_t keep = std::stoi(ChildVar("KST_CHILD_KEEP"));
    while (rows.RecordCount() > keep) {
      rows.Last();
      rows.Delete();
    }
    rows.Close();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "other copy of the game: %s\n", e.what());
    return 3;
  }
}
KST_CHILD_MAIN(OtherCopyOfTheGame);

class GamePlay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::DemoFolder(); }
  void SetUp() override {
    kst::test::TestApp();
    database_ = std::make_unique<TEngineGameDatabase>();
    windows_ = std::make_unique<TGameWindows>(*database_, TGameSettings::Defaults(), copy_.Folder());
    frmLogIn->show();
    frmGame->SetTimerInterval(1);
    frmGame->SoundFolder = copy_.Folder() + "/Sound/";
    platform::SetRandSeed(4242);
  }
  void TearDown() override {
    windows_.reset();
    database_.reset();
  }

  TfrmLogIn& L() { return *frmLogIn; }
  TfrmGame& G() { return *frmGame; }

  void LogIn(const char* name, const char* group) {
    const int index = L().bsscbJatek->findText(QString::fromUtf8(group));
    ASSERT_GE(index, 0);
    L().bsscbJatek->setCurrentIndex(index);
    L().bsscbJatekChange();
    L().bsSELogInName->setText(QString::fromUtf8(name));
    L().bsSkinButton1->click();
  }
  void LogInAndStart(const char* name, const char* group = "Szamok") {
    LogIn(name, group);
    L().bsSkinButton2->click();
    ASSERT_TRUE(G().isVisible());
  }

  // Gives right answers as long as the game goes on, and answers how many
  // were given before the game window went. A board on which no answer can
  // be given any more fails the test.
  int AnswerRightUntilTheGameEnds() {
    int right = 0;
    while (G().isVisible()) {
      for (int i = 0; i < 2000 && G().isVisible() && !G().FAnswerEnabled; ++i) kst::test::RunEventsFor(1);
      if (!G().isVisible()) break;
      EXPECT_TRUE(G().FAnswerEnabled) << "the board takes no answer after " << right << " right answers";
      if (!G().FAnswerEnabled) break;
      Answer(true);
      ++right;
    }
    return right;
  }

  // The game ended as a lost game ends, without its message: the score row
  // of the points and time reached stored, the timers and sounds stopped,
  // the login window back with its Start.
  void ExpectEndedWithItsScoreStored(const std::vector<ScoreRow>& before, int right_answers) {
    EXPECT_FALSE(G().isVisible());
    EXPECT_TRUE(L().isVisible());
    EXPECT_TRUE(L().bsSkinButton2->isEnabled());
    EXPECT_FALSE(G().tIdo->isActive()) << "the clock stopped";
    EXPECT_FALSE(G().tStart->isActive());
    EXPECT_FALSE(G().tWaitAfterrAnswer->isActive());
    EXPECT_FALSE(G().ALWavePlayer1->Enabled());
    EXPECT_FALSE(G().ALWavePlayer2->Enabled());
    EXPECT_EQ(G().FPoints, right_answers * 1000);
    std::vector<ScoreRow> expected = before;
    expected.push_back({"Zoli", right_answers * 1000, G().FTimeText});
    EXPECT_EQ(Scores(), expected);
  }

  // Waits for the end of the preview, then clicks the target (or, for a
  // wrong answer, the candidate after it).
  void Answer(bool right) {
    for (int i = 0; i < 2000 && !G().FAnswerEnabled; ++i) kst::test::RunEventsFor(1);
    ASSERT_TRUE(G().FAnswerEnabled) << "the preview ended";
    ASSERT_TRUE(G().bspivKerdes->isVisibleTo(&G()));
    const auto& c = L().FCandidateRec;
    const size_t target = static_cast<size_t>(std::find(c.begin(), c.end(), L().FTargetRec) - c.begin());
    ASSERT_LT(target, 3u);
    platform::TPictureView* const views[] = {G().seImAlso1, G().seImAlso2, G().seImAlso3};
    Click(views[right ? target : (target + 1) % 3]);
  }

  std::vector<ScoreRow> Scores() {
    std::unique_ptr<TGameTable> table = database_->NewTable();
    table->SetTableName("LogInNames");
    table->SetIndexName("ByID");
    platform::TDataSet& ds = table->DataSet();
    ds.Open();
    std::vector<ScoreRow> rows;
    for (ds.First(); !ds.Eof(); ds.Next())
      rows.push_back({ds.FieldByName("LogInName").AsString(), ds.FieldByName("Pont").AsInteger(),
                      ds.FieldByName("Time").AsString()});
    return rows;
  }

  test::DemoCopy copy_;
  kst::test::ScriptedWindows scripted_;
  kst::test::ScopedWindows scoped_{scripted_};
  kst::test::MessageRecorder messages_;
  kst::test::WaveRecorder sounds_;
  kst::TKSTEngine engine_;
  std::unique_ptr<TEngineGameDatabase> database_;
  std::unique_ptr<TGameWindows> windows_;
};

TEST_F(GamePlay, ANamedPlayerBecomesChampionAndTheScoreRowHoldsTheShownPointsAndTime) {
  test::Watchdog limit(std::chrono::seconds(60), "a champion's game");
  const std::vector<ScoreRow> before = Scores();
  LogInAndStart("Zoli");
  EXPECT_EQ(sounds_.Files(), std::vector<std::string>{"jatek_soundwav.wav"});
  for (int level = 0; level < 14; ++level) {
    ASSERT_EQ(G().FLevel, level);
    Answer(true);
    if (level < 13) {
      EXPECT_TRUE(G().tWaitAfterrAnswer->isActive());
    }
  }
  ASSERT_EQ(messages_.Texts().size(), 1u);
  EXPECT_EQ(messages_.Texts()[0], "Brumvest üzenet:\nNyertél! Te vagy a bajnok!\nNév: Zoli\nPont: 14000");
  EXPECT_EQ(G().FPoints, 14000);
  EXPECT_EQ(std::count(sounds_.Files().begin(), sounds_.Files().end(), "NYERT.wav"), 13);
  EXPECT_EQ(sounds_.Files().back(), "BAJNOK.wav");
  EXPECT_FALSE(G().ALWavePlayer1->Enabled());
  EXPECT_FALSE(G().ALWavePlayer2->Enabled());
  EXPECT_FALSE(G().isVisible());
  EXPECT_TRUE(L().isVisible());
  EXPECT_FALSE(G().tIdo->isActive());
  std::vector<ScoreRow> expected = before;
  expected.push_back({"Zoli", 14000, G().FTimeText});
  EXPECT_EQ(Scores(), expected);
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
}

TEST_F(GamePlay, AWrongAnswerEndsTheGameWithTheLosingSoundAndItsScoreRow) {
  test::Watchdog limit(std::chrono::seconds(30), "a lost game");
  const std::vector<ScoreRow> before = Scores();
  LogInAndStart("Árvíztűrőtükö");  // a Hungarian name of the edit's full 13 characters
  Answer(true);
  Answer(true);
  Answer(true);
  Answer(false);
  ASSERT_EQ(messages_.Texts().size(), 1u);
  EXPECT_EQ(messages_.Texts()[0], "Brumvest üzenet:\nVesztettél!\nNév: Árvíztűrőtükö\nPont: 3000");
  EXPECT_EQ(sounds_.Files(),
            (std::vector<std::string>{"jatek_soundwav.wav", "NYERT.wav", "NYERT.wav", "NYERT.wav", "VESZT.wav"}));
  EXPECT_FALSE(G().isVisible());
  std::vector<ScoreRow> expected = before;
  expected.push_back({L().FPlayerName, 3000, G().FTimeText});
  EXPECT_EQ(Scores(), expected);
  EXPECT_EQ(L().FPlayerName.size(), 13u) << "the name fits its column whole";
}

TEST_F(GamePlay, TheEndOfGameMessageIsReadable) {
  test::Watchdog limit(std::chrono::seconds(30), "a lost game's message");
  test::MessageContrast boxes;
  LogInAndStart("Zoli");
  Answer(true);
  Answer(false);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "Brumvest üzenet:\nVesztettél!\nNév: Zoli\nPont: 1000");
  EXPECT_GE(boxes.shown[0].contrast, 4.5);
}

TEST_F(GamePlay, AGuestGameStoresNoScoreRow) {
  test::Watchdog limit(std::chrono::seconds(30), "a guest's game");
  const std::vector<ScoreRow> before = Scores();
  LogInAndStart("");
  Answer(true);
  Answer(false);
  ASSERT_EQ(messages_.Texts().size(), 1u);
  EXPECT_EQ(messages_.Texts()[0], "Brumvest üzenet:\nVesztettél!\nNév: \nPont: 1000");
  EXPECT_EQ(sounds_.Files().back(), "VESZT.wav");
  EXPECT_EQ(Scores(), before);
}

TEST_F(GamePlay, ClosingInThePauseEndsTheGameWithoutAnotherRoundOrScoreRow) {
  test::Watchdog limit(std::chrono::seconds(30), "closing in the pause");
  const std::vector<ScoreRow> before = Scores();
  LogInAndStart("Zoli");
  Answer(true);
  ASSERT_TRUE(G().tWaitAfterrAnswer->isActive());
  G().close();
  kst::test::RunEventsFor(30);
  EXPECT_FALSE(G().isVisible());
  EXPECT_FALSE(G().seImWin->isVisibleTo(&G())) << "no further round was laid out";
  EXPECT_FALSE(G().tStart->isActive());
  EXPECT_FALSE(G().tIdo->isActive());
  EXPECT_FALSE(G().ALWavePlayer1->Enabled());
  EXPECT_EQ(G().FLevel, 1);
  EXPECT_FALSE(L().bsSkinButton2->isEnabled());
  EXPECT_TRUE(L().isVisible());
  EXPECT_TRUE(messages_.Texts().empty());
  EXPECT_EQ(Scores(), before);
}

// The draw of the next round, in the pause after a right answer, reads the
// group again; when it fails, the game ends as a lost game ends (the score
// row stored, the login window back) once its error has been shown, never
// leaving the player on a board that takes no answer. Two shapes: a picture
// page damaged on the disk, and a group that another copy of the game cut
// below the sixteen pictures a round takes.
TEST_F(GamePlay, ADamagedPicturePageMetBetweenRoundsEndsTheGameAndStoresItsScore) {
  test::Watchdog limit(std::chrono::seconds(120), "a game on a damaged picture page");
  ASSERT_EQ(test::DamageAPicturePageOfEveryGroup(copy_.DatabaseFile()).size(), 4u);
  const std::vector<ScoreRow> before = Scores();
  LogIn("Zoli", "Allatok");
  // A start whose first round meets the damaged page shows its error and
  // stays in the login window; the player presses Start again.
  for (uint32_t seed = 1;; ++seed) {
    ASSERT_LE(seed, 20u) << "every first round met the damaged page";
    platform::SetRandSeed(seed * 7919u);
    scripted_.Exceptions.clear();
    kst::test::ClickAt(*L().bsSkinButton2);
    if (G().isVisible()) break;
    ASSERT_EQ(scripted_.Exceptions.size(), 1u);
    ASSERT_TRUE(L().isVisible());
  }
  ASSERT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
  const int right = AnswerRightUntilTheGameEnds();
  EXPECT_GE(right, 1);
  EXPECT_LT(right, 14) << "no round met the damaged page";
  // One box: the engine's error, shown once.
  ASSERT_EQ(scripted_.Exceptions.size(), 1u);
  EXPECT_EQ(scripted_.Exceptions[0].rfind("Decrypt page error. Check CRC failed. PageNo: ", 0), 0u)
      << scripted_.Exceptions[0];
  EXPECT_NE(scripted_.Exceptions[0].find(" - Native error: 30446"), std::string::npos) << scripted_.Exceptions[0];
  EXPECT_TRUE(messages_.Texts().empty()) << messages_.Texts()[0];
  ExpectEndedWithItsScoreStored(before, right);
  EXPECT_EQ(std::count(sounds_.Files().begin(), sounds_.Files().end(), "VESZT.wav"), 0) << "the player lost nothing";
}

TEST_F(GamePlay, AGroupThatAnotherCopyCutsBelowSixteenPicturesMidGameEndsTheGameAndStoresItsScore) {
  test::Watchdog limit(std::chrono::seconds(120), "a group emptied during a game");
  const std::string too_few = "Brumvest üzenet:\nEbben a játékban kevés a kép: legalább 16 kell!";
  const std::vector<ScoreRow> before = Scores();
  LogInAndStart("Zoli", "Allatok");
  Answer(true);
  Answer(true);
  ASSERT_TRUE(G().tWaitAfterrAnswer->isActive());
  // In the pause after the second right answer the other copy deletes rows
  // of the group until 15 are left.
  ASSERT_EQ(kst::test::RunChild({{"KST_CHILD_OP", "delete-group-rows"},
                                 {"KST_CHILD_PATH", copy_.DatabaseFile()},
                                 {"KST_CHILD_GROUP", "Allatok"},
                                 {"KST_CHILD_KEEP", "15"}}),
            0);
  EXPECT_EQ(AnswerRightUntilTheGameEnds(), 0);
  ASSERT_EQ(scripted_.Exceptions.size(), 1u);
  EXPECT_EQ(scripted_.Exceptions[0], platform::FromQString(QString::fromStdString(too_few)));
  EXPECT_TRUE(messages_.Texts().empty()) << messages_.Texts()[0];
  ExpectEndedWithItsScoreStored(before, 2);

  // The next Start is refused with the game's own message; the player stays
  // in the login window.
  kst::test::ClickAt(*L().bsSkinButton2);
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{too_few});
  EXPECT_FALSE(G().isVisible());
  EXPECT_TRUE(L().isVisible());
  EXPECT_EQ(scripted_.Exceptions.size(), 1u);
}

TEST_F(GamePlay, TheAboutBoxOpenedAndClosedDuringAGameChangesNothingInIt) {
  test::Watchdog limit(std::chrono::seconds(30), "the About box in a game");
  LogInAndStart("Zoli");
  Answer(true);
  Answer(true);
  for (int i = 0; i < 2000 && !G().FAnswerEnabled; ++i) kst::test::RunEventsFor(1);
  ASSERT_TRUE(G().FAnswerEnabled);
  const int32_t target = L().FTargetRec;
  Click(G().bssspInfo);
  ASSERT_TRUE(FAboutUs->isVisible());
  EXPECT_EQ(FAboutUs->Label7->text().toStdString(), KST_PROJECT_VERSION) << "the program's own version";
  G().activateWindow();
  FAboutUs->activateWindow();
  Click(FAboutUs);
  EXPECT_FALSE(FAboutUs->isVisible());
  // The window toolkit activates the game window again now and at other
  // moments: a game is never started by it.
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(&G(), &activate);
  G().activateWindow();
  kst::test::RunEventsFor(20);
  EXPECT_EQ(G().FLevel, 2);
  EXPECT_EQ(G().FPoints, 2000);
  EXPECT_TRUE(G().FAnswerEnabled);
  EXPECT_EQ(L().FTargetRec, target);
  EXPECT_TRUE(G().tIdo->isActive()) << "the clock goes on";
  EXPECT_EQ(G().bssspPont->text(), QStringLiteral("Pont: 2000"));
  Answer(false);
  EXPECT_EQ(messages_.Texts().back(), "Brumvest üzenet:\nVesztettél!\nNév: Zoli\nPont: 2000");
}

}  // namespace
}  // namespace game
