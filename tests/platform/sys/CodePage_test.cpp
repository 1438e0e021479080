// The cp1250 table and the exact conversion of names between the code page
// and UTF-8: every byte goes out to a character of its own and comes back,
// the Hungarian letters have their known bytes both ways, and what the code
// page cannot hold (another script, an emoji, bytes that are not UTF-8) is
// refused instead of becoming a '?' or another letter.
#include "platform/sys/CodePage.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace platform {
namespace {

TEST(CodePage, EveryByteGoesOutAsACharacterOfItsOwnAndComesBack) {
  std::set<std::string> forms;
  for (int b = 1; b < 256; ++b) {
    const std::string ansi(1, static_cast<char>(b));
    const std::string utf8 = Cp1250ToUtf8(ansi);
    forms.insert(utf8);
    std::string back;
    ASSERT_TRUE(Utf8ToCp1250Exact(utf8, &back)) << b;
    EXPECT_EQ(back, ansi) << b;
    EXPECT_EQ(WideCharToCp1250(Cp1250ToWideChar(static_cast<uint8_t>(b))), b);
  }
  EXPECT_EQ(forms.size(), 255u) << "two bytes would name one file";
  // The bytes cp1250 leaves undefined stand for the C1 control of their value.
  for (uint8_t b : {0x81, 0x83, 0x88, 0x90, 0x98}) EXPECT_EQ(Cp1250ToWideChar(b), char16_t{b});
}

TEST(CodePage, HungarianLettersHaveTheirBytesBothWays) {
  struct Letter {
    const char* utf8;
    uint8_t byte;
  };
  const Letter letters[] = {
      {"á", 0xE1}, {"é", 0xE9}, {"í", 0xED}, {"ó", 0xF3}, {"ö", 0xF6}, {"ő", 0xF5}, {"ú", 0xFA}, {"ü", 0xFC},
      {"ű", 0xFB}, {"Á", 0xC1}, {"É", 0xC9}, {"Í", 0xCD}, {"Ó", 0xD3}, {"Ö", 0xD6}, {"Ő", 0xD5}, {"Ú", 0xDA},
      {"Ü", 0xDC}, {"Ű", 0xDB}, {"€", 0x80}, {"„", 0x84}, {"”", 0x94},
  };
  for (const Letter& l : letters) {
    EXPECT_EQ(Cp1250ToUtf8(std::string(1, static_cast<char>(l.byte))), l.utf8);
    std::string ansi;
    ASSERT_TRUE(Utf8ToCp1250Exact(l.utf8, &ansi)) << l.utf8;
    EXPECT_EQ(ansi, std::string(1, static_cast<char>(l.byte))) << l.utf8;
  }
  std::string name;
  ASSERT_TRUE(Utf8ToCp1250Exact("/home/Játék/árvíztűrő tükörfúrógép.jpg", &name));
  EXPECT_EQ(name, "/home/J\xE1t\xE9k/\xE1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p.jpg");
  EXPECT_EQ(Cp1250ToUtf8(name), "/home/Játék/árvíztűrő tükörfúrógép.jpg");
}

TEST(CodePage, WhatTheCodePageCannotHoldIsRefusedNeverReplaced) {
  const struct {
    const char* what;
    std::string utf8;
  } refused[] = {
      {"Cyrillic", "képЖ.jpg"},
      {"CJK", "日本.jpg"},
      {"n with tilde (Latin-1, not cp1250)", "espa\xC3\xB1ol.jpg"},
      {"an emoji beyond the BMP", "a\xF0\x9F\x98\x80.jpg"},
      {"U+FFFD itself", "a\xEF\xBF\xBD.jpg"},
      {"a Latin-1 byte on disk", "k\xE9p.jpg"},
      {"a truncated sequence", "k\xC3"},
      {"an overlong slash", "a\xC0\xAF" "b"},
      {"an encoded surrogate", "a\xED\xA0\x80"},
      {"a byte beyond UTF-8", "a\xFF"},
      {"a lone continuation byte", "a\x80"},
  };
  for (const auto& r : refused) {
    std::string ansi = "untouched";
    EXPECT_FALSE(Utf8ToCp1250Exact(r.utf8, &ansi)) << r.what;
    EXPECT_EQ(ansi, "untouched") << r.what;
  }
  // The sign itself, where it is a character, goes through.
  std::string ansi;
  EXPECT_TRUE(Utf8ToCp1250Exact("mi?.jpg", &ansi));
  EXPECT_EQ(ansi, "mi?.jpg");
  EXPECT_TRUE(Utf8ToCp1250Exact("", &ansi));
  EXPECT_EQ(ansi, "");
}

}  // namespace
}  // namespace platform
