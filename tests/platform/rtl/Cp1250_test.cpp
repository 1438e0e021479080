#include "platform/rtl/Cp1250.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Cp1250, HungarianLettersRoundTrip) {
  // "Árvíztűrő tükörfúrógép" in cp1250 bytes.
  const std::string ansi = "\xC1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p";
  const std::string utf8 = "Árvíztűrő tükörfúrógép";
  EXPECT_EQ(Cp1250ToUtf8(ansi), utf8);
  EXPECT_EQ(Utf8ToCp1250(utf8), ansi);
  EXPECT_EQ(Cp1250ToUtf16(ansi), u"Árvíztűrő tükörfúrógép");
  EXPECT_EQ(Utf16ToCp1250(u"Árvíztűrő tükörfúrógép"), ansi);
  EXPECT_EQ(Cp1250ToWideChar(0x80), u'€');
  EXPECT_EQ(WideCharToCp1250(u'Ő'), 0xD5);
}

TEST(Cp1250, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf16ToCp1250(Cp1250ToUtf16(all)), all);
  EXPECT_EQ(Utf8ToCp1250(Cp1250ToUtf8(all)), all);
}

TEST(Cp1250, UnmappedCharactersBecomeQuestionMarks) {
  // Cyrillic, CJK, a surrogate pair (one unit each) and 'ñ' have no byte.
  EXPECT_EQ(Utf16ToCp1250(u"aЖ中\U0001F600ñb"), "a?????b");
  EXPECT_FALSE(WideCharHasCp1250(u'ñ'));
  EXPECT_TRUE(WideCharHasCp1250(u'ő'));
  // UTF-8 goes per code point; malformed bytes become '?' too.
  EXPECT_EQ(Utf8ToCp1250("a\U0001F600b"), "a?b");
  EXPECT_EQ(Utf8ToCp1250("a\xC3"), "a?");
  EXPECT_EQ(Utf8ToCp1250("\xC0\x80x"), "??x");  // overlong NUL
}

// A name from a window (UTF-16) is taken only whole: a character the code
// page cannot hold, a lone surrogate included, refuses it.
TEST(Cp1250, ANameFromUtf16IsTakenExactlyOrRefused) {
  std::string ansi = "untouched";
  EXPECT_TRUE(Utf16ToCp1250Exact(u"/tmp/Játék/árvíztűrő tükörfúrógép.jpg", &ansi));
  EXPECT_EQ(ansi, "/tmp/J\xE1t\xE9k/\xE1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p.jpg");
  for (const std::u16string& refused :
       {std::u16string(u"日本.jpg"), std::u16string(u"espa\u00F1ol.jpg"), std::u16string(u"\U0001F600.jpg"),
        std::u16string(1, char16_t{0xDC80}) + u".jpg", std::u16string(u"\uFFFD.jpg")}) {
    ansi = "untouched";
    EXPECT_FALSE(Utf16ToCp1250Exact(refused, &ansi));
    EXPECT_EQ(ansi, "untouched");
  }
}

TEST(Cp1250, Utf8AndUtf16) {
  const std::u16string wide = u"ő\U0001F600€";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(wide)), wide);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xD800})), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace platform
