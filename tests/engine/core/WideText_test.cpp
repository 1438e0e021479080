/*
 * Checks wide upper- and lower-casing on accented text and an empty string, and that upper-casing
 * calls whatever procedure CharUpperBuffWProc holds.
 */
#include "engine/core/WideText.h"

#include <gtest/gtest.h>

namespace kst {
namespace {

size_t Shout(char16_t* text, size_t count) {
  for (size_t i = 0; i < count; ++i) text[i] = u'!';
  return count;
}

TEST(WideText, CaseThroughTheProcessPointers) {
  EXPECT_EQ(WideUpperCase(u"árvíztűrő tükörfúrógép"), u"ÁRVÍZTŰRŐ TÜKÖRFÚRÓGÉP");
  EXPECT_EQ(WideLowerCase(u"ÁRVÍZTŰRŐ"), u"árvíztűrő");
  EXPECT_EQ(WideUpperCase(u""), u"");
  const TCharCaseBuffWProc saved = CharUpperBuffWProc;
  CharUpperBuffWProc = Shout;
  EXPECT_EQ(WideUpperCase(u"ab"), u"!!");
  // Put back so later tests get the real conversion again.
  CharUpperBuffWProc = saved;
}

}  // namespace
}  // namespace kst
