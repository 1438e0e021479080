#include "platform/ui/PasswordDialog.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QTimer>
#include <functional>

#include "tests/support/QtTestApp.h"

namespace platform {
namespace {

using kst::test::TestApp;

// Runs ExecutePassDialog and, once the dialog is up, `act` on it.
bool RunDialog(std::string& password, std::string_view name,
               const std::function<void(TKSTPassDialog&)>& act, QString* shown_name = nullptr) {
  bool acted = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<TKSTPassDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
      ADD_FAILURE() << "no dialog";
      QApplication::activeModalWidget()->close();
      return;
    }
    EXPECT_TRUE(dialog->Pass->text().isEmpty());
    if (shown_name != nullptr) *shown_name = dialog->lbName->text();
    acted = true;
    act(*dialog);
  });
  const bool result = ExecutePassDialog(password, name);
  EXPECT_TRUE(acted);
  return result;
}

void PressKey(QWidget& target, Qt::Key key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(&target, &press);
}

TEST(PasswordDialog, TextsGeometryAndTabOrder) {
  TestApp();
  std::string password;
  TKSTPassDialog dialog(password);
  EXPECT_EQ(dialog.windowTitle(), "Database authentication");
  EXPECT_GE(dialog.width(), 216);
  EXPECT_EQ(dialog.height(), 118);
  const int more = dialog.width() - 216;
  EXPECT_EQ(dialog.font().pixelSize(), 11);
  EXPECT_EQ(dialog.Label1->text(), "Password:");
  // The label shows its whole text in the font at hand, left of the edit.
  const QRect label = dialog.Label1->geometry();
  EXPECT_EQ(label.topLeft(), QPoint(8, 36));
  EXPECT_LE(dialog.Label1->fontMetrics().horizontalAdvance(dialog.Label1->text()), label.width());
  EXPECT_LE(dialog.Label1->fontMetrics().height(), label.height());
  EXPECT_LT(label.right(), dialog.Pass->geometry().left());
  EXPECT_EQ(dialog.lbName->geometry(), QRect(8, 8, 193 + more, 13));
  EXPECT_TRUE(dialog.lbName->alignment() & Qt::AlignHCenter);
  EXPECT_EQ(dialog.Pass->geometry(), QRect(72, 32, 130 + more, 21));
  EXPECT_EQ(dialog.cbOk->text(), "OK");
  EXPECT_EQ(dialog.cbOk->geometry(), QRect(8, 72, 75, 25));
  EXPECT_TRUE(dialog.cbOk->isDefault());
  EXPECT_EQ(dialog.cbCancel->text(), "Cancel");
  EXPECT_EQ(dialog.cbCancel->geometry(), QRect(128 + more, 72, 75, 25));
  EXPECT_EQ(dialog.Pass->nextInFocusChain(), dialog.cbOk);
  EXPECT_EQ(dialog.cbOk->nextInFocusChain(), dialog.cbCancel);

  dialog.Pass->setText("abc");
  EXPECT_EQ(dialog.Pass->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.Pass->displayText(), "***");
}

// A title bar as the style draws it for the dialog's width, with the icon
// and the minimise, maximise and close buttons, holds the whole title in
// the application's font made bold.
TEST(PasswordDialog, ItsTitleHasRoomInItsTitleBar) {
  TestApp();
  std::string password;
  TKSTPassDialog dialog(password);
  QStyleOptionTitleBar bar;
  bar.initFrom(&dialog);
  bar.text = dialog.windowTitle();
  bar.titleBarFlags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                      Qt::WindowCloseButtonHint;
  bar.subControls = QStyle::SC_All;
  bar.rect = QRect(0, 0, dialog.width(), dialog.style()->pixelMetric(QStyle::PM_TitleBarHeight, &bar, &dialog));
  const QRect label = dialog.style()->subControlRect(QStyle::CC_TitleBar, &bar, QStyle::SC_TitleBarLabel, &dialog);
  QFont bold = QApplication::font();
  bold.setBold(true);
  EXPECT_LE(QFontMetrics(bold).horizontalAdvance(dialog.windowTitle()), label.width())
      << "a title bar " << dialog.width() << " pixels wide";
}

TEST(PasswordDialog, OkStoresTheTypedTextAndCancelLeavesThePassword) {
  TestApp();
  struct Case {
    const char* label;
    std::function<void(TKSTPassDialog&)> act;
    bool result;
    std::string password;
  } cases[] = {
      {"OK", [](TKSTPassDialog& d) { d.Pass->setText("s\u00e9cret"); d.cbOk->click(); }, true,
       "s\xE9" "cret"},
      {"OK empty", [](TKSTPassDialog& d) { d.cbOk->click(); }, true, ""},
      {"Enter", [](TKSTPassDialog& d) { d.Pass->setText("typed"); PressKey(*d.Pass, Qt::Key_Return); },
       true, "typed"},
      {"Cancel", [](TKSTPassDialog& d) { d.Pass->setText("typed"); d.cbCancel->click(); }, false,
       "old"},
      {"Esc", [](TKSTPassDialog& d) { d.Pass->setText("typed"); PressKey(*d.Pass, Qt::Key_Escape); },
       false, "old"},
      {"close box", [](TKSTPassDialog& d) { d.Pass->setText("typed"); d.close(); }, false, "old"},
  };
  for (const Case& c : cases) {
    std::string password = "old";
    EXPECT_EQ(RunDialog(password, "", c.act), c.result) << c.label;
    EXPECT_EQ(password, c.password) << c.label;
  }
}

TEST(PasswordDialog, ShowsTheNameItWasGiven) {
  TestApp();
  std::string password;
  QString shown;
  RunDialog(password, "BrumvestData \xE1", [](TKSTPassDialog& d) { d.cbCancel->click(); }, &shown);
  EXPECT_EQ(shown, QString::fromUtf8("BrumvestData \u00e1"));
}

}  // namespace
}  // namespace platform
