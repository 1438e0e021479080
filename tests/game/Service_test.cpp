// The service panel and the score list on a copy of the demo database:
// player rows, pictures loaded and saved through the file dialogs' test
// hook, group copy, rename, delete and repair reflected in the login
// window's group list, and the score list's three orders.
#include "game/Service.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/access/Database.h"
#include "engine/access/Engine.h"
#include "game/Brumvest.h"
#include "game/EngineGameDatabase.h"
#include "game/GameApplication.h"
#include "game/GameWindows.h"
#include "game/LogIn.h"
#include "game/Top10.h"
#include "platform/rtl/Random.h"
#include "platform/ui/JpegImage.h"
#include "platform/ui/QtText.h"
#include "tests/game/DemoGameFixture.h"
#include "tests/game/MessageContrast.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/OperatorInput.h"
#include "tests/support/QtMessageLog.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/ScriptedWindows.h"

namespace game {
namespace {

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// A click of the left mouse button on `row` of `grid`, as the operator makes it.
void ClickRow(QTableView& grid, int row) {
  const QPoint at = grid.visualRect(grid.model()->index(row, 1)).center();
  ASSERT_TRUE(grid.viewport()->rect().contains(at)) << "row " << row << " is in view";
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, QPointF(at), grid.viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid.viewport(), &event);
  }
}

// The row the grid shows as current and selected (-1 for none).
int ShownRow(const QTableView& grid) {
  const QModelIndexList rows = grid.selectionModel()->selectedRows();
  if (rows.size() != 1 || rows.front().row() != grid.currentIndex().row()) return -1;
  return rows.front().row();
}

class ServicePanel : public test::DemoGameTest {
 protected:
  void TearDown() override {
    SetFileDialogHook(nullptr);
    DemoGameTest::TearDown();
  }
  // Opens the game (the first time) and the panel, through the login window.
  void Start(TGameSettings settings = TGameSettings::Defaults()) {
    if (!windows_) StartGame(settings);
    L().bsSELogInName->setText(QStringLiteral("kobalto"));
    L().bsSPELogIn->setText(QStringLiteral("kobalto"));
    L().bsSkinButton1->click();
    ASSERT_TRUE(S().isVisible());
  }
  TfrmService& S() { return *frmService; }
  void SelectInList(const char* group) {
    const auto found = S().slvTables->findItems(QString::fromUtf8(group), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << group;
    S().slvTables->setCurrentItem(found.front());
  }
  void ChooseTable(const char* group) {
    S().bsSkinPageControl1->setCurrentIndex(1);
    S().scbTable->setCurrentIndex(S().scbTable->findText(QString::fromUtf8(group)));
    S().scbTableChange();
  }
  // The stored bytes of the current picture record.
  std::vector<uint8_t> CurrentPicture() {
    platform::TDataSet& ds = S().tTableItems->DataSet();
    auto blob = ds.CreateBlobStream(ds.FieldByName("Picture"), platform::bmRead);
    std::vector<uint8_t> bytes(static_cast<size_t>(blob->GetSize()));
    if (!bytes.empty()) blob->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
  }
  std::vector<std::string> ScoreNames() {
    std::vector<std::string> names;
    platform::TDataSet& ds = S().tLogIn->DataSet();
    for (ds.First(); !ds.Eof(); ds.Next()) names.push_back(ds.FieldByName("LogInName").AsString());
    return names;
  }
};

TEST_F(ServicePanel, ThePlayersTabDeletesAScoreRowThroughItsNavigator) {
  Start();
  S().bsSkinPageControl1->setCurrentIndex(0);
  ASSERT_TRUE(S().tLogIn->DataSet().Active());
  const std::vector<std::string> before = ScoreNames();
  ASSERT_EQ(before.size(), 4u);
  platform::TDataSet& ds = S().tLogIn->DataSet();
  ds.First();
  ds.Next();
  const std::string doomed = ds.FieldByName("LogInName").AsString();
  messages_.Answers = {"Mégse", "OK"};
  auto* remove = S().bsSkinDBNavigator1->findChild<QPushButton*>(QStringLiteral("Delete"));
  ASSERT_NE(remove, nullptr);
  remove->click();
  EXPECT_EQ(ScoreNames(), before) << "cancelled";
  ds.First();
  ds.Next();
  remove->click();
  std::vector<std::string> expected = before;
  expected.erase(std::find(expected.begin(), expected.end(), doomed));
  EXPECT_EQ(ScoreNames(), expected);
  // The question speaks the game's language, as do the navigator's hints.
  ASSERT_EQ(messages_.shown.size(), 2u);
  for (const auto& question : messages_.shown) {
    EXPECT_EQ(question.caption, "Brumvest");
    EXPECT_EQ(question.text, "Brumvest üzenet:\nTörlöd a kijelölt sort?");
    EXPECT_EQ(question.buttons, (std::vector<std::string>{"OK", "Mégse"}));
    EXPECT_TRUE(question.has_image);
  }
  std::vector<std::string> hints;
  for (QPushButton* button : S().bsSkinDBNavigator1->findChildren<QPushButton*>())
    hints.push_back(button->toolTip().toStdString());
  EXPECT_EQ(hints, (std::vector<std::string>{"Első sor", "Előző sor", "Következő sor", "Utolsó sor", "Sor törlése",
                                             "Módosítás mentése", "Módosítás elvetése", "Adatok frissítése"}));
  EXPECT_TRUE(scripted_.Messages.empty()) << "nothing asked in English";
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
}

// The grids and their tables have one current row: a clicked row is the
// record every action takes, and the navigator moves the row shown.
TEST_F(ServicePanel, ADeleteRemovesTheClickedRowAndTheNavigatorMovesTheRowShown) {
  Start();
  S().bsSkinPageControl1->setCurrentIndex(0);
  kst::test::RunEventsFor(20);
  QTableView& grid = *S().bsSkinDBGrid1;
  const std::vector<std::string> before = ScoreNames();
  ASSERT_EQ(before.size(), 4u);
  platform::TDataSet& ds = S().tLogIn->DataSet();
  ds.First();
  EXPECT_EQ(ShownRow(grid), 0);
  auto* next = S().bsSkinDBNavigator1->findChild<QPushButton*>(QStringLiteral("Next"));
  auto* last = S().bsSkinDBNavigator1->findChild<QPushButton*>(QStringLiteral("Last"));
  next->click();
  EXPECT_EQ(ShownRow(grid), 1);
  last->click();
  EXPECT_EQ(ShownRow(grid), 3);
  S().bsSkinDBNavigator1->findChild<QPushButton*>(QStringLiteral("First"))->click();
  EXPECT_EQ(ShownRow(grid), 0);

  ClickRow(grid, 3);
  EXPECT_EQ(ShownRow(grid), 3);
  const std::string doomed = platform::FromQString(grid.model()->index(3, 1).data().toString());
  EXPECT_EQ(ds.FieldByName("LogInName").AsString(), doomed);
  messages_.Answers = {"OK"};
  S().bsSkinDBNavigator1->findChild<QPushButton*>(QStringLiteral("Delete"))->click();
  std::vector<std::string> expected = before;
  expected.erase(std::find(expected.begin(), expected.end(), doomed));
  EXPECT_EQ(ScoreNames(), expected) << "the clicked row went, no other";
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
}

TEST_F(ServicePanel, ThePlayersTabShowsARowWrittenWhileThePanelWasClosed) {
  Start();
  S().bsSkinPageControl1->setCurrentIndex(0);
  ASSERT_EQ(S().model1->rowCount(), 4);
  S().close();
  // A game ends while the panel is closed: its score row is written.
  auto query = database_->NewQuery();
  query->SetSQL({"INSERT INTO LogInNames (LogInName, Pont, Time)", "VALUES (:LogInName, :Pont, :Time)"});
  query->ParamByName("LogInName").SetAsString("Zoli");
  query->ParamByName("Pont").SetAsInteger(2000);
  query->ParamByName("Time").SetAsString("00:00:42");
  query->ExecSQL();
  Start();
  ASSERT_EQ(S().bsSkinPageControl1->currentIndex(), 0) << "the panel opens on the tab it was closed on";
  ASSERT_EQ(S().model1->rowCount(), 5);
  EXPECT_EQ(S().model1->data(S().model1->index(4, 1)).toString(), QStringLiteral("Zoli"));
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
}

TEST_F(ServicePanel, ItsMessagesAndQuestionsAreReadable) {
  Start();
  test::MessageContrast boxes;
  S().bsSkinPageControl1->setCurrentIndex(2);
  S().bsSkinButton2->click();  // no group chosen
  S().bsSkinPageControl1->setCurrentIndex(0);
  S().bsSkinDBNavigator1->findChild<QPushButton*>(QStringLiteral("Delete"))->click();
  ASSERT_EQ(boxes.shown.size(), 2u);
  for (const auto& box : boxes.shown) EXPECT_GE(box.contrast, 4.5) << box.text;
  EXPECT_EQ(ScoreNames().size(), 4u) << "Esc keeps the row";
}

TEST_F(ServicePanel, PreviewSaveAndLoadTakeTheClickedRow) {
  Start();
  ChooseTable("Szamok");
  kst::test::RunEventsFor(20);
  QTableView& grid = *S().sdbgTable;
  platform::TDataSet& ds = S().tTableItems->DataSet();
  auto picture_of = [&](int rec_no) {
    ds.SetRecNo(rec_no);
    return CurrentPicture();
  };
  const std::vector<uint8_t> first = picture_of(1), second = picture_of(2);
  ds.First();
  const QImage first_preview = S().iPicture->Picture();

  ClickRow(grid, 1);
  EXPECT_EQ(ShownRow(grid), 1);
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_FALSE(S().iPicture->Picture() == first_preview) << "the preview shows the clicked picture";

  const std::string dir = copy_.Folder();
  QString answer = QString::fromStdString(dir + "/second.jpg");
  SetFileDialogHook([&](bool) { return answer; });
  S().sbPicSave->click();
  EXPECT_EQ(ReadBytes(dir + "/second.jpg"), second);

  QImage blue(130, 195, QImage::Format_RGB888);
  blue.fill(Qt::blue);
  const std::vector<uint8_t> jpeg = platform::EncodeJpeg(blue, 90);
  WriteBytes(dir + "/blue.jpg", jpeg);
  ClickRow(grid, 2);
  ClickRow(grid, 1);
  answer = QString::fromStdString(dir + "/blue.jpg");
  S().sbPicLoad->click();
  EXPECT_EQ(ShownRow(grid), 1);
  EXPECT_EQ(picture_of(2), jpeg) << "the clicked record took the file";
  EXPECT_EQ(picture_of(1), first) << "the first record kept its picture";
  EXPECT_TRUE(messages_.Texts().empty());
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
}

TEST_F(ServicePanel, LoadStoresOnlyJpegPicturesAndSaveAsksBeforeReplacing) {
  Start();
  ChooseTable("Szamok");
  EXPECT_TRUE(S().sbPicLoad->isEnabled());
  EXPECT_TRUE(S().sdbgTable->isColumnHidden(2));
  platform::TDataSet& ds = S().tTableItems->DataSet();
  ds.SetRecNo(3);
  EXPECT_TRUE(S().iPicture->isVisibleTo(&S()));
  const std::vector<uint8_t> original = CurrentPicture();
  const QImage original_image = S().iPicture->Picture();

  const std::string dir = copy_.Folder();
  WriteBytes(dir + "/notes.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'});
  QImage red(130, 195, QImage::Format_RGB888);
  red.fill(Qt::red);
  const std::vector<uint8_t> jpeg = platform::EncodeJpeg(red, 90);
  WriteBytes(dir + "/red.jpg", jpeg);

  QString answer;
  SetFileDialogHook([&](bool) { return answer; });
  answer = QString::fromStdString(dir + "/notes.jpg");
  S().sbPicLoad->click();
  ASSERT_EQ(messages_.Texts().size(), 1u);
  EXPECT_EQ(messages_.Texts()[0].rfind("Brumvest üzenet:\nA fájl nem JPEG kép: ", 0), 0u) << messages_.Texts()[0];
  EXPECT_EQ(ds.State(), platform::dsBrowse);
  EXPECT_EQ(CurrentPicture(), original) << "nothing stored";
  EXPECT_TRUE(S().iPicture->Picture() == original_image);

  answer = QString::fromStdString(dir + "/red.jpg");
  S().sbPicLoad->click();
  EXPECT_EQ(messages_.Texts().size(), 1u);
  EXPECT_EQ(CurrentPicture(), jpeg);
  EXPECT_EQ(S().iPicture->Picture().pixelColor(65, 97).red() > 200, true);
  ds.SetRecNo(1);
  ds.SetRecNo(3);
  EXPECT_EQ(CurrentPicture(), jpeg) << "posted";

  // Save: a new name is written; an existing file is replaced only on yes.
  ds.SetRecNo(1);
  const std::vector<uint8_t> first = CurrentPicture();
  answer = QString::fromStdString(dir + "/new.jpg");
  S().sbPicSave->click();
  EXPECT_EQ(ReadBytes(dir + "/new.jpg"), first);
  EXPECT_EQ(messages_.shown.size(), 1u) << "a new file asks nothing";
  answer = QString::fromStdString(dir + "/red.jpg");
  messages_.Answers = {"Nem"};
  S().sbPicSave->click();
  EXPECT_EQ(ReadBytes(dir + "/red.jpg"), jpeg);
  messages_.Answers = {"Igen"};
  S().sbPicSave->click();
  EXPECT_EQ(ReadBytes(dir + "/red.jpg"), first);
  ASSERT_EQ(messages_.shown.size(), 3u);
  EXPECT_EQ(messages_.shown[1].text, "Brumvest üzenet:\nA fájl már létezik. Felülírod?\n" + dir + "/red.jpg");
  EXPECT_EQ(messages_.shown[1].buttons, (std::vector<std::string>{"Igen", "Nem"}));
  answer.clear();
  S().sbPicSave->click();  // a cancelled dialog does nothing
  EXPECT_EQ(messages_.shown.size(), 3u);
  EXPECT_TRUE(scripted_.Messages.empty());
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
}

TEST_F(ServicePanel, CopyRenameDeleteAndRepairAreSeenInTheLoginWindowsGroupList) {
  Start();
  S().bsSkinPageControl1->setCurrentIndex(2);
  S().bsSkinButton1->click();
  EXPECT_EQ(messages_.Texts(),
            std::vector<std::string>{"Brumvest üzenet:\nVálaszd ki a listából, hogy melyik táblát akarod másolni!"});
  SelectInList("Szamok");
  EXPECT_EQ(S().seTableName->text(), QStringLiteral("Szamok_copy"));
  S().bsSkinButton1->click();
  EXPECT_EQ(LoginGroups(), (std::vector<std::string>{"Allatok", "Formak", "Kicsi", "Szamok", "Szamok_copy"}));

  SelectInList("Szamok_copy");
  S().seTableName->setText(QStringLiteral("Szamok2"));
  S().bsSkinButton3->click();
  EXPECT_EQ(LoginGroups(), (std::vector<std::string>{"Allatok", "Formak", "Kicsi", "Szamok", "Szamok2"}));

  SelectInList("Szamok2");
  S().bsSkinButton2->click();  // by default no question
  EXPECT_EQ(LoginGroups(), (std::vector<std::string>{"Allatok", "Formak", "Kicsi", "Szamok"}));
  EXPECT_TRUE(scripted_.Messages.empty());

  // A copy onto a taken name shows the engine's error; nothing changes.
  SelectInList("Kicsi");
  S().seTableName->setText(QStringLiteral("Szamok"));
  S().bsSkinButton1->click();
  ASSERT_EQ(scripted_.Exceptions.size(), 1u);
  EXPECT_NE(scripted_.Exceptions[0].find("already exists"), std::string::npos) << scripted_.Exceptions[0];
  EXPECT_EQ(LoginGroups().size(), 4u);

  S().bsSkinButton4->click();
  EXPECT_EQ(S().seTableName->text(), QString()) << "a clean repair logs nothing";
  EXPECT_TRUE(database_->Connected());
  EXPECT_EQ(LoginGroups(), (std::vector<std::string>{"Allatok", "Formak", "Kicsi", "Szamok"}));
  ChooseTable("Allatok");
  EXPECT_EQ(S().tTableItems->DataSet().RecordCount(), 40);
  EXPECT_EQ(scripted_.Exceptions.size(), 1u);
}

TEST_F(ServicePanel, DeletingAGroupAsksFirstWhenTheSettingSaysSo) {
  TGameSettings settings = TGameSettings::Defaults();
  settings.ConfirmGroupDelete = true;
  Start(settings);
  S().bsSkinPageControl1->setCurrentIndex(2);
  SelectInList("Formak");
  messages_.Answers = {"Nem", "Igen"};
  S().bsSkinButton2->click();
  EXPECT_EQ(LoginGroups(), (std::vector<std::string>{"Allatok", "Formak", "Kicsi", "Szamok"}));
  SelectInList("Formak");
  S().bsSkinButton2->click();
  EXPECT_EQ(LoginGroups(), (std::vector<std::string>{"Allatok", "Kicsi", "Szamok"}));
  ASSERT_EQ(messages_.shown.size(), 2u);
  EXPECT_EQ(messages_.shown[0].text, "Brumvest üzenet:\nTörlöd a csoportot? Formak");
  EXPECT_EQ(messages_.shown[0].buttons, (std::vector<std::string>{"Igen", "Nem"}));
}

// ---- driven as the operator drives the panel: clicks and key presses

using kst::test::ChooseWithKeys;
using kst::test::ClickAt;
using kst::test::ClickCell;
using kst::test::ClickTab;
using kst::test::EnabledButtons;
using kst::test::PressKey;
using kst::test::TypeText;

QPushButton& NavButton(QWidget& navigator, const char* name) {
  auto* button = navigator.findChild<QPushButton*>(QString::fromUtf8(name));
  if (button == nullptr) throw std::runtime_error(std::string("the navigator has no button ") + name);
  return *button;
}

// The line edit a grid opened on a cell (the one shown: a closed editor is
// hidden before it goes).
QLineEdit* OpenCellEditor(QTableView& grid) {
  for (QLineEdit* edit : grid.viewport()->findChildren<QLineEdit*>())
    if (edit->isVisible()) return edit;
  return nullptr;
}

void ClickListItem(QListWidget& list, const char* text) {
  const auto found = list.findItems(QString::fromUtf8(text), Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1) << text;
  ClickAt(*list.viewport(), list.visualItemRect(found.front()).center());
}

TEST_F(ServicePanel, AGroupTooSmallToPlayGrowsToAPlayableSizeFromThePanelAlone) {
  kst::test::QtMessageLog qt;
  Start();
  ClickTab(*S().bsSkinPageControl1, 1);
  ASSERT_TRUE(ChooseWithKeys(*S().scbTable, QStringLiteral("Kicsi")));
  platform::TDataSet& ds = S().tTableItems->DataSet();
  ASSERT_EQ(ds.RecordCount(), 10);
  kst::test::RunEventsFor(20);
  QTableView& grid = *S().sdbgTable;
  QPushButton& insert = NavButton(*S().bsSkinDBNavigator2, "Insert");
  const std::string dir = copy_.Folder();
  QString answer;
  SetFileDialogHook([&](bool) { return answer; });
  std::vector<std::vector<uint8_t>> added;
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    QImage picture(130, 195, QImage::Format_RGB888);
    picture.fill(QColor::fromHsv(k * 60, 200, 220));
    added.push_back(platform::EncodeJpeg(picture, 90));
    const std::string file = dir + "/new" + std::to_string(k) + ".jpg";
    WriteBytes(file, added.back());

    ClickAt(insert);
    ASSERT_EQ(ds.State(), platform::dsInsert);
    // The new row is named in the grid: its name cell, F2, the name, Enter.
    const int row = S().model2->CurrentRow();
    ClickCell(grid, row, 1);
    PressKey(grid, Qt::Key_F2);
    QLineEdit* editor = OpenCellEditor(grid);
    ASSERT_NE(editor, nullptr);
    TypeText(*editor, QStringLiteral("Kicsi uj %1").arg(k));
    PressKey(*editor, Qt::Key_Return);
    kst::test::RunEventsFor(10);  // the grid stores the cell from the event loop
    EXPECT_EQ(ds.State(), platform::dsBrowse) << "stored";
    EXPECT_EQ(ShownRow(grid), S().model2->CurrentRow()) << "the grid shows the stored row";
    EXPECT_FALSE(S().sbPicSave->isEnabled()) << "no picture to save yet";
    // Its picture comes through "Load".
    answer = QString::fromStdString(file);
    ClickAt(*S().sbPicLoad);
    EXPECT_EQ(ds.State(), platform::dsBrowse);
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "Kicsi uj " + std::to_string(k));
    EXPECT_EQ(CurrentPicture(), added.back());
    EXPECT_TRUE(S().iPicture->isVisibleTo(&S()));
  }
  EXPECT_EQ(ds.RecordCount(), 16);
  EXPECT_TRUE(messages_.Texts().empty()) << messages_.Texts()[0];
  ASSERT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
  // Switching tabs after the edits: Qt finds no editor left to complain of.
  for (int tab : {2, 0, 1}) ClickTab(*S().bsSkinPageControl1, tab);
  EXPECT_TRUE(qt.Containing("closeEditor").empty()) << qt.Containing("closeEditor")[0];

  // The login window now takes the group, and a round draws from it.
  S().close();
  ASSERT_TRUE(L().isVisible());
  TypeText(*L().bsSELogInName, QStringLiteral("Anna"));
  ASSERT_TRUE(ChooseWithKeys(*L().bsscbJatek, QStringLiteral("Kicsi")));
  EXPECT_TRUE(messages_.Texts().empty()) << "not refused: " << messages_.Texts()[0];
  ClickAt(*L().bsSkinButton1);
  ClickAt(*L().bsSkinButton2);
  EXPECT_TRUE(frmGame->isVisible());
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
  frmGame->close();
}

// The file dialog gives names as the file system holds them (UTF-8 on
// disk): a picture file and a folder whose names hold á, é, ő, ű are read by
// "Load" and written by "Save" under those very names, which the dialog then
// lists, and a file there already is asked about before it is replaced.
TEST_F(ServicePanel, LoadAndSaveTakeFilesWhoseNamesHoldHungarianLetters) {
  Start();
  ClickTab(*S().bsSkinPageControl1, 1);
  ASSERT_TRUE(ChooseWithKeys(*S().scbTable, QStringLiteral("Szamok")));
  kst::test::RunEventsFor(20);
  QTableView& grid = *S().sdbgTable;
  platform::TDataSet& ds = S().tTableItems->DataSet();
  const std::string folder = copy_.Folder() + "/Képek őű";
  std::filesystem::create_directories(folder);
  QImage green(130, 195, QImage::Format_RGB888);
  green.fill(Qt::green);
  const std::vector<uint8_t> jpeg = platform::EncodeJpeg(green, 90);
  WriteBytes(folder + "/árvíztűrő tükörfúrógép.jpg", jpeg);
  // What the old name's bytes would have reached instead.
  WriteBytes(copy_.Folder() + "/ujkep.jpg", {'n', 'o'});

  QString answer;
  SetFileDialogHook([&](bool) { return answer; });
  ClickRow(grid, 2);
  answer = QString::fromStdString(folder + "/árvíztűrő tükörfúrógép.jpg");
  ClickAt(*S().sbPicLoad);
  EXPECT_TRUE(messages_.Texts().empty()) << messages_.Texts()[0];
  EXPECT_EQ(ds.RecNo(), 3);
  EXPECT_EQ(CurrentPicture(), jpeg);
  EXPECT_TRUE(S().iPicture->isVisibleTo(&S()));

  ClickRow(grid, 0);
  const std::vector<uint8_t> first = CurrentPicture();
  answer = QString::fromStdString(folder + "/kép.jpg");
  ClickAt(*S().sbPicSave);
  EXPECT_TRUE(messages_.Texts().empty()) << messages_.Texts()[0];
  EXPECT_EQ(ReadBytes(folder + "/kép.jpg"), first);
  // The dialog lists the folder as Qt reads it: the new file is there, and
  // every name in the folder is the UTF-8 form of its letters.
  QStringList listed = QDir(QString::fromStdString(folder)).entryList(QDir::Files);
  listed.sort();
  EXPECT_EQ(listed, (QStringList{QString::fromUtf8("kép.jpg"), QString::fromUtf8("árvíztűrő tükörfúrógép.jpg")}));
  for (const auto& e : std::filesystem::directory_iterator(folder))
    EXPECT_TRUE(QString::fromUtf8(e.path().filename().string()).toUtf8().toStdString() ==
                e.path().filename().string())
        << "a name that is not UTF-8 on disk";

  // Saved again over the same name: the question comes, and "Igen" replaces it.
  ClickRow(grid, 2);
  messages_.Answers = {"Igen"};
  ClickAt(*S().sbPicSave);
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0].text, "Brumvest üzenet:\nA fájl már létezik. Felülírod?\n" + folder + "/kép.jpg");
  EXPECT_EQ(ReadBytes(folder + "/kép.jpg"), jpeg);
  EXPECT_EQ(ReadBytes(copy_.Folder() + "/ujkep.jpg"), (std::vector<uint8_t>{'n', 'o'}));
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
}

// A name the program's code page cannot hold (a letter of another script,
// or a name on disk that is not UTF-8, which the dialog shows with a
// replacement sign) is refused with the game's message; no file is read or
// written, neither that one nor one whose name the code page would make of
// it ("?" for each letter it lacks).
TEST_F(ServicePanel, AFileNameTheCodePageCannotHoldIsRefusedWithTheGamesMessage) {
  Start();
  ClickTab(*S().bsSkinPageControl1, 1);
  ASSERT_TRUE(ChooseWithKeys(*S().scbTable, QStringLiteral("Szamok")));
  kst::test::RunEventsFor(20);
  platform::TDataSet& ds = S().tTableItems->DataSet();
  const std::vector<uint8_t> original = CurrentPicture();
  const std::string dir = copy_.Folder();
  QImage red(130, 195, QImage::Format_RGB888);
  red.fill(Qt::red);
  QImage blue(130, 195, QImage::Format_RGB888);
  blue.fill(Qt::blue);
  WriteBytes(dir + "/日本.jpg", platform::EncodeJpeg(red, 90));
  WriteBytes(dir + "/??.jpg", platform::EncodeJpeg(blue, 90));
  WriteBytes(dir + "/k\xE9p.jpg", platform::EncodeJpeg(red, 90));  // Latin-1, not UTF-8
  WriteBytes(dir + "/kép.jpg", platform::EncodeJpeg(blue, 90));
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listing();

  QString answer;
  SetFileDialogHook([&](bool) { return answer; });
  const QString foreign = QString::fromStdString(dir + "/日本.jpg");
  const QString not_utf8 = QFile::decodeName(QByteArray::fromStdString(dir + "/k\xE9p.jpg"));
  ASSERT_TRUE(not_utf8.contains(QChar(0xFFFD))) << "the dialog shows the name so";
  for (const QString& name : {foreign, not_utf8}) {
    answer = name;
    ClickAt(*S().sbPicLoad);
  }
  EXPECT_EQ(ds.State(), platform::dsBrowse);
  EXPECT_EQ(CurrentPicture(), original) << "nothing stored";
  for (const QString& name : {QString::fromStdString(dir + "/日本2.jpg"), not_utf8}) {
    answer = name;
    ClickAt(*S().sbPicSave);
  }
  EXPECT_EQ(listing(), before) << "no file written or replaced";
  ASSERT_EQ(messages_.shown.size(), 4u);
  const QString names[] = {foreign, not_utf8, QString::fromStdString(dir + "/日本2.jpg"), not_utf8};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(messages_.shown[i].text,
              "Brumvest üzenet:\nA fájl nevében olyan betű van, amelyet a program nem tud kezelni: " +
                  names[i].toStdString());
    EXPECT_EQ(messages_.shown[i].caption, "Brumvest");
    EXPECT_EQ(messages_.shown[i].buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(messages_.shown[i].has_image);
  }
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
}

// After a repair a row of a group may have no picture (its field NULL).
// The preview shows none there, not the picture of the row before, and
// "Save" is not offered: a click on it writes nothing.
TEST_F(ServicePanel, ARowWithoutAPictureShowsNoPreviewAndOffersNoSave) {
  Start();
  ClearPicture("Formak", 15);
  ClickTab(*S().bsSkinPageControl1, 1);
  ASSERT_TRUE(ChooseWithKeys(*S().scbTable, QStringLiteral("Formak")));
  kst::test::RunEventsFor(20);
  platform::TDataSet& ds = S().tTableItems->DataSet();
  QTableView& grid = *S().sdbgTable;
  int asked = 0;
  SetFileDialogHook([&](bool) {
    ++asked;
    return QString::fromStdString(copy_.Folder() + "/kep.jpg");
  });
  auto step = [&](int key, int32_t rec_no) {
    PressKey(grid, key);
    ASSERT_EQ(ds.RecNo(), rec_no);
    ASSERT_EQ(ShownRow(grid), rec_no - 1);
  };
  for (int32_t rec_no = 2; rec_no <= 14; ++rec_no) step(Qt::Key_Down, rec_no);
  EXPECT_TRUE(S().iPicture->isVisibleTo(&S()));
  EXPECT_TRUE(S().sbPicSave->isEnabled());
  const QImage fourteenth = S().iPicture->Picture();

  step(Qt::Key_Down, 15);
  EXPECT_FALSE(S().iPicture->isVisibleTo(&S()));
  EXPECT_TRUE(S().iPicture->Picture().isNull()) << "not the row before's picture";
  EXPECT_FALSE(S().sbPicSave->isEnabled());
  ClickAt(*S().sbPicSave);
  S().sbPicSaveClick();  // also when called past the greyed-out button
  EXPECT_EQ(asked, 0) << "no file asked for";
  EXPECT_FALSE(std::filesystem::exists(copy_.Folder() + "/kep.jpg")) << "nothing written";

  step(Qt::Key_Down, 16);
  EXPECT_TRUE(S().iPicture->isVisibleTo(&S()));
  EXPECT_TRUE(S().sbPicSave->isEnabled());
  step(Qt::Key_Up, 15);
  EXPECT_TRUE(S().iPicture->Picture().isNull());
  // The navigator moves there the same way.
  ClickAt(NavButton(*S().bsSkinDBNavigator2, "Prior"));
  EXPECT_TRUE(S().iPicture->Picture() == fourteenth);
  ClickAt(NavButton(*S().bsSkinDBNavigator2, "Next"));
  EXPECT_EQ(ds.RecNo(), 15);
  EXPECT_FALSE(S().iPicture->isVisibleTo(&S()));
  EXPECT_FALSE(S().sbPicSave->isEnabled());
  // A picture loaded into the row is previewed and can be saved again.
  QImage green(130, 195, QImage::Format_RGB888);
  green.fill(Qt::green);
  const std::vector<uint8_t> jpeg = platform::EncodeJpeg(green, 90);
  WriteBytes(copy_.Folder() + "/green.jpg", jpeg);
  SetFileDialogHook([&](bool save) {
    return QString::fromStdString(copy_.Folder() + (save ? "/saved.jpg" : "/green.jpg"));
  });
  ClickAt(*S().sbPicLoad);
  EXPECT_TRUE(S().iPicture->isVisibleTo(&S()));
  EXPECT_TRUE(S().sbPicSave->isEnabled());
  ClickAt(*S().sbPicSave);
  EXPECT_EQ(ReadBytes(copy_.Folder() + "/saved.jpg"), jpeg);
  EXPECT_TRUE(messages_.Texts().empty()) << messages_.Texts()[0];
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
}

// A picture that cannot be read is shown as none, and the error reaches the
// default handler in the picture reader's words. Its bytes can still be
// saved, to look at elsewhere.
TEST_F(ServicePanel, ARowWhosePictureCannotBeReadShowsNoPreview) {
  Start();
  ClickTab(*S().bsSkinPageControl1, 1);
  ASSERT_TRUE(ChooseWithKeys(*S().scbTable, QStringLiteral("Formak")));
  kst::test::RunEventsFor(20);
  platform::TDataSet& ds = S().tTableItems->DataSet();
  const std::vector<uint8_t> garbage(500, 0x5A);
  ds.SetRecNo(3);
  ds.Edit();
  {
    auto blob = ds.CreateBlobStream(ds.FieldByName("Picture"), platform::bmWrite);
    blob->WriteBuffer(garbage.data(), static_cast<int32_t>(garbage.size()));
  }
  ds.Post();
  ds.SetRecNo(2);
  ASSERT_TRUE(S().iPicture->isVisibleTo(&S()));
  ASSERT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];

  PressKey(*S().sdbgTable, Qt::Key_Down);
  EXPECT_EQ(ds.RecNo(), 3);
  EXPECT_FALSE(S().iPicture->isVisibleTo(&S()));
  EXPECT_TRUE(S().iPicture->Picture().isNull()) << "not the row before's picture";
  ASSERT_EQ(scripted_.Exceptions.size(), 1u);
  EXPECT_EQ(scripted_.Exceptions[0].rfind("JPEG error", 0), 0u) << scripted_.Exceptions[0];
  ASSERT_TRUE(S().sbPicSave->isEnabled());
  SetFileDialogHook([&](bool) { return QString::fromStdString(copy_.Folder() + "/stored.jpg"); });
  ClickAt(*S().sbPicSave);
  EXPECT_EQ(ReadBytes(copy_.Folder() + "/stored.jpg"), garbage);
}

TEST_F(ServicePanel, NavigatorButtonsAreGreyedOutByTheDatasetsStateAndFollowIt) {
  Start();
  QWidget& players = *S().bsSkinDBNavigator1;
  QWidget& items = *S().bsSkinDBNavigator2;
  EXPECT_EQ(EnabledButtons(items), "") << "no group chosen";

  ClickTab(*S().bsSkinPageControl1, 0);
  kst::test::RunEventsFor(20);
  EXPECT_EQ(EnabledButtons(players), "Next Last Delete Refresh") << "on the first row";
  ClickCell(*S().bsSkinDBGrid1, 2, 1);
  EXPECT_EQ(EnabledButtons(players), "First Prior Next Last Delete Refresh");
  // Nothing is being edited: post and cancel cannot be pressed.
  ClickAt(NavButton(players, "Post"));
  ClickAt(NavButton(players, "Cancel"));
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
  ClickAt(NavButton(players, "Last"));
  EXPECT_EQ(EnabledButtons(players), "First Prior Delete Refresh");
  ClickCell(*S().bsSkinDBGrid1, 0, 1);
  EXPECT_EQ(EnabledButtons(players), "Next Last Delete Refresh") << "a click on the first row";

  ClickTab(*S().bsSkinPageControl1, 1);
  ASSERT_TRUE(ChooseWithKeys(*S().scbTable, QStringLiteral("Szamok")));
  platform::TDataSet& ds = S().tTableItems->DataSet();
  const int32_t count = ds.RecordCount();
  EXPECT_EQ(EnabledButtons(items), "Next Last Insert Delete Edit Refresh");
  ClickAt(NavButton(items, "Edit"));
  EXPECT_EQ(ds.State(), platform::dsEdit);
  EXPECT_EQ(EnabledButtons(items), "Next Last Insert Delete Post Cancel Refresh");
  ClickAt(NavButton(items, "Cancel"));
  EXPECT_EQ(ds.State(), platform::dsBrowse);
  EXPECT_EQ(EnabledButtons(items), "Next Last Insert Delete Edit Refresh");
  ClickAt(NavButton(items, "Insert"));
  EXPECT_EQ(ds.State(), platform::dsInsert);
  EXPECT_TRUE(NavButton(items, "Post").isEnabled());
  EXPECT_TRUE(NavButton(items, "Cancel").isEnabled());
  EXPECT_FALSE(NavButton(items, "Edit").isEnabled());
  ClickAt(NavButton(items, "Cancel"));
  EXPECT_EQ(ds.RecordCount(), count);
  EXPECT_FALSE(NavButton(items, "Post").isEnabled());
  ClickAt(NavButton(items, "Last"));
  EXPECT_EQ(EnabledButtons(items), "First Prior Insert Delete Edit Refresh");

  // The new-group tab closes the group: nothing can be done in the grid.
  ClickTab(*S().bsSkinPageControl1, 2);
  EXPECT_EQ(EnabledButtons(items), "");
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
  EXPECT_TRUE(messages_.Texts().empty());
}

TEST_F(ServicePanel, TheProposedCopyNameShowsWholeAndTypingStopsAtThirteenCharacters) {
  Start();
  ClickTab(*S().bsSkinPageControl1, 2);
  QLineEdit& name = *S().seTableName;
  ClickListItem(*S().slvTables, "Szamok");
  EXPECT_EQ(name.text(), QStringLiteral("Szamok_copy"));
  ClickAt(*S().bsSkinButton1);
  ClickListItem(*S().slvTables, "Szamok_copy");
  EXPECT_EQ(name.text(), QStringLiteral("Szamok_copy_copy"));
  ClickAt(*S().bsSkinButton1);
  EXPECT_EQ(LoginGroups(),
            (std::vector<std::string>{"Allatok", "Formak", "Kicsi", "Szamok", "Szamok_copy", "Szamok_copy_copy"}));

  // The limit holds for typing: a longer proposal can be shortened, not
  // lengthened, and a name typed afresh stops at 13 characters.
  PressKey(name, Qt::Key_End);
  TypeText(name, QStringLiteral("x"));
  EXPECT_EQ(name.text(), QStringLiteral("Szamok_copy_copy"));
  PressKey(name, Qt::Key_Backspace);
  EXPECT_EQ(name.text(), QStringLiteral("Szamok_copy_cop"));
  PressKey(name, Qt::Key_A, Qt::ControlModifier);
  PressKey(name, Qt::Key_Delete);
  EXPECT_EQ(name.text(), QString());
  TypeText(name, QStringLiteral("Harmadik_csoport"));
  EXPECT_EQ(name.text(), QStringLiteral("Harmadik_csop"));
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
}

TEST_F(ServicePanel, ARepairThatFailsLeavesItsOutcomeInTheNameFieldAndTheGameGoesOn) {
  Start();
  ClickTab(*S().bsSkinPageControl1, 2);
  {
    // Another copy of the game has the file open.
    kst::TKSTDatabase other;
    other.SetDatabaseName("OtherGame");
    other.SetSessionName("Default");
    other.SetDatabaseFileName(copy_.DatabaseFile());
    other.Password = TGameSettings::Defaults().DatabasePassword;
    other.MultiUser = true;
    other.Open();
    ClickAt(*S().bsSkinButton4);
    // The engine's own words say why the repair could not run.
    EXPECT_EQ(S().seTableName->text(),
              platform::ToQString("Database file '" + copy_.DatabaseFile() +
                                  "' is open by another user: it cannot be repaired or copied now. The database "
                                  "file is unchanged - Native error: 30806"));
    EXPECT_TRUE(scripted_.Exceptions.empty()) << "no error box: " << scripted_.Exceptions[0];
    EXPECT_TRUE(database_->Connected());
    EXPECT_EQ(LoginGroups(), (std::vector<std::string>{"Allatok", "Formak", "Kicsi", "Szamok"}));
    EXPECT_EQ(S().slvTables->count(), 4);
  }
  ClickAt(*S().bsSkinButton4);
  EXPECT_EQ(S().seTableName->text(), QString()) << "alone, the repair succeeds";
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
}

// The repair leaves its outcome in the name field for the operator to read.
// "Csoport másolása" and "Csoport átnevezése" take neither that outcome (a
// log of several lines, or the engine's one-line reason why the repair could
// not run) nor any other name of several lines as a group's name; a name
// typed over it is taken.
TEST_F(ServicePanel, TheRepairsOutcomeStaysInTheNameFieldAndNamesNoGroup) {
  const std::string several_lines = "Brumvest üzenet:\nA csoport neve nem lehet több soros: írd be az új csoport nevét!";
  const std::string outcome = "Brumvest üzenet:\nA mezőben a javítás eredménye áll: írd be az új csoport nevét!";
  const std::vector<std::string> groups = {"Allatok", "Formak", "Kicsi", "Szamok"};
  test::DamageAPicturePageOfEveryGroup(copy_.DatabaseFile());  // the repair has something to log
  Start();
  ClickTab(*S().bsSkinPageControl1, 2);
  QLineEdit& name = *S().seTableName;
  ClickListItem(*S().slvTables, "Szamok");
  ClickAt(*S().bsSkinButton4);  // "Adatbázis Javítás"
  const QString log = name.text();
  ASSERT_TRUE(log.contains(QStringLiteral("Decrypt page error")) && log.contains(QLatin1Char('\n'))) << log.toStdString();
  ASSERT_EQ(S().slvTables->selectedItems().size(), 1) << "Szamok stays selected";
  ClickAt(*S().bsSkinButton1);  // "Csoport másolása"
  ClickAt(*S().bsSkinButton3);  // "Csoport átnevezése"
  EXPECT_EQ(messages_.Texts(), (std::vector<std::string>{several_lines, several_lines}));
  EXPECT_EQ(name.text(), log) << "the log stays for the operator to read";
  EXPECT_EQ(LoginGroups(), groups);
  EXPECT_EQ(S().slvTables->count(), 4);

  // A name of one line typed over the log is taken.
  PressKey(name, Qt::Key_A, Qt::ControlModifier);
  TypeText(name, QStringLiteral("Szamok2"));
  ClickAt(*S().bsSkinButton1);
  EXPECT_EQ(LoginGroups(), (std::vector<std::string>{"Allatok", "Formak", "Kicsi", "Szamok", "Szamok2"}));
  EXPECT_EQ(messages_.Texts().size(), 2u);

  // A repair that could not run leaves the engine's reason, of one line.
  ClickListItem(*S().slvTables, "Kicsi");
  {
    kst::TKSTDatabase other;  // another copy of the game has the file open
    other.SetDatabaseName("OtherGame");
    other.SetSessionName("Default");
    other.SetDatabaseFileName(copy_.DatabaseFile());
    other.Password = TGameSettings::Defaults().DatabasePassword;
    other.MultiUser = true;
    other.Open();
    ClickAt(*S().bsSkinButton4);
  }
  const QString reason = name.text();
  ASSERT_TRUE(reason.endsWith(QStringLiteral("Native error: 30806"))) << reason.toStdString();
  ClickAt(*S().bsSkinButton1);
  ClickAt(*S().bsSkinButton3);
  EXPECT_EQ(messages_.Texts(), (std::vector<std::string>{several_lines, several_lines, outcome, outcome}));
  EXPECT_EQ(name.text(), reason);
  EXPECT_EQ(LoginGroups(), (std::vector<std::string>{"Allatok", "Formak", "Kicsi", "Szamok", "Szamok2"}));
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
}

TEST_F(ServicePanel, ThePreviewGoesWithTheComboAndGridWhenTheNewGroupTabIsShown) {
  Start();
  ClickTab(*S().bsSkinPageControl1, 1);
  ASSERT_TRUE(ChooseWithKeys(*S().scbTable, QStringLiteral("Allatok")));
  ASSERT_TRUE(S().iPicture->isVisibleTo(&S()));
  ClickTab(*S().bsSkinPageControl1, 2);
  ClickTab(*S().bsSkinPageControl1, 1);
  EXPECT_EQ(S().scbTable->currentIndex(), -1);
  EXPECT_EQ(S().sdbgTable->model()->rowCount(), 0);
  EXPECT_FALSE(S().iPicture->isVisibleTo(&S()));
  EXPECT_FALSE(S().sbPicLoad->isEnabled());
  // Choosing a group again shows its picture.
  ASSERT_TRUE(ChooseWithKeys(*S().scbTable, QStringLiteral("Formak")));
  EXPECT_TRUE(S().iPicture->isVisibleTo(&S()));
}

TEST_F(ServicePanel, TheGridsShowHungarianColumnTitles) {
  Start();
  ClickTab(*S().bsSkinPageControl1, 0);
  auto titles = [](QTableView& grid) {
    std::vector<std::string> shown;
    for (int i = 0; i < grid.model()->columnCount(); ++i)
      if (!grid.isColumnHidden(i)) shown.push_back(grid.model()->headerData(i, Qt::Horizontal).toString().toStdString());
    return shown;
  };
  EXPECT_EQ(titles(*S().bsSkinDBGrid1),
            (std::vector<std::string>{"Azonosító:", "Játékos Neve:", "Pontszám:", "Idő:"}));
  ClickTab(*S().bsSkinPageControl1, 1);
  ASSERT_TRUE(ChooseWithKeys(*S().scbTable, QStringLiteral("Formak")));
  EXPECT_EQ(titles(*S().sdbgTable), (std::vector<std::string>{"Azonosító:", "Név:"}));
}

class ScoreList : public ServicePanel {};

TEST_F(ScoreList, TitleClicksSwitchTheThreeOrdersAndEachOpeningStartsByPoints) {
  database_ = std::make_unique<TEngineGameDatabase>();
  windows_ = std::make_unique<TGameWindows>(*database_, TGameSettings::Defaults(), copy_.Folder());
  // One more row: a name first in the alphabet, and a time past 99 hours.
  auto query = database_->NewQuery();
  query->SetSQL({"INSERT INTO LogInNames (LogInName, Pont, Time)", "VALUES (:LogInName, :Pont, :Time)"});
  query->ParamByName("LogInName").SetAsString("Aladar");
  query->ParamByName("Pont").SetAsInteger(1000);
  query->ParamByName("Time").SetAsString("100:00:01");
  query->ExecSQL();

  frmLogIn->bsSkinButton3->click();
  TfrmTop10& top = *frmTop10;
  ASSERT_TRUE(top.isVisible());
  auto first = [&](int column) { return top.model->data(top.model->index(0, column)).toString().toStdString(); };
  auto column_of = [&](int row, int column) { return top.model->data(top.model->index(row, column)).toString().toStdString(); };
  EXPECT_EQ(top.model->headerData(1, Qt::Horizontal).toString(), QString::fromUtf8("Játékos Neve:"));
  EXPECT_EQ(first(1), "Bence") << "by points, best first";
  EXPECT_EQ(column_of(1, 1), "D\xC3\xA1niel");
  emit top.bssdbgTop10->horizontalHeader()->sectionClicked(1);
  EXPECT_EQ(first(1), "Aladar");
  EXPECT_EQ(column_of(1, 1), "Anna");
  EXPECT_EQ(first(3), "100:00:01") << "the Time column holds three-digit hours";
  emit top.bssdbgTop10->horizontalHeader()->sectionClicked(0);
  EXPECT_EQ(first(1), "Anna");
  EXPECT_EQ(column_of(4, 1), "Aladar");
  emit top.bssdbgTop10->horizontalHeader()->sectionClicked(3);  // "Idő:" changes nothing
  EXPECT_EQ(first(1), "Anna");
  top.close();
  EXPECT_TRUE(frmLogIn->isVisible());
  frmLogIn->bsSkinButton3->click();
  EXPECT_EQ(first(1), "Bence") << "opened again by points";
  EXPECT_TRUE(scripted_.Exceptions.empty()) << scripted_.Exceptions[0];
}

// How much dark ink `image` shows in `area`.
int DarkPixels(const QImage& image, const QRect& area) {
  int dark = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) dark += qGray(image.pixel(x, y)) < 110 ? 1 : 0;
  return dark;
}

TEST_F(ScoreList, ItsTitlesAreDrawnBoldAndItsTableRefusesChanges) {
  QApplication::setStyle(QStringLiteral("Fusion"));
  qApp->setStyleSheet(GameStyleSheet());
  StartGame();
  frmLogIn->bsSkinButton3->click();
  TfrmTop10& top = *frmTop10;
  kst::test::RunEventsFor(20);
  // The title as drawn against the same title in the header's plain font.
  QHeaderView& header = *top.bssdbgTop10->horizontalHeader();
  const QImage drawn = header.grab().toImage();
  const QRect section(header.sectionViewportPosition(1), 0, header.sectionSize(1), header.height());
  QImage plain(section.size(), QImage::Format_RGB32);
  plain.fill(Qt::white);
  {
    QPainter painter(&plain);
    QFont font = header.font();
    font.setBold(false);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(plain.rect(), Qt::AlignCenter, QString::fromUtf8("Játékos Neve:"));
  }
  qApp->setStyleSheet(QString());
  const int bold_ink = DarkPixels(drawn, section), plain_ink = DarkPixels(plain, plain.rect());
  EXPECT_GT(bold_ink, plain_ink * 13 / 10) << bold_ink << " against " << plain_ink;
  // Every bold title shows whole, and the columns keep their total width.
  int total = 0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_LE(header.sectionSizeHint(i), header.sectionSize(i)) << i;
    total += header.sectionSize(i);
  }
  EXPECT_EQ(total, 70 + 113 + 67 + 67);

  platform::TDataSet& ds = top.tTop10->DataSet();
  ASSERT_TRUE(ds.Active());
  EXPECT_FALSE(ds.CanModify());
  EXPECT_THROW(ds.Delete(), std::exception);
  EXPECT_THROW(ds.Edit(), std::exception);
  EXPECT_EQ(ds.RecordCount(), 4);
}

// Renders the game window in play, the service panel and the score list as
// the program shows them into $KST_SCREENSHOT_DIR (game.png, service.png,
// top10.png) when that variable is set.
TEST_F(ScoreList, WindowPictures) {
  const QByteArray dir = qgetenv("KST_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KST_SCREENSHOT_DIR not set";
  QApplication::setStyle(QStringLiteral("Fusion"));
  qApp->setStyleSheet(GameStyleSheet());
  const QDir out(QString::fromUtf8(dir));
  StartGame();
  TfrmLogIn& login = *frmLogIn;
  TfrmGame& game = *frmGame;
  login.bsscbJatek->setCurrentIndex(login.bsscbJatek->findText(QStringLiteral("Allatok")));
  login.bsscbJatekChange();
  login.bsSELogInName->setText(QStringLiteral("Anna"));
  login.bsSkinButton1->click();
  platform::SetRandSeed(77);
  login.bsSkinButton2->click();
  // Five rounds played by hand, the timers' events called in order.
  for (int round = 0; round < 5; ++round) {
    game.tStartTimer();
    for (int k = 1; k <= 3; ++k)
      if (login.FCandidateRec[static_cast<size_t>(k - 1)] == login.FTargetRec) game.AnswerClick(k);
    game.tWaitAfterrAnswerTimer();
  }
  game.StopClock();
  game.FMinutes = 1;
  game.FSeconds = 41;
  game.tIdoTimer();
  game.tStart->stop();
  game.tStartTimer();
  kst::test::RunEventsFor(50);
  const QImage candidates = game.grab().toImage();
  game.close();

  login.bsSkinButton4->click();
  login.bsSELogInName->setText(QStringLiteral("kobalto"));
  login.bsSPELogIn->setText(QStringLiteral("kobalto"));
  login.bsSkinButton1->click();
  TfrmService& service = *frmService;
  service.bsSkinPageControl1->setCurrentIndex(1);
  service.scbTable->setCurrentIndex(service.scbTable->findText(QStringLiteral("Formak")));
  service.scbTableChange();
  service.tTableItems->DataSet().SetRecNo(5);  // the grid shows the record's row selected
  kst::test::RunEventsFor(50);
  const QImage panel = service.grab().toImage();
  service.close();

  login.bsSkinButton4->click();
  login.bsSELogInName->setText(QStringLiteral("Anna"));
  login.bsscbJatek->setCurrentIndex(0);
  login.bsSkinButton1->click();
  login.bsSkinButton3->click();
  kst::test::RunEventsFor(50);
  const QImage top = frmTop10->grab().toImage();
  qApp->setStyleSheet(QString());
  ASSERT_TRUE(candidates.save(out.filePath(QStringLiteral("game.png"))));
  ASSERT_TRUE(panel.save(out.filePath(QStringLiteral("service.png"))));
  ASSERT_TRUE(top.save(out.filePath(QStringLiteral("top10.png"))));
}

}  // namespace
}  // namespace game
