#include "platform/ui/MessageBox.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QPainter>

#include "tests/support/MessageRecorder.h"
#include "tests/support/QtTestApp.h"

namespace platform {
namespace {

TEST(MessageBox, ShowsCaptionTextImageAndOkOnlyAndReturnsWhenClosed) {
  kst::test::TestApp();
  kst::test::MessageRecorder recorder;
  QPixmap image(32, 32);
  image.fill(Qt::red);
  ShowCustomMessage(nullptr, QStringLiteral("Brumvest"), QString::fromUtf8("Első sor\nmásodik"), image);
  ShowCustomMessage(nullptr, QStringLiteral("Other"), QStringLiteral("second"), QPixmap());

  ASSERT_EQ(recorder.shown.size(), 2u);
  EXPECT_EQ(recorder.shown[0].caption, "Brumvest");
  EXPECT_EQ(recorder.shown[0].text, "Első sor\nmásodik");
  EXPECT_EQ(recorder.shown[0].buttons, std::vector<std::string>{"OK"});
  EXPECT_TRUE(recorder.shown[0].has_image);
  EXPECT_EQ(recorder.Texts()[1], "second");
  EXPECT_FALSE(recorder.shown[1].has_image);
}

TEST(MessageBox, AQuestionAnswersThePressedButtonAndEscAnswersTheLast) {
  kst::test::TestApp();
  kst::test::MessageRecorder recorder;
  const QStringList buttons = {QStringLiteral("Igen"), QStringLiteral("Nem")};
  recorder.Answers = {"Igen", "Nem"};
  EXPECT_EQ(ShowCustomQuestion(nullptr, QStringLiteral("Brumvest"), QStringLiteral("a?"), QPixmap(), buttons), 0);
  EXPECT_EQ(ShowCustomQuestion(nullptr, QStringLiteral("Brumvest"), QStringLiteral("b?"), QPixmap(), buttons), 1);
  // Unanswered: Esc, which presses the last button.
  EXPECT_EQ(ShowCustomQuestion(nullptr, QStringLiteral("Brumvest"), QStringLiteral("c?"), QPixmap(), buttons), 1);
  ASSERT_EQ(recorder.shown.size(), 3u);
  EXPECT_EQ(recorder.shown[0].caption, "Brumvest");
  EXPECT_EQ(recorder.shown[0].buttons, (std::vector<std::string>{"Igen", "Nem"}));

  // The first button is the default one: Enter presses it.
  platform::TMessageHook previous = SetMessageHook([](QMessageBox& box) {
    EXPECT_EQ(box.defaultButton()->text(), QStringLiteral("OK"));
    EXPECT_EQ(box.escapeButton()->text(), QString::fromUtf8("Mégse"));
    box.defaultButton()->click();
  });
  EXPECT_EQ(ShowCustomQuestion(nullptr, QStringLiteral("c"), QStringLiteral("d?"), QPixmap(),
                               {QStringLiteral("OK"), QString::fromUtf8("Mégse")}),
            0);
  SetMessageHook(std::move(previous));
}

TEST(MessageBox, TheRecorderPutsBackTheHookBeforeIt) {
  kst::test::TestApp();
  kst::test::MessageRecorder outer;
  {
    kst::test::MessageRecorder inner;
    ShowCustomMessage(nullptr, QStringLiteral("c"), QStringLiteral("inner"), QPixmap());
    EXPECT_EQ(inner.Texts(), std::vector<std::string>{"inner"});
  }
  ShowCustomMessage(nullptr, QStringLiteral("c"), QStringLiteral("outer"), QPixmap());
  EXPECT_EQ(outer.Texts(), std::vector<std::string>{"outer"});
}

}  // namespace
}  // namespace platform
