#include "engine/core/LikeMatch.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/core/WideText.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/Cp1250.h"

namespace kst {
namespace {

struct LikeCase {
  const char* text;  // UTF-8, converted for each form
  const char* pattern;
  bool ci;
  bool expected;
};

// No escape unless the pattern uses '\'.
const LikeCase kCases[] = {
    {"abc", "a%", false, true},      {"abc", "%c", false, true},
    {"abc", "a_c", false, true},     {"abc", "%", false, true},
    {"abc", "abc%", false, true},    {"abc", "%b%", false, true},
    {"abc", "ab", false, false},     {"abc", "abc%%", false, false},
    {"", "%", false, true},          {"", "", false, true},
    {"", "_", false, false},         {"", "%%", false, false},
    {"abc", "%%", false, true},      {"abc", "abcd", false, false},
    {"abcd", "abc", false, false},   {"abc", "___", false, true},
    {"abc", "____", false, false},   {"ABC", "a%", true, true},
    {"ABC", "a%", false, false},     {"a%c", "a\\%c", false, true},
    {"abc", "a\\%c", false, false},  {"a_c", "a\\_c", false, true},
    {"abc", "a\\_c", false, false},  {"a\\c", "a\\\\c", false, true},
    {"abc", "abc\\", false, false},  {"ab", "ab\\", false, false},
    {"abc", "ab\\c", false, true},   {"ÁRVÍZ", "árv%", true, true},
    {"ÁRVÍZ", "árv%", false, false}, {"tűz", "t_z", false, true},
    {"tűz", "tuz", true, false},     {"xyz", "%y%z", false, true},
    {"xyzz", "%z%z", false, true},   {"ab", "a%b%", false, true},
};

TEST(LikeMatch, Cases) {
  for (const auto& c : kCases) {
    const std::string text = platform::Utf8ToCp1250(c.text);
    const std::string pattern = platform::Utf8ToCp1250(c.pattern);
    const bool esc = pattern.find('\\') != std::string::npos;
    EXPECT_EQ(LikeMatch(text, pattern, esc, c.ci, '\\'), c.expected)
        << "'" << c.text << "' LIKE '" << c.pattern << "' ci=" << c.ci;
    EXPECT_EQ(WideLikeMatch(platform::Utf8ToUtf16(c.text), platform::Utf8ToUtf16(c.pattern), esc,
                            c.ci, u'\\'),
              c.expected)
        << "wide '" << c.text << "' LIKE '" << c.pattern << "' ci=" << c.ci;
  }
  // Without the escape flag the escape character is an ordinary one.
  EXPECT_FALSE(LikeMatch("a%c", "a\\%c", false, false, '\\'));
  EXPECT_TRUE(LikeMatch("a\\xyc", "a\\%c", false, false, '\\'));
}

TEST(LikeMatch, PathologicalPatternIsFast) {
  // The recursive matcher needed time exponential in the number of '%' here.
  const std::string text(5000, 'a');
  EXPECT_FALSE(LikeMatch(text, "%a%a%a%a%a%a%a%a%b", false, false, 0));
  EXPECT_TRUE(LikeMatch(text + "b", "%a%a%a%a%a%a%a%a%b", false, false, 0));
  const std::u16string wide(5000, u'a');
  EXPECT_FALSE(WideLikeMatch(wide, u"%a%a%a%a%a%a%a%a%b", false, true, 0));
}

// The recursive matcher as the rules state it, the mended corners included.
bool Reference(const std::string& s, size_t t, const std::string& p, size_t q, bool esc, bool ci) {
  const size_t n = s.size(), m = p.size();
  if (p.compare(q, std::string::npos, "%") == 0) return true;
  if (t == n) return q == m;
  if (q == m) return false;
  if (p[q] == '%') {
    for (size_t i = t; i < n; ++i)
      if (Reference(s, i, p, q + 1, esc, ci)) return true;
    return false;
  }
  if (p[q] == '_') return Reference(s, t + 1, p, q + 1, esc, ci);
  size_t lit = q;
  if (esc && p[q] == '\\' && ++lit == m) return false;
  const bool equal = s[t] == p[lit] || (ci && std::tolower(s[t]) == std::tolower(p[lit]));
  return equal && Reference(s, t + 1, p, lit + 1, esc, ci);
}

TEST(LikeMatch, AgreesWithTheRecursiveRules) {
  std::mt19937 rng(20240611);
  const std::string alphabet = "abA%_\\";
  auto random_text = [&](int max_len) {
    std::string s(rng() % (max_len + 1), ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string text = random_text(7);
    const std::string pattern = random_text(6);
    const bool esc = rng() % 2, ci = rng() % 2;
    const bool expected = Reference(text, 0, pattern, 0, esc, ci);
    ASSERT_EQ(LikeMatch(text, pattern, esc, ci, '\\'), expected)
        << "'" << text << "' LIKE '" << pattern << "' esc=" << esc << " ci=" << ci;
    if (i % 4 == 0) {
      ASSERT_EQ(WideLikeMatch(platform::Cp1250ToUtf16(text), platform::Cp1250ToUtf16(pattern), esc,
                              ci, u'\\'),
                expected)
          << "wide '" << text << "' LIKE '" << pattern << "'";
    }
  }
}

int g_wide_compares = 0;
int CountingCompare(uint32_t flags, std::u16string_view a, std::u16string_view b) {
  ++g_wide_compares;
  return platform::CompareStringW(flags, a, b);
}

TEST(LikeMatch, WideFormComparesThroughTheProcessPointer) {
  const TCompareStringWProc saved = CompareStringWProc;
  CompareStringWProc = CountingCompare;
  g_wide_compares = 0;
  EXPECT_TRUE(WideLikeMatch(u"Árvíz", u"árvíz", false, true, 0));
  EXPECT_GT(g_wide_compares, 0);
  CompareStringWProc = saved;
  // The "rest is %" test is a locale compare ignoring case in the wide form:
  // a full-width percent sign differs from '%' only in width.
  EXPECT_TRUE(WideLikeMatch(u"abc", u"abc\uFF05", false, false, 0));
  EXPECT_FALSE(LikeMatch("abc", "abc?", false, false, 0));
}

}  // namespace
}  // namespace kst
