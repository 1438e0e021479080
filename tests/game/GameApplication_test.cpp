// The game's application object: Qt's own dialogs, buttons and menus speak
// the game's language from the start.
#include "game/GameApplication.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/QtTestApp.h"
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
KST_CHILD_MAIN(QtTextsChild);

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

}  // namespace
}  // namespace game
