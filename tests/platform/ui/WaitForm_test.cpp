/*
 * Tests TfrmWait: its fixed layout, the delayed show driven by ShowTimer, abort by button or key,
 * ignored close requests, and the disabling of other visible windows while it is shown. Background
 * mode is also covered: it minimises the application and takes over its OnRestore handler until a
 * restore or Finish. The fixture counts calls of the application's own handler, so a test can tell
 * whether a restore went through it or through the wait window's handler.
 */
#include "platform/ui/WaitForm.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "platform/ui/Application.h"
#include "tests/support/QtTestApp.h"

namespace platform {
namespace {

using kst::test::RunEventsFor;
using kst::test::TestApp;

class WaitFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    // The handler only counts; restores_ tells how many restores reached the application's own
    // handler.
    TApplication::Instance().OnRestore = [this] { ++restores_; };
  }
  void TearDown() override {
    // Restore runs first so an application left minimised does not carry into the next test. The
    // handler is cleared afterwards because it captures this fixture, which is about to go.
    TApplication::Instance().Restore();
    TApplication::Instance().OnRestore = nullptr;
  }
  int restores_ = 0;
};

TEST_F(WaitFormTest, TextsGeometryAndWindowSettings) {
  TfrmWait form;
  EXPECT_EQ(form.windowTitle(), "Please Wait...");
  EXPECT_EQ(form.size(), QSize(312, 118));
  // Equal minimum and maximum sizes fix the window at 312 by 118.
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(form.cursor().shape(), Qt::WaitCursor);
  EXPECT_EQ(form.font().pixelSize(), 11);
  EXPECT_FALSE(form.windowIcon().isNull());

  EXPECT_EQ(form.lMessage->text(), "Wait...");
  EXPECT_EQ(form.lMessage->geometry(), QRect(0, 0, 312, 49));
  EXPECT_EQ(form.lMessage->alignment(), Qt::AlignCenter);
  EXPECT_TRUE(form.lMessage->wordWrap());
  EXPECT_EQ(form.btnCancel->text(), "Abort");
  // Positions are absolute pixels in the 312-wide window. Background Mode ends at 192+105 = 297,
  // the same right edge as the bar at 16+281 = 297.
  EXPECT_EQ(form.btnCancel->geometry(), QRect(104, 89, 75, 25));
  EXPECT_TRUE(form.btnCancel->isDefault());
  EXPECT_EQ(form.pb->geometry(), QRect(16, 64, 281, 16));
  EXPECT_EQ(form.pb->minimum(), 0);
  EXPECT_EQ(form.pb->maximum(), 100);
  EXPECT_EQ(form.btnBgMode->text(), "Background Mode");
  EXPECT_EQ(form.btnBgMode->geometry(), QRect(192, 88, 105, 25));
  // The timer has a 500 ms interval and stays inactive until Start.
  EXPECT_EQ(form.ShowTimer->interval(), 500);
  EXPECT_FALSE(form.ShowTimer->isActive());
}

TEST_F(WaitFormTest, StartArmsTheTimerWithoutShowing) {
  TfrmWait form;
  // The bar is reset before Start because whether the window shows depends on its value.
  form.pb->setValue(0);
  form.Start("Copying table");
  EXPECT_EQ(form.lMessage->text(), "Copying table");
  EXPECT_TRUE(form.ShowTimer->isActive());
  EXPECT_FALSE(form.isVisible());
  // 700 ms is past the 500 ms interval, so the timer has fired once and stopped.
  RunEventsFor(700);
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.ShowTimer->isActive());
  form.Finish();
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(form.Finished());
}

// The window shows only when unfinished with progress at most 50; 50 shows and 51 does not. The
// timer ends inactive in every case.
TEST_F(WaitFormTest, ShownOnlyWhileNotFinishedAndAtMostHalfDone) {
  struct Case {
    int progress;
    bool finished;
    bool shown;
  } cases[] = {{0, false, true}, {50, false, true}, {51, false, false}, {100, false, false},
               {0, true, false}};
  for (const Case& c : cases) {
    TfrmWait form;
    form.pb->setValue(0);
    form.Start("Work");
    form.pb->setValue(c.progress);
    if (c.finished) form.Finish();
    // Calling the timer's slot directly makes the same decision without waiting 500 ms.
    form.ShowFormOnTimer();
    EXPECT_EQ(form.isVisible(), c.shown) << c.progress << " " << c.finished;
    EXPECT_FALSE(form.ShowTimer->isActive());
  }
}

TEST_F(WaitFormTest, ShortWorkNeverShowsTheWindowAndStillRestoresTheApplication) {
  TfrmWait form;
  form.Start("Quick");
  form.Finish();
  EXPECT_FALSE(form.ShowTimer->isActive());
  RunEventsFor(700);
  EXPECT_FALSE(form.isVisible());
  // The application was never minimised, so Restore runs no handler and the count stays 0.
  TApplication::Instance().Restore();  // not minimised: nothing runs
  EXPECT_EQ(restores_, 0);
}

TEST_F(WaitFormTest, AbortAndEscSetAbortedAndTheWindowStays) {
  TfrmWait form;
  form.Start("Repairing");
  form.show();
  // Abort only sets the flag; the window stays visible until Finish.
  form.btnCancel->click();
  EXPECT_TRUE(form.Aborted());
  EXPECT_TRUE(form.isVisible());

  form.Start("Repairing");  // a new start clears it
  EXPECT_FALSE(form.Aborted());
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &esc);
  EXPECT_TRUE(form.Aborted());
  EXPECT_TRUE(form.isVisible());

  form.Start("Repairing");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &enter);  // Abort is the default button
  EXPECT_TRUE(form.Aborted());
  EXPECT_TRUE(form.isVisible());
  form.Finish();
}

TEST_F(WaitFormTest, CloseRequestIsIgnoredUntilFinish) {
  auto form = std::make_unique<TfrmWait>();
  form->Start("Copying");
  form->show();
  // close() returns false because the close is refused while the work is unfinished.
  EXPECT_FALSE(form->close());
  RunEventsFor(50);
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->Finished());
  form->Finish();  // the owner's reference is still good
  EXPECT_FALSE(form->isVisible());
}

// Only visible windows are disabled; hidden_window stays enabled, and so does the form itself.
TEST_F(WaitFormTest, OtherWindowsAreDisabledWhileShownAndEnabledAfter) {
  QWidget main_window;
  main_window.show();
  main_window.activateWindow();
  auto closed_meanwhile = std::make_unique<QWidget>();
  closed_meanwhile->show();
  QWidget hidden_window;  // not visible: left alone

  TfrmWait form;
  form.Start("Copying");
  form.show();
  EXPECT_TRUE(form.WindowsDisabled());
  EXPECT_FALSE(main_window.isEnabled());
  EXPECT_FALSE(closed_meanwhile->isEnabled());
  EXPECT_TRUE(hidden_window.isEnabled());
  EXPECT_TRUE(form.isEnabled());

  closed_meanwhile.reset();  // freed while the wait window holds it
  // Finish still re-enables main_window after one of the disabled windows has been freed.
  form.Finish();
  EXPECT_TRUE(main_window.isEnabled());
  EXPECT_FALSE(form.WindowsDisabled());
}

TEST_F(WaitFormTest, BackgroundModeMinimisesAndRestoreStartsAgain) {
  QWidget main_window;
  main_window.show();
  TfrmWait form;
  form.pb->setValue(10);
  form.Start("Importing");
  form.show();
  // Abort is clicked first so the test can see that a restore clears Aborted.
  form.btnCancel->click();
  ASSERT_TRUE(form.Aborted());

  // Background Mode hides the form, re-enables the other windows and minimises the whole
  // application.
  form.btnBgMode->click();
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(main_window.isEnabled());
  EXPECT_TRUE(TApplication::Instance().IsMinimized());
  EXPECT_TRUE(main_window.isMinimized());

  // The wait window's handler starts it again with the same message, Aborted cleared and ShowTimer
  // armed.
  TApplication::Instance().Restore();  // the user restores the application
  EXPECT_FALSE(main_window.isMinimized());
  EXPECT_FALSE(form.Aborted());
  EXPECT_EQ(form.lMessage->text(), "Importing");
  EXPECT_TRUE(form.ShowTimer->isActive());
  EXPECT_EQ(restores_, 0);  // the wait window's handler ran, not the application's
  RunEventsFor(700);
  EXPECT_TRUE(form.isVisible());

  // The application's own handler is back.
  form.hide();
  // After that one restore the application's handler is back, so this second minimise and restore
  // reaches it and the count becomes 1.
  TApplication::Instance().Minimize();
  TApplication::Instance().Restore();
  EXPECT_EQ(restores_, 1);
  form.Finish();
}

TEST_F(WaitFormTest, FinishInBackgroundModeGivesBackTheHandlerAndRestores) {
  TfrmWait form;
  form.Start("Restructuring");
  form.show();
  form.btnBgMode->click();
  ASSERT_TRUE(TApplication::Instance().IsMinimized());
  form.Finish();
  EXPECT_FALSE(TApplication::Instance().IsMinimized());
  EXPECT_EQ(restores_, 1);  // restored through the application's own handler
  EXPECT_FALSE(form.ShowTimer->isActive());
  RunEventsFor(700);
  EXPECT_FALSE(form.isVisible());
}

// Start runs twice in background mode and the form is freed without Finish. Its destruction must
// restore through the application's handler and leave no handler pointing into the freed window.
TEST_F(WaitFormTest, StartingAgainInBackgroundModeKeepsTheApplicationsHandler) {
  {
    TfrmWait form;
    form.Start("Copying");
    form.btnBgMode->click();
    form.Start("Copying, second pass");
  }  // freed while minimised
  EXPECT_EQ(restores_, 1);  // finishing restored the application through its own handler
  TApplication::Instance().Minimize();
  TApplication::Instance().Restore();  // no handler into the freed window is left
  EXPECT_EQ(restores_, 2);
}

// A window freed while shown after background mode re-enables the others, un-minimises the
// application and restores it once through the application's handler.
TEST_F(WaitFormTest, FreeingAnUnfinishedWindowGivesEverythingBack) {
  QWidget main_window;
  main_window.show();
  {
    TfrmWait form;
    form.Start("Copying");
    form.show();
    form.btnBgMode->click();
    form.show();
    EXPECT_FALSE(main_window.isEnabled());
  }
  EXPECT_TRUE(main_window.isEnabled());
  EXPECT_FALSE(TApplication::Instance().IsMinimized());
  EXPECT_EQ(restores_, 1);
}

}  // namespace
}  // namespace platform
