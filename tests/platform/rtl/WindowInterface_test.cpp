/*
 * Checks the replaceable window interface returned by Windows(). Its silent default answers
 * prompts without showing anything. ScopedWindows installs another implementation for its lifetime
 * and then puts back the one before. The scripted test implementation replays queued answers,
 * records messages, exceptions and wait windows, and can abort a wait window at a set progress.
 */
#include "platform/rtl/WindowInterface.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/ScriptedWindows.h"

namespace platform {
namespace {

using kst::test::ScopedWindows;
using kst::test::ScriptedWindows;

TEST(WindowInterface, SilentDefaultAnswersAsAProgramWithoutWindows) {
  TWindowInterface& silent = Windows();
  std::string password = "kept";
  // The silent default cancels a password prompt and leaves the text as it was.
  EXPECT_FALSE(silent.ExecutePassword("", password));
  EXPECT_EQ(password, "kept");

  // The silent answer is No when that button is offered, else OK, else Cancel, else mrNone, as the
  // table shows.
  struct Case {
    TMsgDlgButtons buttons;
    TModalResult answer;
  } cases[] = {
      {MsgDlgButtons({mbYes, mbNo}), mrNo},
      {MsgDlgButtons({mbYes, mbNo, mbCancel}), mrNo},
      {MsgDlgButtons({mbOK}), mrOk},
      {MsgDlgButtons({mbOK, mbCancel}), mrOk},
      {MsgDlgButtons({mbCancel, mbRetry}), mrCancel},
      {MsgDlgButtons({mbAbort}), mrNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(silent.MessageDlg("question", mtConfirmation, c.buttons), c.answer) << c.buttons;
  }

  auto wait = silent.CreateWaitWindow();
  wait->SetProgress(0);
  wait->Start("Copying");
  for (int p = 0; p <= 100; p += 10) {
    wait->SetProgress(p);
    silent.ProcessMessages();
    EXPECT_FALSE(wait->Aborted());
  }
  wait->SetProgress(250);
  // Progress above 100 is held at 100.
  EXPECT_EQ(wait->Progress(), 100);
  wait->Finish();
  EXPECT_TRUE(wait->Finished());
}

TEST(WindowInterface, InstalledInterfaceIsUsedAndTheDefaultComesBack) {
  TWindowInterface* const before = &Windows();
  {
    ScriptedWindows scripted;
    ScopedWindows installed(scripted);
    EXPECT_EQ(&Windows(), &scripted);
  }
  // Leaving the scope restores the interface that was installed before, not a fixed default.
  EXPECT_EQ(&Windows(), before);
}

TEST(WindowInterface, ScriptedInterfaceAnswersThePasswordPrompt) {
  ScriptedWindows scripted;
  // Each prompt takes the next entry; nullopt stands for a cancelled prompt.
  scripted.Passwords = {std::nullopt, std::string("secret"), std::string("")};
  ScopedWindows installed(scripted);

  std::string password = "old";
  EXPECT_FALSE(Windows().ExecutePassword("", password));  // cancelled: unchanged
  EXPECT_EQ(password, "old");
  EXPECT_TRUE(Windows().ExecutePassword("", password));
  EXPECT_EQ(password, "secret");
  EXPECT_TRUE(Windows().ExecutePassword("", password));  // an empty text is an answer too
  EXPECT_EQ(password, "");
  EXPECT_FALSE(Windows().ExecutePassword("", password));  // script exhausted: cancel
  // All four prompts are recorded, including the one after the script ran out.
  EXPECT_EQ(scripted.PasswordNames.size(), 4u);
}

TEST(WindowInterface, ScriptedInterfaceAbortsAWaitWindowAndRecordsMessages) {
  ScriptedWindows scripted;
  scripted.AbortAtProgress = 40;
  scripted.Answers = {mrYes};
  ScopedWindows installed(scripted);

  EXPECT_EQ(Windows().MessageDlg("Repair?", mtConfirmation, MsgDlgButtons({mbYes, mbNo})), mrYes);
  // With Answers used up, the next Yes/No dialog gets mrNo.
  EXPECT_EQ(Windows().MessageDlg("Again?", mtConfirmation, MsgDlgButtons({mbYes, mbNo})), mrNo);
  Windows().ShowException(std::runtime_error("boom"));
  EXPECT_EQ(scripted.Messages, (std::vector<std::string>{"Repair?", "Again?"}));
  EXPECT_EQ(scripted.Exceptions, (std::vector<std::string>{"boom"}));

  int steps = 0;
  {
    auto wait = Windows().CreateWaitWindow();
    wait->Start("Repairing");
    // Aborted is checked before each step. The steps at 0, 20 and 40 run; SetProgress(40) reaches
    // AbortAtProgress, so the loop stops with steps at 3.
    for (int p = 0; p <= 100 && !wait->Aborted(); p += 20, ++steps) wait->SetProgress(p);
  }  // freed without Finish: finished on the way out
  EXPECT_EQ(steps, 3);
  ASSERT_EQ(scripted.WaitWindows.size(), 1u);
  EXPECT_TRUE(scripted.WaitWindows[0]->Finished);
  EXPECT_EQ(scripted.WaitWindows[0]->Starts, (std::vector<std::string>{"Repairing"}));
}

}  // namespace
}  // namespace platform
