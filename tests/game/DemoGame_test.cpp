// The game's start and login window on the demo database the tool makes,
// through the engine's components.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

#include "engine/access/DataSetErrors.h"
#include "engine/access/Engine.h"
#include "engine/access/TableCopy.h"
#include "game/Brumvest.h"
#include "game/EngineGameDatabase.h"
#include "game/GameApplication.h"
#include "game/GameWindows.h"
#include "game/LogIn.h"
#include "game/Service.h"
#include "game/Top10.h"
#include "platform/rtl/Random.h"
#include "platform/ui/JpegImage.h"
#include "platform/ui/QtWindowInterface.h"
#include "tests/engine/access/DatabaseFixture.h"
#include "tests/game/DemoGameFixture.h"
#include "tests/game/Watchdog.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/MovedProgramFileSystem.h"
#include "tests/support/OperatorInput.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TempDir.h"
#include "tests/support/ScriptedWindows.h"

namespace game {
namespace {

using kst::test::TypeText;

class DemoGame : public test::DemoGameTest {
 protected:
  void Start(const TGameSettings& settings = TGameSettings::Defaults()) { StartGame(settings); }
  void ChooseGroup(const char* name) {
    const int index = L().bsscbJatek->findText(QString::fromUtf8(name));
    ASSERT_GE(index, 0) << name;
    L().bsscbJatek->setCurrentIndex(index);
    L().bsscbJatekChange();
  }
  // The picture of record `rec` of the chosen group, read and decoded apart
  // from the draw.
  QImage PictureOf(int32_t rec) {
    platform::TDataSet& table = L().tBrumvest->DataSet();
    table.SetRecNo(rec);
    auto stream = table.CreateBlobStream(table.FieldByName("Picture"), platform::bmRead);
    platform::TJPEGImage jpeg;
    jpeg.LoadFromStream(*stream);
    return jpeg.Image();
  }
};

TEST_F(DemoGame, StartsWithTheDemoGroupsAndTheLoginWindowShown) {
  Start();
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
  EXPECT_TRUE(database_->Connected());
  EXPECT_TRUE(L().isVisible());
  EXPECT_EQ(LoginGroups(), (std::vector<std::string>{"Allatok", "Formak", "Kicsi", "Szamok"}));
  EXPECT_TRUE(scripted_.PasswordNames.empty()) << "the default password opens the demo file";
}

TEST_F(DemoGame, AClosedGameLeavesAFileThatOpensWithoutTheRepairQuestion) {
  Start();
  ChooseGroup("Allatok");
  L().bsSkinButton1->click();
  L().bsSkinButton2->click();
  windows_.reset();
  database_.reset();
  Start();
  EXPECT_TRUE(scripted_.Messages.empty());
  EXPECT_TRUE(scripted_.Exceptions.empty());
  EXPECT_EQ(LoginGroups().size(), 4u);
}

TEST_F(DemoGame, AStartWithoutTheDatabaseFileShowsTheErrorAndNoGroups) {
  std::filesystem::remove(copy_.DatabaseFile());
  Start();
  ASSERT_EQ(scripted_.Exceptions.size(), 1u);
  EXPECT_NE(scripted_.Exceptions[0].find("does not exist"), std::string::npos) << scripted_.Exceptions[0];
  EXPECT_TRUE(L().isVisible());
  EXPECT_TRUE(LoginGroups().empty());
  EXPECT_FALSE(database_->Connected());
}

TEST_F(DemoGame, AFileNotClosedCorrectlyBringsTheRepairQuestionFirst) {
  kst::test::PatchHeader(copy_.DatabaseFile(), 5.18, 1);
  scripted_.Answers = {platform::mrNo};
  Start();
  ASSERT_EQ(scripted_.Messages.size(), 1u);
  EXPECT_EQ(scripted_.Messages[0], "Database file was not correctly closed last time. Do you want to repair it?");
  EXPECT_TRUE(scripted_.Exceptions.empty());
  EXPECT_EQ(LoginGroups().size(), 4u);
}

TEST_F(DemoGame, ARepairAcceptedAtStartRebuildsTheFileAndTheGameGoesOn) {
  kst::test::PatchHeader(copy_.DatabaseFile(), 5.18, 1);
  const std::string unclean = kst::test::ReadFile(copy_.DatabaseFile());
  scripted_.Answers = {platform::mrYes};
  Start();
  ASSERT_EQ(scripted_.Messages.size(), 1u);
  EXPECT_NE(kst::test::ReadFile(copy_.DatabaseFile()), unclean) << "the file was rebuilt";
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
  EXPECT_TRUE(database_->Connected());
  EXPECT_EQ(LoginGroups(), (std::vector<std::string>{"Allatok", "Formak", "Kicsi", "Szamok"}));
  ChooseGroup("Allatok");
  EXPECT_EQ(L().FRecordCount, 40);
  L().bsSkinButton1->click();
  EXPECT_NO_THROW(L().DrawRoundPictures());
}

TEST_F(DemoGame, AnotherPasswordSettingBringsThePasswordPrompt) {
  TGameSettings settings = TGameSettings::Defaults();
  settings.DatabasePassword = "rossz";
  scripted_.Passwords = {std::string("kobalto")};
  Start(settings);
  EXPECT_EQ(scripted_.PasswordNames.size(), 1u);
  EXPECT_TRUE(scripted_.Exceptions.empty());
  EXPECT_EQ(LoginGroups().size(), 4u);
}

// The tool reads the database password as the game does: from the settings
// file beside the program too, not only from the environment.
TEST_F(DemoGame, DemoDataMadeWithAPasswordInTheSettingsFileOpensInTheGame) {
  kst::test::PrivateTempDir folder;
  std::ofstream(folder.path() + "/BrumvestGame.ini") << "[Settings]\nDatabasePassword=titok\n";
  const std::string command =
      "env -u BRUMVEST_DATABASE_PASSWORD " + std::string(KST_MAKE_DEMO_DATA) + " " + folder.path() + " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  database_ = std::make_unique<TEngineGameDatabase>();
  windows_ = std::make_unique<TGameWindows>(*database_, TGameSettings::Load(folder.path()), folder.path());
  EXPECT_TRUE(scripted_.PasswordNames.empty()) << "no password prompt";
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
  EXPECT_EQ(LoginGroups(), (std::vector<std::string>{"Allatok", "Formak", "Kicsi", "Szamok"}));
  windows_.reset();
  database_.reset();
  // The file is really the setting's: the built-in password is refused.
  database_ = std::make_unique<TEngineGameDatabase>();
  windows_ = std::make_unique<TGameWindows>(*database_, TGameSettings::Defaults(), folder.path());
  EXPECT_FALSE(scripted_.PasswordNames.empty());
}

// The game delivered into a folder whose name holds á, é, ő and ű: the tool
// makes its data there under that name, the game finds its folder, reads its
// settings file and its database there, a round is played, and the service
// panel's repair names the file it keeps as the folder's name reads.
TEST_F(DemoGame, TheGameRunsFromAFolderWhoseNameHoldsHungarianLetters) {
  kst::test::PrivateTempDir dir;
  const std::string on_disk = dir.path() + "/Játék őű";
  const std::string ansi = dir.path() + "/J\xE1t\xE9k \xF5\xFB";
  std::filesystem::create_directories(on_disk);
  std::ofstream(on_disk + "/BrumvestGame.ini") << "[Settings]\nServiceName=gondnok\nServiceCode=titok\n";
  const std::string command = std::string(KST_MAKE_DEMO_DATA) + " '" + on_disk + "' > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(on_disk + "/Data/BrumvestData.kst"));
  EXPECT_TRUE(std::filesystem::exists(on_disk + "/Sound/NYERT.wav"));

  // The program file lies in that folder.
  const std::string link = dir.path() + "/program";
  ASSERT_EQ(::symlink((on_disk + "/BrumvestGame").c_str(), link.c_str()), 0);
  kst::test::MovedProgramFileSystem moved(link);
  platform::TScopedFileSystem install(moved);
  std::string program_dir;
  ASSERT_TRUE(GameProgramFolder(&program_dir));
  EXPECT_EQ(program_dir, ansi);
  const TGameSettings settings = TGameSettings::Load(program_dir);
  EXPECT_EQ(settings.ServiceName, "gondnok") << "the settings file of that folder";
  database_ = std::make_unique<TEngineGameDatabase>();
  windows_ = std::make_unique<TGameWindows>(*database_, settings, program_dir);
  frmLogIn->show();
  frmGame->SoundFolder = program_dir + "/Sound/";
  ASSERT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
  EXPECT_EQ(LoginGroups(), (std::vector<std::string>{"Allatok", "Formak", "Kicsi", "Szamok"}));

  TypeText(*L().bsSELogInName, QStringLiteral("Zoli"));
  ASSERT_TRUE(kst::test::ChooseWithKeys(*L().bsscbJatek, QStringLiteral("Szamok")));
  kst::test::ClickAt(*L().bsSkinButton1);
  kst::test::ClickAt(*L().bsSkinButton2);
  EXPECT_TRUE(frmGame->isVisible()) << "a round was drawn from the folder's database";
  frmGame->close();
  ASSERT_TRUE(L().isVisible());

  // The operator repairs the database; one group cannot be copied, so the
  // file as it was is kept and the log names it.
  kst::InstallTableCopier([](kst::TKSTTableCopyJob& job) {
    if (job.Table == "Kicsi") throw kst::EKSTException(kst::kErrCopyTableToExisting, {"x.kst", job.Table});
    kst::CopyTableThroughTableComponent(job);
  });
  struct Uninstall {
    ~Uninstall() { kst::InstallTableCopier(nullptr); }
  } uninstall;
  L().bsSELogInName->clear();
  TypeText(*L().bsSELogInName, QStringLiteral("gondnok"));
  TypeText(*L().bsSPELogIn, QStringLiteral("titok"));
  kst::test::ClickAt(*L().bsSkinButton1);
  ASSERT_TRUE(frmService->isVisible());
  kst::test::ClickTab(*frmService->bsSkinPageControl1, 2);
  kst::test::ClickAt(*frmService->bsSkinButton4);
  const QString log = frmService->seTableName->text();
  EXPECT_TRUE(log.contains(QString::fromUtf8("The database file as it was before the repair is kept as '" + on_disk +
                                             "/Data/BrumvestData.kst.bak'")))
      << log.toStdString();
  EXPECT_TRUE(std::filesystem::exists(on_disk + "/Data/BrumvestData.kst.bak"));
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
  EXPECT_TRUE(database_->Connected());
}

// A program folder whose name the code page cannot hold: the game says so in
// its own message and does not start, rather than look for its data in a
// folder of another name.
TEST_F(DemoGame, AProgramFolderTheCodePageCannotNameIsRefusedWithTheGamesMessage) {
  kst::test::PrivateTempDir dir;
  const std::string link = dir.path() + "/program";
  ASSERT_EQ(::symlink((dir.path() + "/ゲーム/BrumvestGame").c_str(), link.c_str()), 0);
  kst::test::MovedProgramFileSystem moved(link);
  platform::TScopedFileSystem install(moved);
  std::string program_dir = "untouched";
  EXPECT_FALSE(GameProgramFolder(&program_dir));
  EXPECT_EQ(program_dir, "untouched");
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0].text.rfind("Brumvest üzenet:\nA program mappájának nevében olyan betű van, amelyet a "
                                          "program nem tud kezelni, ezért nem indul el: ",
                                          0),
            0u)
      << messages_.shown[0].text;
  EXPECT_EQ(messages_.shown[0].caption, "Brumvest");
}

TEST_F(DemoGame, APlayerLogsInAndTheDrawTakesSixteenDistinctPicturesOverManySeeds) {
  Start();
  ChooseGroup("Szamok");
  EXPECT_EQ(L().FRecordCount, 16);
  L().bsSELogInName->setText(QStringLiteral("Zoli"));
  L().bsSkinButton1->click();
  EXPECT_EQ(frmGame->windowTitle(), QStringLiteral("Brumvest - Zoli"));
  L().bsSkinButton2->click();
  EXPECT_TRUE(frmGame->isVisible());
  frmGame->close();

  for (const char* group : {"Szamok", "Allatok"}) {
    ChooseGroup(group);
    std::vector<QImage> pictures(static_cast<size_t>(L().FRecordCount) + 1);
    for (int32_t r = 1; r <= L().FRecordCount; ++r) pictures[static_cast<size_t>(r)] = PictureOf(r);
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      platform::SetRandSeed(seed * 69069u);
      L().DrawRoundPictures();
      const auto& c = L().FCandidateRec;
      ASSERT_EQ(std::set<int32_t>(c.begin(), c.end()).size(), 3u);
      ASSERT_NE(std::find(c.begin(), c.end(), L().FTargetRec), c.end());
      EXPECT_TRUE(frmGame->seImWin->Picture() == pictures[static_cast<size_t>(L().FTargetRec)]);
      EXPECT_TRUE(frmGame->seImAlso2->Picture() == pictures[static_cast<size_t>(c[1])]);
      std::set<int32_t> all(c.begin(), c.end());
      for (platform::TPictureView* view : frmGame->seImFelso) {
        for (int32_t r = 1; r <= L().FRecordCount; ++r)
          if (view->Picture() == pictures[static_cast<size_t>(r)]) all.insert(r);
      }
      EXPECT_EQ(all.size(), 16u) << group << " seed " << seed;
    }
  }
}

TEST_F(DemoGame, TheGroupOfTenIsRefused) {
  test::Watchdog limit(std::chrono::seconds(20), "refusing the group of ten");
  Start();
  ChooseGroup("Kicsi");
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"Brumvest üzenet:\nEbben a játékban kevés a kép: legalább 16 kell!"});
  EXPECT_EQ(L().bsscbJatek->currentIndex(), -1);
}

// After a repair a group may hold a record whose picture is NULL. Such a
// record is no picture: the group still plays from the others, Start never
// fails, and the record is never drawn.
TEST_F(DemoGame, AGroupWithARecordWithoutAPictureStartsEveryTimeAndNeverDrawsIt) {
  using kst::test::ClickAt;
  constexpr int32_t kHole = 15;
  Start();
  ClearPicture("Formak", kHole);
  TypeText(*L().bsSELogInName, QStringLiteral("Anna"));
  ASSERT_TRUE(kst::test::ChooseWithKeys(*L().bsscbJatek, QStringLiteral("Formak")));
  EXPECT_TRUE(messages_.Texts().empty()) << "23 pictures are enough: " << messages_.Texts()[0];
  ClickAt(*L().bsSkinButton1);
  std::vector<QImage> pictures(static_cast<size_t>(L().FRecordCount) + 1);
  ASSERT_EQ(L().FRecordCount, 24);
  for (int32_t r = 1; r <= L().FRecordCount; ++r)
    if (r != kHole) pictures[static_cast<size_t>(r)] = PictureOf(r);

  for (uint32_t start = 1; start <= 10; ++start) {
    SCOPED_TRACE(start);
    platform::SetRandSeed(start * 7919u);
    ClickAt(*L().bsSkinButton2);  // "Start"
    ASSERT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
    ASSERT_TRUE(frmGame->isVisible()) << "the game started";
    const auto& c = L().FCandidateRec;
    EXPECT_EQ(std::find(c.begin(), c.end(), kHole), c.end());
    // The seventeen controls show sixteen distinct records' pictures, none
    // of them empty.
    std::set<int32_t> shown;
    std::vector<platform::TPictureView*> views = {frmGame->seImWin, frmGame->seImAlso1, frmGame->seImAlso2,
                                                  frmGame->seImAlso3};
    views.insert(views.end(), frmGame->seImFelso.begin(), frmGame->seImFelso.end());
    for (platform::TPictureView* view : views) {
      ASSERT_FALSE(view->Picture().isNull());
      for (int32_t r = 1; r <= L().FRecordCount; ++r)
        if (view->Picture() == pictures[static_cast<size_t>(r)]) shown.insert(r);
    }
    EXPECT_EQ(shown.size(), 16u);
    EXPECT_EQ(shown.count(kHole), 0u);
    // The player leaves the game and logs in again for the next start.
    frmGame->close();
    ASSERT_TRUE(L().isVisible());
    ClickAt(*L().bsSkinButton4);  // "Új bejelentkezés"
    TypeText(*L().bsSELogInName, QStringLiteral("Anna"));
    ClickAt(*L().bsSkinButton1);
  }
  EXPECT_TRUE(messages_.Texts().empty());
}

// Records without a picture do not count toward the sixteen a round takes:
// a group left with fewer pictures is refused with the game's own message,
// when it is chosen and at Start.
TEST_F(DemoGame, AGroupLeftWithFewerThanSixteenPicturesIsRefused) {
  using kst::test::ClickAt;
  const std::string refusal = "Brumvest üzenet:\nEbben a játékban kevés a kép: legalább 16 kell!";
  Start();
  ClearPicture("Szamok", 4);  // 16 records, 15 pictures
  TypeText(*L().bsSELogInName, QStringLiteral("Anna"));
  // Stepped to with the arrow keys (each group on the way is chosen in turn).
  const int szamok = L().bsscbJatek->findText(QStringLiteral("Szamok"));
  ASSERT_GE(szamok, 0);
  for (int i = 0; i <= szamok; ++i) kst::test::PressKey(*L().bsscbJatek, Qt::Key_Down);
  ASSERT_FALSE(messages_.Texts().empty());
  EXPECT_EQ(messages_.Texts().back(), refusal);
  messages_.shown.clear();
  EXPECT_EQ(L().bsscbJatek->currentIndex(), -1);
  EXPECT_FALSE(L().tBrumvest->DataSet().Active());

  // Sixteen pictures are enough; losing one more after the group was chosen
  // makes Start refuse it, and the login window stays.
  for (int id = 1; id <= 8; ++id) ClearPicture("Formak", id);
  ASSERT_TRUE(kst::test::ChooseWithKeys(*L().bsscbJatek, QStringLiteral("Formak")));
  EXPECT_TRUE(messages_.Texts().empty()) << "not refused";
  ClickAt(*L().bsSkinButton1);
  ASSERT_TRUE(L().bsSkinButton2->isEnabled());
  ClearPicture("Formak", 9);
  ClickAt(*L().bsSkinButton2);
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{refusal});
  EXPECT_TRUE(L().isVisible());
  EXPECT_FALSE(frmGame->isVisible());
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
}

TEST_F(DemoGame, TheScoreListOpensOnTheDemoScores) {
  Start();
  L().bsSkinButton3->click();
  EXPECT_TRUE(frmTop10->isVisible());
  ASSERT_TRUE(frmTop10->tTop10->DataSet().Active());
  EXPECT_EQ(frmTop10->tTop10->DataSet().RecordCount(), 4);
  EXPECT_EQ(frmTop10->tTop10->DataSet().FieldByName("Pont").AsInteger(), 14000) << "best first by ByPont";
}

// Renders the login window as the program shows it, and the board of a
// round drawn from it, into $KST_SCREENSHOT_DIR (login.png, board.png) when
// that variable is set.
TEST_F(DemoGame, LoginWindowPicture) {
  const QByteArray dir = qgetenv("KST_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KST_SCREENSHOT_DIR not set";
  QApplication::setStyle(QStringLiteral("Fusion"));
  qApp->setStyleSheet(GameStyleSheet());
  Start();
  ChooseGroup("Allatok");
  L().bsSELogInName->setText(QStringLiteral("Anna"));
  kst::test::RunEventsFor(50);
  const QImage login = L().grab().toImage();
  L().bsSkinButton1->click();
  platform::SetRandSeed(2024);
  L().bsSkinButton2->click();
  kst::test::RunEventsFor(50);
  const QImage board = frmGame->grab().toImage();
  qApp->setStyleSheet(QString());
  ASSERT_TRUE(login.save(QDir(QString::fromUtf8(dir)).filePath(QStringLiteral("login.png"))));
  ASSERT_TRUE(board.save(QDir(QString::fromUtf8(dir)).filePath(QStringLiteral("board.png"))));
}

}  // namespace
}  // namespace game
