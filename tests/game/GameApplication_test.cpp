// The game's application object: Qt's own dialogs, buttons and menus speak
// the game's language from the start, the service panel's file dialogs
// write types, sizes and dates in it and show their columns' titles whole,
// and a start without a desktop session leaves standard error quiet.
#include "game/GameApplication.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/access/Engine.h"
#include "game/EngineGameDatabase.h"
#include "game/GameWindows.h"
#include "game/LogIn.h"
#include "game/Service.h"
#include "tests/game/DemoDatabase.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/OperatorInput.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/ScriptedWindows.h"
#include "tests/support/TempDir.h"

namespace game {
namespace {

// A program of its own: the application object is made once per process.
// It writes, a line each, the texts Qt shows in a text field's menu, on
// standard buttons and in the file dialogs the service panel opens.
int QtTextsChild() {
  if (kst::test::ChildVar("KST_CHILD_OP") != "qt-texts") return kst::test::kNotMyChildOp;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "BrumvestGame";
  char* argv[] = {name, nullptr};
  std::ofstream out(kst::test::ChildVar("KST_CHILD_OUT"));
  {
    TGameApplication app(argc, argv);
    auto line = [&](const QString& text) { out << text.section(QLatin1Char('\t'), 0, 0).toStdString() << '\n'; };
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    for (QAction* action : menu->actions())
      if (!action->isSeparator()) line(action->text());
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                         QDialogButtonBox::No);
    for (QAbstractButton* button : box.buttons()) line(button->text());
    QFileDialog dialog(nullptr, QStringLiteral("Open file"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    line(dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text());
    line(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->text());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    line(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->text());
  }
  return out ? 0 : 1;
}

TEST(GameApplication, QtsOwnMenusButtonsAndFileDialogsSpeakHungarian) {
  kst::test::TestApp();  // the variables the child inherits
  kst::test::PrivateTempDir dir;
  const std::string file = dir.path() + "/texts.txt";
  ASSERT_EQ(kst::test::RunChild({{"KST_CHILD_OP", "qt-texts"}, {"KST_CHILD_OUT", file}}), 0);
  std::ifstream in(file);
  std::vector<std::string> texts;
  for (std::string text; std::getline(in, text);) texts.push_back(text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       // a text field's menu
                       "&Visszavonás", "Új&ra", "&Kivágás", "&Másolás", "&Beillesztés", "Törlés",
                       "Összes kijelölése",
                       // standard buttons
                       "OK", "Mégse", "&Igen", "&Nem",
                       // the file dialogs
                       "Fájl &neve:", "&Megnyitás", "Menté&s"}));
}

// Writes, a line each, what the file dialog shown now holds once its folder
// is read: its title, its rows (name, size, type, date), its columns'
// titles with their widths and the widths the titles need, the width the
// columns have, and the width the places list's names need and have. Then
// it closes the dialog as Esc would.
void DescribeFileDialog(std::ostream& out) {
  QElapsedTimer clock;
  clock.start();
  QFileDialog* dialog = nullptr;
  QTreeView* view = nullptr;
  while (clock.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    view = dialog != nullptr ? dialog->findChild<QTreeView*>(QStringLiteral("treeView")) : nullptr;
    if (view != nullptr && view->model()->rowCount(view->rootIndex()) >= 2) break;
  }
  if (view == nullptr) {
    out << "no dialog\n";
    if (dialog != nullptr) dialog->reject();
    return;
  }
  kst::test::RunEventsFor(50);  // the first showing's fitting is done
  out << "dialog " << dialog->windowTitle().toStdString() << '\n';
  const QAbstractItemModel& model = *view->model();
  for (int row = 0; row < model.rowCount(view->rootIndex()); ++row) {
    out << "row";
    for (int column = 0; column < 4; ++column)
      out << '|' << model.index(row, column, view->rootIndex()).data().toString().toStdString();
    out << '\n';
  }
  const QHeaderView& header = *view->header();
  for (int i = 0; i < header.count(); ++i) {
    if (header.isSectionHidden(i)) continue;
    out << "column|" << model.headerData(i, Qt::Horizontal).toString().toStdString() << '|'
        << header.sectionSize(i) << '|' << header.sectionSizeHint(i) << '\n';
  }
  out << "columns width|" << view->viewport()->width() << '\n';
  if (auto* places = dialog->findChild<QListView*>(QStringLiteral("sidebar")))
    out << "places|" << places->sizeHintForColumn(0) << '|' << places->viewport()->width() << '\n';
  dialog->reject();
}

// A program of its own: the game started without a desktop session (no
// XDG_RUNTIME_DIR) and its standard error going to a file. The operator
// opens the service panel, names a new row of a group in the grid, switches
// tabs, and opens the "Load" and "Save" dialogs, whose contents are written
// to the output file.
int ServiceDialogsChild() {
  using kst::test::ChildVar;
  if (ChildVar("KST_CHILD_OP") != "service-dialogs") return kst::test::kNotMyChildOp;
  const int err = ::open(ChildVar("KST_CHILD_ERR").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (err < 0 || ::dup2(err, 2) < 0) return 2;
  ::close(err);
  ::unsetenv("XDG_RUNTIME_DIR");
  // Qt's file dialog keeps its state in the user's settings.
  ::setenv("XDG_CONFIG_HOME", ChildVar("KST_CHILD_CONFIG").c_str(), 1);
  if (::chdir(ChildVar("KST_CHILD_CWD").c_str()) != 0) return 3;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::ofstream out(ChildVar("KST_CHILD_OUT"));
  int argc = 1;
  char name[] = "BrumvestGame";
  char* argv[] = {name, nullptr};
  {
    TGameApplication app(argc, argv);
    out << "runtime|" << qgetenv("XDG_RUNTIME_DIR").toStdString() << '\n';
    kst::test::ScriptedWindows scripted;
    kst::test::ScopedWindows scoped(scripted);
    kst::test::MessageRecorder messages;
    kst::TKSTEngine engine;
    {
      TEngineGameDatabase database;
      TGameWindows windows(database, TGameSettings::Defaults(), ChildVar("KST_CHILD_FOLDER"));
      frmLogIn->show();
      kst::test::TypeText(*frmLogIn->bsSELogInName, QStringLiteral("kobalto"));
      kst::test::TypeText(*frmLogIn->bsSPELogIn, QStringLiteral("kobalto"));
      kst::test::ClickAt(*frmLogIn->bsSkinButton1);
      TfrmService& panel = *frmService;
      kst::test::ClickTab(*panel.bsSkinPageControl1, 1);
      kst::test::ChooseWithKeys(*panel.scbTable, QStringLiteral("Formak"));
      kst::test::RunEventsFor(20);
      // A new row named in the grid, then the tabs switched.
      kst::test::ClickAt(*panel.bsSkinDBNavigator2->findChild<QPushButton*>(QStringLiteral("Insert")));
      QTableView& grid = *panel.sdbgTable;
      kst::test::ClickCell(grid, panel.model2->CurrentRow(), 1);
      kst::test::PressKey(grid, Qt::Key_F2);
      for (QLineEdit* editor : grid.viewport()->findChildren<QLineEdit*>()) {
        if (!editor->isVisible()) continue;
        kst::test::TypeText(*editor, QStringLiteral("Uj forma"));
        kst::test::PressKey(*editor, Qt::Key_Return);
        break;
      }
      kst::test::RunEventsFor(20);
      for (int tab : {2, 0, 1}) kst::test::ClickTab(*panel.bsSkinPageControl1, tab);
      kst::test::ChooseWithKeys(*panel.scbTable, QStringLiteral("Formak"));
      for (QPushButton* button : {panel.sbPicLoad, panel.sbPicSave}) {
        QTimer::singleShot(0, [&out] { DescribeFileDialog(out); });
        kst::test::ClickAt(*button);
      }
      panel.close();
    }
    out << "errors|" << scripted.Exceptions.size() << '|' << messages.shown.size() << '\n';
  }
  return out ? 0 : 1;
}
int ChildOfThisFile() {
  const int texts = QtTextsChild();
  return texts != kst::test::kNotMyChildOp ? texts : ServiceDialogsChild();
}
KST_CHILD_MAIN(ChildOfThisFile);

TEST(GameApplication, TheServicePanelsFileDialogsAreHungarianAndShowTheirColumnsAndStandardErrorStaysQuiet) {
  kst::test::TestApp();  // the variables the child inherits
  const std::string demo = test::DemoFolder();
  kst::test::PrivateTempDir dir;  // TMPDIR while it lives, also the child's
  const std::string game = dir.path() + "/game", pictures = dir.path() + "/pictures";
  std::filesystem::copy(demo, game, std::filesystem::copy_options::recursive);
  std::filesystem::create_directories(pictures + "/kepek");
  std::filesystem::create_directories(dir.path() + "/config");
  std::ofstream(pictures + "/kep.jpg") << std::string(2000, 'x');
  const std::string out_file = dir.path() + "/out.txt", err_file = dir.path() + "/err.txt";
  ASSERT_EQ(kst::test::RunChild({{"KST_CHILD_OP", "service-dialogs"},
                                 {"KST_CHILD_OUT", out_file},
                                 {"KST_CHILD_ERR", err_file},
                                 {"KST_CHILD_CONFIG", dir.path() + "/config"},
                                 {"KST_CHILD_CWD", pictures},
                                 {"KST_CHILD_FOLDER", game}}),
            0);
  std::ifstream in(out_file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::stringstream err;
  err << std::ifstream(err_file).rdbuf();

  // Standard error holds neither Qt's complaint of a missing runtime folder
  // nor one of an editor closed twice.
  EXPECT_EQ(err.str().find("XDG_RUNTIME_DIR"), std::string::npos) << err.str();
  EXPECT_EQ(err.str().find("QStandardPaths"), std::string::npos) << err.str();
  EXPECT_EQ(err.str().find("closeEditor"), std::string::npos) << err.str();
  const std::string runtime = dir.path() + "/runtime-" + std::to_string(::geteuid());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "runtime|" + runtime);
  struct stat info {};
  EXPECT_EQ(::lstat(runtime.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(lines.back(), "errors|0|0") << "no error and no message came";

  // Each dialog lists the folder and the picture in Hungarian: the folder's
  // type, the picture's size and its date as the Hungarian locale writes them.
  const QLocale hungarian(QLocale::Hungarian, QLocale::Hungary);
  const QString date =
      hungarian.toString(QFileInfo(QString::fromStdString(pictures + "/kep.jpg")).lastModified(), QLocale::ShortFormat);
  const std::string folder_row = "row|kepek||Mappa|" +
      hungarian.toString(QFileInfo(QString::fromStdString(pictures + "/kepek")).lastModified(), QLocale::ShortFormat)
          .toStdString();
  const std::string picture_row =
      "row|kep.jpg|" + hungarian.formattedDataSize(2000).toStdString() + "|JPEG-kép|" + date.toStdString();
  for (const char* title : {"Open file", "Save file"}) {
    SCOPED_TRACE(title);
    const auto at = std::find(lines.begin(), lines.end(), std::string("dialog ") + title);
    ASSERT_NE(at, lines.end());
    std::vector<std::string> rows, titles;
    int columns = 0, width = -1, places_needed = 0, places_width = -1;
    for (auto line = at + 1; line != lines.end() && line->rfind("dialog ", 0) != 0; ++line) {
      std::vector<std::string> parts;
      std::stringstream fields(*line);
      for (std::string part; std::getline(fields, part, '|');) parts.push_back(part);
      if (parts[0] == "row") rows.push_back(*line);
      if (parts[0] == "column") {
        titles.push_back(parts[1]);
        EXPECT_GE(std::stoi(parts[2]), std::stoi(parts[3])) << parts[1] << " shows whole";
        columns += std::stoi(parts[2]);
      }
      if (parts[0] == "columns width") width = std::stoi(parts[1]);
      if (parts[0] == "places") places_needed = std::stoi(parts[1]), places_width = std::stoi(parts[2]);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{folder_row, picture_row}));
    EXPECT_EQ(titles, (std::vector<std::string>{"Név", "Méret", "Típus", "Módosítás dátuma"}));
    EXPECT_LE(columns, width) << "every column is in view";
    EXPECT_LE(places_needed, places_width) << "the places' names show whole";
  }
}

}  // namespace
}  // namespace game
