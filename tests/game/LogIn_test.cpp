/*
 * Drives the login window through TGameWindows on an in-memory database holding one score table
 * and several picture groups, while recording message boxes and exception displays. The tests
 * cover which groups are offered and refused, and named, guest and service logins. They also cover
 * the settings that give the service name, code and database password, and the draw of a round's
 * sixteen pictures. Each record's JPEG carries a flat colour, which RecordOf maps back to a record
 * number to check what each view shows.
 */
#include "game/LogIn.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <set>

#include "game/Brumvest.h"
#include "game/GameWindows.h"
#include "game/Service.h"
#include "game/Top10.h"
#include "platform/rtl/Random.h"
#include "platform/ui/JpegImage.h"
#include "tests/game/MemGameDatabase.h"
#include "tests/game/MessageContrast.h"
#include "tests/game/Watchdog.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/ScriptedWindows.h"

namespace game {
namespace {

using kst::test::MemDataSet;
using test::MemGameDatabase;
using platform::ftBlob;
using platform::ftInteger;
using platform::ftString;

// The colour of picture `i` of a group: hues far enough apart to tell 40
// pictures apart after JPEG compression.
QColor PictureColour(int i) { return QColor::fromHsv((i * 9) % 360, 255, 120 + (i % 2) * 120); }

// Encodes a flat picture of the game's picture size at quality 90, stored as a blob cell.
MemDataSet::Value Jpeg(QColor colour) {
  QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB888);
  image.fill(colour);
  return platform::EncodeJpeg(image, 90);
}

using test::Int;
using test::Text;

// Builds a group of count rows with IDs 1..count and names kep1 onward; row i carries
// PictureColour(i), so record n shows colour n-1.
MemGameDatabase::Table Group(int count) {
  MemGameDatabase::Table t;
  t.columns = {{"ID", ftInteger}, {"Name", ftString}, {"Picture", ftBlob}};
  for (int i = 0; i < count; ++i) t.rows.push_back({Int(i + 1), Text("kep" + std::to_string(i + 1)), Jpeg(PictureColour(i))});
  return t;
}

// The record (1-based) whose colour `image` shows, or 0.
int RecordOf(const QImage& image, int count) {
  if (image.isNull()) return 0;
  const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
  // The nearest colour by summed RGB differences wins; on a tie the lower record is kept.
  int best = 0, best_distance = 1 << 30;
  for (int i = 0; i < count; ++i) {
    const QColor e = PictureColour(i);
    const int d = std::abs(c.red() - e.red()) + std::abs(c.green() - e.green()) + std::abs(c.blue() - e.blue());
    if (d < best_distance) best = i + 1, best_distance = d;
  }
  // A distance of 40 or more matches no group colour, so the result is 0, as for a null image.
  return best_distance < 40 ? best : 0;
}

class LogInWindow : public ::testing::Test {
 protected:
  // Two score rows and four groups: 20, 16 and 40 pictures are playable, but Kicsi's 10 is below
  // the 16 a round needs.
  void SetUp() override {
    kst::test::TestApp();
    MemGameDatabase::Table scores;
    scores.columns = {{"ID", ftInteger}, {"LogInName", ftString}, {"Pont", ftInteger}, {"Time", ftString}};
    scores.rows.push_back({Int(1), Text("Anna"), Int(3000), Text("00:01:10")});
    scores.rows.push_back({Int(2), Text("Bence"), Int(14000), Text("00:04:02")});
    db_.Tables["LogInNames"] = scores;
    db_.Tables["Allatok"] = Group(20);
    db_.Tables["Gyumolcs"] = Group(16);
    db_.Tables["Kicsi"] = Group(10);
    db_.Tables["Sok"] = Group(40);
  }
  void TearDown() override { windows_.reset(); }

  // Windows are built per test so each test can pass its own settings; they open the database
  // under the given program directory.
  void Start(const TGameSettings& settings = TGameSettings::Defaults()) {
    windows_ = std::make_unique<TGameWindows>(db_, settings, "/opt/brumvest");
    frmLogIn->show();
  }
  TfrmLogIn& L() { return *frmLogIn; }
  // Selects the named group and runs the change handler, which opens or refuses it.
  void ChooseGroup(const char* name) {
    const int index = L().bsscbJatek->findText(QString::fromUtf8(name));
    ASSERT_GE(index, 0) << name;
    L().bsscbJatek->setCurrentIndex(index);
    L().bsscbJatekChange();
  }
  std::vector<std::string> GroupList() {
    std::vector<std::string> items;
    for (int i = 0; i < L().bsscbJatek->count(); ++i) items.push_back(L().bsscbJatek->itemText(i).toStdString());
    return items;
  }

  MemGameDatabase db_;
  kst::test::ScriptedWindows scripted_;
  kst::test::ScopedWindows scoped_{scripted_};
  kst::test::MessageRecorder messages_;
  std::unique_ptr<TGameWindows> windows_;
};

TEST_F(LogInWindow, TheFiveWindowsExistAndTheLoginWindowShowsWithTheGroups) {
  Start();
  ASSERT_NE(frmLogIn, nullptr);
  ASSERT_NE(frmGame, nullptr);
  ASSERT_NE(frmService, nullptr);
  ASSERT_NE(frmTop10, nullptr);
  ASSERT_NE(FAboutUs, nullptr);
  EXPECT_TRUE(L().isVisible());
  EXPECT_EQ(L().windowTitle(), QString::fromUtf8("Bejelentkezés"));
  EXPECT_FALSE(frmGame->isVisible());
  EXPECT_EQ(frmGame->size(), QSize(986, 663));
  EXPECT_EQ(L().bsSNLogIn->currentIndex(), 0);
  // The database path is the program directory followed by Data/BrumvestData.kst.
  EXPECT_EQ(db_.Opens, std::vector<std::string>{"/opt/brumvest/Data/BrumvestData.kst"});
  EXPECT_EQ(GroupList(), (std::vector<std::string>{"Allatok", "Gyumolcs", "Kicsi", "Sok"})) << "no score table";
  // No group is chosen until the player picks one.
  EXPECT_EQ(L().bsscbJatek->currentIndex(), -1);
  EXPECT_TRUE(scripted_.Exceptions.empty());
  EXPECT_EQ(L().bsSELogInName->maxLength(), 13);
}

TEST_F(LogInWindow, AMissingDatabaseIsShownAndTheProgramStartsWithNoGroups) {
  // The database file is reported missing: one exception is shown and the program still starts.
  db_.FileExists = false;
  Start();
  ASSERT_EQ(scripted_.Exceptions.size(), 1u);
  EXPECT_NE(scripted_.Exceptions[0].find("does not exist"), std::string::npos);
  EXPECT_TRUE(L().isVisible());
  EXPECT_NE(FAboutUs, nullptr);
  EXPECT_TRUE(GroupList().empty());
}

TEST_F(LogInWindow, ANamedPlayerAndAGuestLogIn) {
  Start();
  ChooseGroup("Allatok");
  EXPECT_EQ(L().FRecordCount, 20);
  L().bsSELogInName->setText(QStringLiteral("Anna"));
  // With a group chosen, bsSkinButton1 moves bsSNLogIn to page 1 and enables bsSkinButton2.
  L().bsSkinButton1->click();
  EXPECT_EQ(frmGame->windowTitle(), QStringLiteral("Brumvest - Anna"));
  EXPECT_EQ(L().FPlayerName, "Anna");
  EXPECT_EQ(L().bsSNLogIn->currentIndex(), 1);
  EXPECT_TRUE(L().bsSkinButton2->isEnabled());
  EXPECT_TRUE(messages_.shown.empty());

  L().bsSkinButton4->click();  // new login
  EXPECT_EQ(L().bsSNLogIn->currentIndex(), 0);
  EXPECT_TRUE(L().bsSELogInName->text().isEmpty());
  EXPECT_FALSE(L().tBrumvest->DataSet().Active());

  ChooseGroup("Gyumolcs");
  L().bsSkinButton1->click();  // no name: a guest
  EXPECT_EQ(frmGame->windowTitle(), QString::fromUtf8("Brumvest - Név nélküli \"Vendég\" játék"));
  EXPECT_TRUE(L().FPlayerName.empty());
  EXPECT_EQ(L().bsSNLogIn->currentIndex(), 1);
  EXPECT_EQ(L().tBrumvest->TableName(), "Gyumolcs");
}

TEST_F(LogInWindow, WithoutAGroupTheLoginAsksForOne) {
  Start();
  L().bsSELogInName->setText(QStringLiteral("Anna"));
  // No group is chosen, so only the message appears and the page stays 0.
  L().bsSkinButton1->click();
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0].caption, "Brumvest");
  EXPECT_EQ(messages_.shown[0].text, "Brumvest üzenet:\nVálassz játékot!");
  EXPECT_EQ(messages_.shown[0].buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(L().bsSNLogIn->currentIndex(), 0);
}

TEST_F(LogInWindow, TheServiceNameSwapsTheGroupBoxForTheCodeField) {
  Start();
  const struct {
    const char* typed;
    bool service;
  } cases[] = {{"kobalt", false}, {"kobalto", true}, {"Kobalto", false}, {"kobalto ", false}, {"kobalto", true}, {"", false}};
  for (const auto& c : cases) {
    L().bsSELogInName->setText(QString::fromUtf8(c.typed));
    EXPECT_EQ(L().bsSPELogIn->isVisible(), c.service) << c.typed;
    EXPECT_EQ(L().bsscbJatek->isVisible(), !c.service) << c.typed;
  }
  EXPECT_EQ(L().bsSPELogIn->echoMode(), QLineEdit::Password);
}

TEST_F(LogInWindow, AWrongCodeIsRefusedAndTheRightOneOpensTheServicePanel) {
  Start();
  L().bsSELogInName->setText(QStringLiteral("kobalto"));
  // Each of the four wrong codes, the empty one included, gives its own message and stays on page
  // 0.
  for (const char* wrong : {"", "Kobalto", "kobalto1", "x"}) {
    L().bsSPELogIn->setText(QString::fromUtf8(wrong));
    L().bsSkinButton1->click();
  }
  ASSERT_EQ(messages_.shown.size(), 4u);
  for (const auto& m : messages_.shown) EXPECT_EQ(m.text, "Brumvest üzenet:\nRossz jelszó!");
  EXPECT_TRUE(L().isVisible());
  EXPECT_FALSE(frmService->isVisible());
  EXPECT_EQ(L().bsSNLogIn->currentIndex(), 0);

  L().bsSPELogIn->setText(QStringLiteral("kobalto"));
  L().bsSkinButton1->click();
  EXPECT_FALSE(L().isVisible());
  EXPECT_TRUE(frmService->isVisible());
  // Closing the panel brings the login window back with the name emptied.
  frmService->close();
  EXPECT_TRUE(L().isVisible());
  EXPECT_TRUE(L().bsSELogInName->text().isEmpty()) << "the panel's close clears the login";
}

TEST_F(LogInWindow, TheServiceNameAndCodeComeFromTheSettings) {
  TGameSettings settings = TGameSettings::Defaults();
  settings.ServiceName = "szerviz";
  settings.ServiceCode = "titok";
  Start(settings);
  L().bsSELogInName->setText(QStringLiteral("kobalto"));
  EXPECT_FALSE(L().bsSPELogIn->isVisible()) << "the built-in name no longer opens anything";
  L().bsSELogInName->setText(QStringLiteral("szerviz"));
  EXPECT_TRUE(L().bsSPELogIn->isVisible());
  // Only the configured name and code open the panel; the default code is refused.
  L().bsSPELogIn->setText(QStringLiteral("kobalto"));
  L().bsSkinButton1->click();
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"Brumvest üzenet:\nRossz jelszó!"});
  L().bsSPELogIn->setText(QStringLiteral("titok"));
  L().bsSkinButton1->click();
  EXPECT_TRUE(frmService->isVisible());
}

TEST_F(LogInWindow, AnEmptyServiceNameSettingOpensNothingAndAnEmptyNameStaysAGuest) {
  TGameSettings settings = TGameSettings::Defaults();
  settings.ServiceName.clear();
  settings.ServiceCode.clear();
  Start(settings);
  ChooseGroup("Allatok");
  // Typing and then clearing changes the field to empty, which must not match the empty service
  // name.
  L().bsSELogInName->setText(QStringLiteral("x"));
  L().bsSELogInName->clear();
  EXPECT_TRUE(L().bsscbJatek->isVisible());
  L().bsSkinButton1->click();
  EXPECT_FALSE(frmService->isVisible());
  EXPECT_EQ(L().bsSNLogIn->currentIndex(), 1) << "logged in as a guest";
}

TEST_F(LogInWindow, TheDatabasePasswordComesFromTheSettings) {
  // The database now needs a password other than the default, so opening with default settings
  // fails once and lists no groups.
  db_.Password = "masik";
  Start();
  ASSERT_EQ(scripted_.Exceptions.size(), 1u) << "the default password is refused";
  EXPECT_TRUE(GroupList().empty());
  // The windows are torn down and the exceptions cleared before the second Start, so only the new
  // windows' exceptions are counted.
  windows_.reset();
  scripted_.Exceptions.clear();
  TGameSettings settings = TGameSettings::Defaults();
  settings.DatabasePassword = "masik";
  Start(settings);
  EXPECT_TRUE(scripted_.Exceptions.empty());
  EXPECT_EQ(GroupList().size(), 4u);
}

// The window's cream label colour must not reach the boxes it shows: each
// of its messages is drawn readable on the box's own background.
TEST_F(LogInWindow, ItsMessagesAreReadable) {
  Start();
  test::MessageContrast boxes;
  ChooseGroup("Kicsi");  // too small for a round
  L().bsSELogInName->setText(QStringLiteral("Anna"));
  L().bsSkinButton1->click();  // no group chosen
  L().bsSELogInName->setText(QStringLiteral("kobalto"));
  L().bsSPELogIn->setText(QStringLiteral("rossz"));
  L().bsSkinButton1->click();  // a wrong service code
  // Three boxes: the small group, the missing group (Kicsi was refused, so none is chosen) and the
  // wrong code.
  ASSERT_EQ(boxes.shown.size(), 3u);
  EXPECT_EQ(boxes.shown[2].text, "Brumvest üzenet:\nRossz jelszó!");
  for (const auto& box : boxes.shown) EXPECT_GE(box.contrast, 4.5) << box.text;
}

TEST_F(LogInWindow, AGroupTooSmallForARoundIsRefusedWhenChosenAndAtStart) {
  // Fails the test after 20 seconds if a refusal loops instead of returning.
  test::Watchdog limit(std::chrono::seconds(20), "refusing a small group");
  Start();
  ChooseGroup("Kicsi");
  // Refused when chosen: the selection goes back to -1 and the table stays closed.
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"Brumvest üzenet:\nEbben a játékban kevés a kép: legalább 16 kell!"});
  EXPECT_EQ(L().bsscbJatek->currentIndex(), -1);
  EXPECT_FALSE(L().tBrumvest->DataSet().Active());

  // Shrunk after it was chosen: Start refuses it and the login window stays.
  ChooseGroup("Gyumolcs");
  L().bsSkinButton1->click();
  // FRecordCount is lowered below 16 after login, so Start must refuse again: a second message and
  // no game window.
  L().FRecordCount = 15;
  L().bsSkinButton2->click();
  EXPECT_EQ(messages_.shown.size(), 2u);
  EXPECT_TRUE(L().isVisible());
  EXPECT_FALSE(frmGame->isVisible());

  // The draw itself refuses rather than drawing for ever, also when the
  // record count it was given is larger than what the table still holds.
  L().tBrumvest->DataSet().Close();
  L().tBrumvest->SetTableName("Kicsi");
  L().tBrumvest->DataSet().Open();
  // 10 is the true size and is below 16, while 16 overstates the 10 rows the table holds; both
  // draws must throw.
  L().FRecordCount = 10;
  EXPECT_THROW(L().DrawRoundPictures(), platform::Exception);
  L().FRecordCount = 16;
  EXPECT_THROW(L().DrawRoundPictures(), platform::Exception);
}

TEST_F(LogInWindow, StartDrawsTheRoundAndShowsTheGameWindow) {
  Start();
  ChooseGroup("Allatok");
  L().bsSELogInName->setText(QStringLiteral("Anna"));
  L().bsSkinButton1->click();
  L().bsSkinButton2->click();
  // Start hides the login window and shows the game, with the target picture matching FTargetRec.
  EXPECT_FALSE(L().isVisible());
  EXPECT_TRUE(frmGame->isVisible());
  EXPECT_TRUE(frmGame->seImWin->isVisibleTo(frmGame));
  EXPECT_EQ(RecordOf(frmGame->seImWin->Picture(), 20), L().FTargetRec);

  // Closing the game returns to login with bsSkinButton2 disabled and the group's table opened
  // again.
  frmGame->close();
  EXPECT_FALSE(frmGame->isVisible());
  EXPECT_TRUE(L().isVisible());
  EXPECT_FALSE(L().bsSkinButton2->isEnabled());
  EXPECT_TRUE(L().tBrumvest->DataSet().Active()) << "the group is opened again";
}

// Over many seeds: the target and the three candidates are distinct records
// of the group, the target is one of the candidates, and each control shows
// the picture of the record drawn for it; the sixteen records are distinct.
TEST_F(LogInWindow, TheDrawTakesSixteenDistinctRecordsOverManySeeds) {
  Start();
  // The three playable groups: 20, exactly 16, and 40 pictures.
  for (const auto& [group, count] : {std::pair{"Allatok", 20}, std::pair{"Gyumolcs", 16}, std::pair{"Sok", 40}}) {
    ChooseGroup(group);
    std::array<int, 3> target_seen{};
    for (uint32_t seed = 1; seed <= 120; ++seed) {
      platform::SetRandSeed(seed * 2654435761u);
      L().DrawRoundPictures();
      const auto& c = L().FCandidateRec;
      std::set<int> candidates(c.begin(), c.end());
      ASSERT_EQ(candidates.size(), 3u) << group << " seed " << seed;
      // Records are 1-based IDs within the group.
      for (int32_t r : c) {
        ASSERT_GE(r, 1);
        ASSERT_LE(r, count);
      }
      const auto at = std::find(c.begin(), c.end(), L().FTargetRec);
      ASSERT_NE(at, c.end());
      // Counts how often each candidate position holds the target; over 120 seeds each should
      // exceed 20.
      ++target_seen[static_cast<size_t>(at - c.begin())];

      EXPECT_EQ(RecordOf(frmGame->seImWin->Picture(), count), L().FTargetRec);
      EXPECT_EQ(RecordOf(frmGame->seImAlso1->Picture(), count), c[0]);
      EXPECT_EQ(RecordOf(frmGame->seImAlso2->Picture(), count), c[1]);
      EXPECT_EQ(RecordOf(frmGame->seImAlso3->Picture(), count), c[2]);
      std::set<int> all(candidates);
      // The three candidates and the 13 seImFelso views make the 16, with the target among the
      // candidates. A view that matches no colour adds 0, which is erased below.
      for (platform::TPictureView* view : frmGame->seImFelso) {
        all.insert(RecordOf(view->Picture(), count));
        EXPECT_FALSE(view->isVisibleTo(frmGame));
      }
      all.erase(0);
      EXPECT_EQ(all.size(), 16u) << group << " seed " << seed;
      EXPECT_FALSE(frmGame->seImAlso1->isVisibleTo(frmGame));
      EXPECT_TRUE(frmGame->seImWin->isVisibleTo(frmGame));
    }
    for (int n : target_seen) EXPECT_GT(n, 20) << group << ": every candidate is sometimes the target";
  }
}

// A picture that is not a JPEG ends the draw with an error; the board and
// the window's records stay as the last good draw left them. A record
// whose picture is null is no picture: it is never drawn, so it ends no
// draw.
TEST_F(LogInWindow, ADrawThatMeetsABadPictureLeavesTheFormerRoundWhole) {
  MemGameDatabase::Table group = Group(40);
  // Record 5 has no picture, and record 9 holds 300 bytes that are not a JPEG.
  group.rows[4][2] = std::nullopt;
  group.rows[8][2] = std::vector<uint8_t>(300, 0x5A);
  db_.Tables["Hibas"] = group;
  Start();
  ChooseGroup("Hibas");
  int failures = 0, successes = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    platform::SetRandSeed(seed * 40503u);
    const auto candidates = L().FCandidateRec;
    const int32_t target = L().FTargetRec;
    // QImage's cacheKey identifies the picture each view holds, so an unchanged key means the view
    // kept its former picture.
    const qint64 win = frmGame->seImWin->Picture().cacheKey();
    const qint64 first = frmGame->seImFelso[0]->Picture().cacheKey();
    try {
      L().DrawRoundPictures();
      ++successes;
      // A successful draw never picks record 5.
      EXPECT_EQ(std::count(L().FCandidateRec.begin(), L().FCandidateRec.end(), 5), 0) << "seed " << seed;
    } catch (const platform::Exception& error) {
      ++failures;
      EXPECT_NE(std::string(error.what()).find("JPEG"), std::string::npos) << error.what();
      EXPECT_EQ(L().FCandidateRec, candidates);
      EXPECT_EQ(L().FTargetRec, target);
      EXPECT_EQ(frmGame->seImWin->Picture().cacheKey(), win);
      EXPECT_EQ(frmGame->seImFelso[0]->Picture().cacheKey(), first);
    }
  }
  // Over 60 seeds some draws reach record 9 and some avoid it.
  EXPECT_GT(failures, 0);
  EXPECT_GT(successes, 0);
}

// Records whose picture is null do not count toward the sixteen a round
// takes and are never drawn, whatever the seed; too few pictures left is
// refused as a small group is.
TEST_F(LogInWindow, RecordsWithoutAPictureAreNeverDrawnAndDoNotCount) {
  // Playability counts pictures, not rows: Tizenhet (17-1 = 16) and Lyukas (24-3 = 21) are
  // playable, while Tizenhat (16-1 = 15) and Ures (20-5 = 15) are refused.
  const struct Case {
    const char* group;
    int records;
    std::vector<size_t> holes;  // rows (from 0) without a picture
    bool playable;
  } cases[] = {
      {"Tizenhet", 17, {6}, true},
      {"Lyukas", 24, {0, 14, 23}, true},
      {"Tizenhat", 16, {3}, false},
      {"Ures", 20, {0, 1, 2, 3, 4}, false},
  };
  for (const Case& c : cases) {
    MemGameDatabase::Table group = Group(c.records);
    for (size_t hole : c.holes) group.rows[hole][2] = std::nullopt;
    db_.Tables[c.group] = group;
  }
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    messages_.shown.clear();
    ChooseGroup(c.group);
    if (!c.playable) {
      EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"Brumvest üzenet:\nEbben a játékban kevés a kép: legalább 16 kell!"});
      EXPECT_EQ(L().bsscbJatek->currentIndex(), -1);
      continue;
    }
    EXPECT_TRUE(messages_.Texts().empty());
    std::set<int> holes;
    // Holes are row indices from 0, but record IDs start at 1.
    for (size_t hole : c.holes) holes.insert(static_cast<int>(hole) + 1);
    for (uint32_t seed = 1; seed <= 100; ++seed) {
      platform::SetRandSeed(seed * 2246822519u);
      ASSERT_NO_THROW(L().DrawRoundPictures()) << "seed " << seed;
      std::set<int> drawn(L().FCandidateRec.begin(), L().FCandidateRec.end());
      // The candidates and the 13 views must give 16 distinct records, none of them a hole.
      for (platform::TPictureView* view : frmGame->seImFelso) drawn.insert(RecordOf(view->Picture(), c.records));
      EXPECT_EQ(drawn.size(), 16u) << "seed " << seed;
      for (int hole : holes) EXPECT_EQ(drawn.count(hole), 0u) << "seed " << seed;
    }
  }
}

TEST_F(LogInWindow, Top10OpensTheScoreTableInPointsOrder) {
  Start();
  // A different index is set first, to show that opening Top10 switches it to ByPont.
  frmTop10->tTop10->SetIndexName("ByName");
  L().bsSkinButton3->click();
  EXPECT_FALSE(L().isVisible());
  EXPECT_TRUE(frmTop10->isVisible());
  EXPECT_EQ(frmTop10->FIndexName, "ByPont");
  EXPECT_EQ(static_cast<MemGameDatabase::MemTable&>(*frmTop10->tTop10).IndexName(), "ByPont");
  EXPECT_TRUE(frmTop10->tTop10->DataSet().Active());
  // Both seeded score rows are listed.
  EXPECT_EQ(frmTop10->model->rowCount(), 2);
  EXPECT_EQ(frmTop10->model->headerData(1, Qt::Horizontal).toString(), QString::fromUtf8("Játékos Neve:"));
  // Closing Top10 returns to the login window.
  frmTop10->close();
  EXPECT_TRUE(L().isVisible());
}

}  // namespace
}  // namespace game
