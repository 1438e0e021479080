#include "engine/core/LikeMatch.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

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

// The rules once more, over any text type, with the character compare and the
// "rest is %" test given: the reference for matchers kept across many texts
// and patterns, over characters the locale compare treats specially.
template <class S, class Equal, class RestIsPercent>
bool ReferenceWith(const S& s, size_t t, const S& p, size_t q, bool esc, typename S::value_type escape, Equal equal,
                   RestIsPercent rest_is_percent) {
  using C = typename S::value_type;
  const size_t n = s.size(), m = p.size();
  if (rest_is_percent(p.substr(q))) return true;
  if (t == n) return q == m;
  if (q == m) return false;
  if (p[q] == C('%')) {
    for (size_t i = t; i < n; ++i)
      if (ReferenceWith(s, i, p, q + 1, esc, escape, equal, rest_is_percent)) return true;
    return false;
  }
  if (p[q] == C('_')) return ReferenceWith(s, t + 1, p, q + 1, esc, escape, equal, rest_is_percent);
  size_t lit = q;
  if (esc && p[q] == escape && ++lit == m) return false;
  return equal(s[t], p[lit]) && ReferenceWith(s, t + 1, p, lit + 1, esc, escape, equal, rest_is_percent);
}

uint32_t Flags(bool ci) { return platform::kSortStringSort | (ci ? platform::kNormIgnoreCase : 0); }

// One matcher kept across patterns, flags and texts (as a LIKE node keeps it
// across rows) answers as the rules do, with letters of both cases, accented
// letters, blanks and control characters the collation ignores, '_', '%' and
// the escape; the wide form also with a full-width percent sign, which
// compares equal to '%' ignoring case, and characters beyond Latin-1.
TEST(LikeMatch, AKeptMatcherAgreesWithTheRulesOverTheLocaleCompare) {
  std::mt19937 rng(4711);
  TKSTLikeMatcher kept;
  const std::string ansi_alphabet = platform::Utf8ToCp1250("aA%_\\ xáÁő\x01\x02");
  const std::u16string wide_alphabet = u"aA%_\\ x\u00e1\u00c1\u0151\u0001\uff05\uff41";
  for (int i = 0; i < 6000; ++i) {
    const bool esc = rng() % 2, ci = rng() % 2;
    std::string pattern(rng() % 7, ' ');
    for (char& c : pattern) c = ansi_alphabet[rng() % ansi_alphabet.size()];
    for (int k = 0; k < 4; ++k) {
      std::string text(rng() % 8, ' ');
      for (char& c : text) c = ansi_alphabet[rng() % ansi_alphabet.size()];
      const bool expected = ReferenceWith(
          text, 0, pattern, 0, esc, '\\',
          [&](char a, char b) {
            return a == b || platform::CompareStringA(Flags(ci), std::string_view(&a, 1), std::string_view(&b, 1)) ==
                                 platform::kCompareEqual;
          },
          [](std::string_view rest) { return rest == "%"; });
      ASSERT_EQ(kept.Match(text, pattern, esc, ci, '\\'), expected)
          << "'" << text << "' LIKE '" << pattern << "' esc=" << esc << " ci=" << ci;
    }
    std::u16string wide_pattern(rng() % 7, u' ');
    for (char16_t& c : wide_pattern) c = wide_alphabet[rng() % wide_alphabet.size()];
    for (int k = 0; k < 4; ++k) {
      std::u16string text(rng() % 8, u' ');
      for (char16_t& c : text) c = wide_alphabet[rng() % wide_alphabet.size()];
      const bool expected = ReferenceWith(
          text, 0, wide_pattern, 0, esc, u'\\',
          [&](char16_t a, char16_t b) {
            return a == b || platform::CompareStringW(Flags(ci), std::u16string_view(&a, 1),
                                                      std::u16string_view(&b, 1)) == platform::kCompareEqual;
          },
          [](std::u16string_view rest) {
            return rest == u"%" || (!rest.empty() && platform::CompareStringW(Flags(true), rest, u"%") ==
                                                         platform::kCompareEqual);
          });
      ASSERT_EQ(kept.Match(text, wide_pattern, esc, ci, u'\\'), expected)
          << "wide '" << platform::Utf16ToUtf8(text) << "' LIKE '" << platform::Utf16ToUtf8(wide_pattern)
          << "' esc=" << esc << " ci=" << ci;
    }
  }
}

// The shapes the matcher searches for as substrings, over long texts: an
// infix, a suffix, a prefix, several infixes, with and without '_', a
// pattern found only at the text's end or beginning, and texts one short.
// The rules remembered per (text position, pattern position): the reference
// for long texts (case-sensitive ASCII, no escape).
class MemoReference {
 public:
  MemoReference(const std::string& s, const std::string& p)
      : s_(s), p_(p), memo_((s.size() + 1) * (p.size() + 1), -1) {}
  bool At(size_t t, size_t q) {
    int8_t& m = memo_[t * (p_.size() + 1) + q];
    if (m < 0) m = Decide(t, q) ? 1 : 0;
    return m == 1;
  }

 private:
  bool Decide(size_t t, size_t q) {
    if (p_.compare(q, std::string::npos, "%") == 0) return true;
    if (t == s_.size()) return q == p_.size();
    if (q == p_.size()) return false;
    if (p_[q] == '%') {
      for (size_t i = t; i < s_.size(); ++i)
        if (At(i, q + 1)) return true;
      return false;
    }
    return (p_[q] == '_' || p_[q] == s_[t]) && At(t + 1, q + 1);
  }
  const std::string& s_;
  const std::string& p_;
  std::vector<int8_t> memo_;
};

TEST(LikeMatch, LongTextsAgainstCommonShapes) {
  std::mt19937 rng(99);
  TKSTLikeMatcher kept;
  for (int i = 0; i < 300; ++i) {
    std::string text(static_cast<size_t>(rng() % 120), ' ');
    for (char& c : text) c = "abcab "[rng() % 6];
    const size_t a = rng() % (text.size() + 1), len = rng() % 5;
    const std::string piece = text.substr(a, len);
    const std::string shapes[] = {"%" + piece + "%", "%" + piece, piece + "%",   "%" + piece + "%" + piece + "%",
                                  "%_" + piece + "%", "%" + piece + "_", "_%" + piece, piece + "%c%" + piece};
    for (const std::string& pattern : shapes) {
      const bool expected = MemoReference(text, pattern).At(0, 0);
      ASSERT_EQ(kept.Match(text, pattern, false, false, 0), expected) << "'" << text << "' LIKE '" << pattern << "'";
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

// A matcher compiled on one thread is used on another after the first has
// ended (a filter or a prepared query handed between threads): its
// character sets are its own, not the ended thread's tables. A thread
// started in between takes the ended one's place and fills its own tables
// for other characters.
TEST(LikeMatch, AMatcherCompiledOnAThreadThatEndedStillAnswers) {
  TKSTLikeMatcher kept;
  bool on_worker = false;
  std::thread([&] { on_worker = kept.Match("abc", "a%", false, false, 0); }).join();
  ASSERT_TRUE(on_worker);
  for (int i = 0; i < 4; ++i)
    std::thread([] {
      TKSTLikeMatcher other;
      EXPECT_TRUE(other.Match("xyz", "x_z", false, true, 0));
    }).join();
  EXPECT_TRUE(kept.Match("abc", "a%", false, false, 0));
  EXPECT_TRUE(kept.Match("axyz", "a%", false, false, 0));
  EXPECT_FALSE(kept.Match("bc", "a%", false, false, 0));
  // Case-blind sets learnt on a thread that ended, likewise.
  std::thread([&] { on_worker = kept.Match("\xC1rv", "\xE1%", false, true, 0); }).join();
  EXPECT_TRUE(on_worker);
  std::thread([] { EXPECT_TRUE(LikeMatch("q", "Q", false, true, 0)); }).join();
  EXPECT_TRUE(kept.Match("\xC1rv", "\xE1%", false, true, 0));
  EXPECT_TRUE(kept.Match("\xE1", "\xE1%", false, true, 0));
}

}  // namespace
}  // namespace kst
