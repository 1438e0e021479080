/*
 * Checks that a TQtWindowInterface installed through ScopedWindows answers Windows() calls with
 * real Qt dialogs, and that its wait window follows progress and abort. A modal dialog blocks
 * inside its own event loop, so each test queues a zero-delay timer before the blocking call. The
 * timer fires inside that loop, finds the active modal widget, and clicks or fills it so the call
 * can return.
 */
#include "platform/ui/QtWindowInterface.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <stdexcept>

#include "platform/ui/PasswordDialog.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/ScriptedWindows.h"

namespace platform {
namespace {

using kst::test::ScopedWindows;
using kst::test::TestApp;

// Clicks the button whose text is `text` in the next modal message box.
void ClickInNextMessageBox(const QString& text, QString* caption = nullptr) {
  // The single shot runs only when an event loop turns, which first happens inside the message
  // box's modal loop, so it must be queued before the blocking call.
  QTimer::singleShot(0, [text, caption] {
    auto* box = dynamic_cast<QMessageBox*>(QApplication::activeModalWidget());
    // ASSERT_NE in this void lambda returns only from the lambda, not from the test.
    ASSERT_NE(box, nullptr);
    if (caption != nullptr) *caption = box->windowTitle();
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == text) {
        b->click();
        return;
      }
    }
    // Rejecting the box when no button matches ends its modal loop, so the blocking call returns
    // instead of hanging the test.
    ADD_FAILURE() << "no button " << text.toStdString();
    box->reject();
  });
}

TEST(QtWindowInterface, InstalledItAnswersThroughQtWindows) {
  TestApp();
  TQtWindowInterface qt;
  ScopedWindows installed(qt);
  EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");

  QString caption;
  // The caption is stored before the click, so the mtConfirmation box can be checked for the title
  // Confirm; the ampersand in the button text marks its mnemonic.
  ClickInNextMessageBox("&No", &caption);
  EXPECT_EQ(Windows().MessageDlg("Repair the database?", mtConfirmation,
                                 MsgDlgButtons({mbYes, mbNo})),
            mrNo);
  EXPECT_EQ(caption, "Confirm");
  ClickInNextMessageBox("&Yes");
  EXPECT_EQ(Windows().MessageDlg("Repair the database?", mtConfirmation,
                                 MsgDlgButtons({mbYes, mbNo})),
            mrYes);
  ClickInNextMessageBox("OK");
  Windows().ShowException(std::runtime_error("Table is locked"));

  // The password dialog uses the same pattern: Pass is filled and cbOk clicked from inside the
  // dialog's modal loop.
  QTimer::singleShot(0, [] {
    auto* dialog = dynamic_cast<TKSTPassDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->Pass->setText("pw");
    dialog->cbOk->click();
  });
  std::string password;
  EXPECT_TRUE(Windows().ExecutePassword("", password));
  EXPECT_EQ(password, "pw");
}

TEST(QtWindowInterface, WaitWindowFollowsTheProgressAndAbort) {
  TestApp();
  TQtWindowInterface qt;
  auto wait = qt.CreateWaitWindow();
  wait->SetProgress(0);
  wait->Start("Copying table");
  // Progress is held within 0..100, so 120 reads back as 100.
  wait->SetProgress(120);
  EXPECT_EQ(wait->Progress(), 100);
  wait->SetProgress(20);
  wait->ShowNow();
  EXPECT_FALSE(wait->Aborted());
  // The Abort button is found by window title and button text, as a user would reach it, rather
  // than through the wait object.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() == "Please Wait..." && w->isVisible()) {
      for (auto* b : w->findChildren<QPushButton*>()) {
        if (b->text() == "Abort") b->click();
      }
    }
  }
  qt.ProcessMessages();
  EXPECT_TRUE(wait->Aborted());
  wait->Finish();
  EXPECT_TRUE(wait->Finished());
}

}  // namespace
}  // namespace platform
