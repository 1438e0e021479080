#include "platform/ui/Edit.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "tests/support/OperatorInput.h"
#include "tests/support/QtTestApp.h"

namespace platform {
namespace {

using kst::test::PressKey;
using kst::test::TypeText;

TEST(Edit, TheLimitHoldsForTypingAndPastingNotForTheProgramsOwnText) {
  kst::test::TestApp();
  TEdit edit;
  edit.SetMaxLength(5);
  TypeText(edit, QStringLiteral("abcdefg"));
  EXPECT_EQ(edit.text(), QStringLiteral("abcde"));

  edit.setText(QStringLiteral("a proposed name"));
  EXPECT_EQ(edit.text(), QStringLiteral("a proposed name")) << "shown whole";
  PressKey(edit, Qt::Key_End);
  TypeText(edit, QStringLiteral("s"));
  EXPECT_EQ(edit.text(), QStringLiteral("a proposed name")) << "not lengthened";
  PressKey(edit, Qt::Key_Backspace);
  EXPECT_EQ(edit.text(), QStringLiteral("a proposed nam")) << "shortened";
  TypeText(edit, QStringLiteral("e"));
  EXPECT_EQ(edit.text(), QStringLiteral("a proposed nam"));

  edit.clear();
  QGuiApplication::clipboard()->setText(QStringLiteral("123456"));
  PressKey(edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit.text(), QString()) << "a paste that does not fit";
  QGuiApplication::clipboard()->setText(QStringLiteral("1234"));
  PressKey(edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit.text(), QStringLiteral("1234"));

  edit.SetMaxLength(0);
  TypeText(edit, QStringLiteral("5678"));
  EXPECT_EQ(edit.text(), QStringLiteral("12345678")) << "no limit";
}

}  // namespace
}  // namespace platform
