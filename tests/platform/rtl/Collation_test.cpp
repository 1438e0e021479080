#include "platform/rtl/Collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/Cp1250.h"

namespace platform {
namespace {

int A(uint32_t flags, const char* a, const char* b) {
  return CompareStringA(flags, Utf8ToCp1250(a), Utf8ToCp1250(b));
}

TEST(Collation, HungarianOrder) {
  ASSERT_EQ(CollationLocale(), "hu");
  // "cs", "gy", "sz", "zs" are letters of their own, sorted after c, g, s, z.
  std::vector<std::string> words = {"zsemle", "csiga", "dió", "cukor", "gyufa", "győz", "zebra",
                                    "szilva", "sült", "ostor", "öröm", "ólom"};
  std::vector<std::string> expected = {"cukor", "csiga", "dió", "győz", "gyufa", "ólom",
                                       "ostor", "öröm", "sült", "szilva", "zebra", "zsemle"};
  std::sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
    return A(kSortStringSort, a.c_str(), b.c_str()) == kCompareLess;
  });
  EXPECT_EQ(words, expected);

  // Ignoring case, capitals sort among the small letters by the same rules.
  std::vector<std::string> mixed = {"Zsemle", "CSIGA", "dió", "Cukor", "GYUFA", "győz", "ZEBRA",
                                    "Szilva", "SÜLT", "ostor", "Öröm", "ÓLOM"};
  std::sort(mixed.begin(), mixed.end(), [](const std::string& a, const std::string& b) {
    return A(kSortStringSort | kNormIgnoreCase, a.c_str(), b.c_str()) == kCompareLess;
  });
  EXPECT_EQ(mixed, (std::vector<std::string>{"Cukor", "CSIGA", "dió", "győz", "GYUFA", "ÓLOM",
                                             "ostor", "Öröm", "SÜLT", "Szilva", "ZEBRA", "Zsemle"}));
}

TEST(Collation, CaseAndFlags) {
  struct Case {
    uint32_t flags;
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {kSortStringSort, "alma", "alma", kCompareEqual},
      {kSortStringSort, "alma", "Alma", kCompareLess},  // lower case first
      {kSortStringSort | kNormIgnoreCase, "alma", "ALMA", kCompareEqual},
      {kSortStringSort | kNormIgnoreCase, "Árvíz", "árvíz", kCompareEqual},
      // Ignore case keeps accents apart.
      {kSortStringSort | kNormIgnoreCase, "árvíz", "arviz", kCompareGreater},
      {kSortStringSort, "", "a", kCompareLess},
      // Punctuation counts in string sort ...
      {kSortStringSort, "co-op", "coop", kCompareLess},
      {kSortStringSort, "a b", "ab", kCompareLess},
      // ... and in word sort hyphens are passed over first.
      {0, "co-op", "coopa", kCompareLess},
      {0, "co-opz", "coopa", kCompareGreater},
      {0, "co-op", "coop", kCompareLess},  // then they decide
  };
  for (const auto& c : cases)
    EXPECT_EQ(A(c.flags, c.a, c.b), c.expected) << c.a << " / " << c.b << " flags " << c.flags;
  EXPECT_EQ(CompareStringW(kNormIgnoreCase, u"Győr", u"GYŐR"), kCompareEqual);
  EXPECT_EQ(CompareStringW(0, u"Győr", u"Gyula"), kCompareLess);
  EXPECT_LT(AnsiCompareText("abc", "ABD"), 0);
  EXPECT_TRUE(AnsiSameText("abc", "ABC"));
  EXPECT_FALSE(AnsiSameStr("abc", "ABC"));
}

// Two texts share a text key exactly when they are the same text without
// case: names can be hashed by it.
TEST(Collation, TextKeysAreEqualExactlyForTheSameTextWithoutCase) {
  const std::string texts[] = {"abc",      "ABC",    "Abc",  "abd",   "a-b",   "ab",     "a_1",  "A_1",
                               "a_12",     "\xE1rv\xED" "z", "\xC1RV\xCD" "Z", "arviz", "ccs", "cscs", "Gy\xF5r",
                               "GY\xD5R", "",       " ",    "x y",   "X Y",   "stra\xDF" "e", "strasse"};
  for (const std::string& a : texts)
    for (const std::string& b : texts)
      EXPECT_EQ(AnsiTextKey(a) == AnsiTextKey(b), AnsiSameText(a, b)) << a << " / " << b;
}

// The ANSI compare answers many compares of mostly-ASCII keys itself, from
// the first difference; the wide compare always asks the collator. Both must
// give the same order.
std::u16string Widen(const std::string& cp1250) {
  std::u16string w;
  for (char c : cp1250) w += Cp1250ToWideChar(static_cast<uint8_t>(c));
  return w;
}

// AnsiSameText decides plain ASCII names itself; it must answer as the
// collator does (the wide compare always asks it) for every text: case
// pairs, the Hungarian double letters in every case ("ccs" is "cscs", "cS"
// is no "cs"), ignorable controls, word sort's hyphen, cp1250 letters and
// the space that only looks like one.
TEST(Collation, SameTextAnswersAsTheCollator) {
  const auto collator_same = [](const std::string& a, const std::string& b) {
    return CompareStringW(kNormIgnoreCase, Widen(a), Widen(b)) == kCompareEqual;
  };
  const char* pairs[][2] = {
      {"id", "ID"},        {"id", "Id"},       {"id", "idx"},      {"Name", "NAME"},   {"a_1", "A_1"},
      {"a1", "a 1"},       {"ccs", "cscs"},    {"CCS", "cscs"},    {"cs", "cS"},       {"cs", "CS"},
      {"ddzs", "dzsdzs"},  {"lly", "LYLY"},    {"ssz", "szsz"},    {"nny", "nyny"},    {"tty", "tyty"},
      {"a\x01" "b", "ab"}, {"a\tb", "ab"},     {"a-b", "ab"},      {"a-b", "a-B"},     {"a'b", "ab"},
      {"x y", "X Y"},      {"x y", "x\xA0y"},  {"arviz", "ARVIZ"}, {"\xE1rv\xED" "z", "\xC1RV\xCD" "Z"},
      {"arviz", "\xE1rviz"}, {"", ""},         {"", "\x01"},       {"Pont", "pont"},   {"k", "K "},
      // Word sort first compares without hyphens and apostrophes, where
      // "c-s" becomes the letter "cs".
      {"c-s", "C-S"},      {"c-s", "c-S"},     {"c-s", "cs"},      {"a'b", "a-b"},     {"-", "'"},
      {"--", ""},          {"TEMP_DB{1A2B-3C}", "temp_db{1a2b-3c}"}, {"x-y-z", "X-Y-Z"}, {"d-zs", "D-ZS"},
  };
  for (const auto& p : pairs) {
    EXPECT_EQ(AnsiSameText(p[0], p[1]), collator_same(p[0], p[1])) << p[0] << " / " << p[1];
    EXPECT_EQ(AnsiSameText(p[1], p[0]), collator_same(p[1], p[0])) << p[1] << " / " << p[0];
  }
  EXPECT_TRUE(AnsiSameText("ccs", "CSCS"));
  EXPECT_FALSE(AnsiSameText("Pont", "Pontok"));

  // Random pairs from a few letters, where case pairs and double letters
  // meet often, in Hungarian, Czech ("ch") and English.
  const std::string alphabet = Utf8ToCp1250("cszdgyhlnCSZDGYHLN1_ -'áÁ") + "\x01";
  std::mt19937 rng(20261214);
  const auto text = [&](size_t max) {
    std::string s;
    for (size_t n = rng() % (max + 1); n > 0; --n) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  const auto fold = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  for (const char* locale : {"hu", "cs", "en"}) {
    SetCollationLocale(locale);
    for (int i = 0; i < 20000; ++i) {
      const std::string a = text(5);
      // Half of the pairs differ in case only, where the answers part.
      const std::string b = i % 2 ? text(5) : (rng() % 2 ? fold(a) : a);
      ASSERT_EQ(AnsiSameText(a, b), collator_same(a, b)) << "'" << a << "' / '" << b << "' in " << locale;
    }
  }
  SetCollationLocale("hu");
}

void ExpectSameAsCollator(uint32_t flags, const std::string& a, const std::string& b) {
  ASSERT_EQ(CompareStringA(flags, a, b), CompareStringW(flags, Widen(a), Widen(b)))
      << "'" << Cp1250ToUtf8(a) << "' / '" << Cp1250ToUtf8(b) << "' flags " << flags;
}

TEST(Collation, AsciiShortcutKeepsTheCollatorsOrder) {
  // Pairs around the Hungarian double letters (a contraction next to the
  // first difference must be left to the collator), case, accents, digits,
  // punctuation, the middle dot that forms "l·", and ignorable controls.
  const char* pairs[][2] = {
      {"kocka", "kocsi"},  {"cz", "cs"},     {"c", "cs"},       {"ccs", "cscs"},    {"dz", "dzs"},
      {"ddzs", "dzsdzs"},  {"dzx", "dzs"},   {"gyx", "gz"},     {"lly", "lyly"},    {"nyj", "nz"},
      {"ssz", "szsz"},     {"tty", "tyty"},  {"zzs", "zszs"},   {"Cs", "cs"},       {"CS", "Cs"},
      {"cS", "cs"},        {"ab", "aB"},     {"Ab", "ac"},      {"a-b", "ab"},      {"a b", "a-b"},
      {"1a", "a1"},        {"a10", "a9"},    {"alma", "álma"},  {"alma", "Álma"},   {"ozon", "özön"},
      {"o", "ö"},          {"u", "ü"},       {"l\xB7" "a", "lb"}, {"l\xB7", "l"},      {"cs\x9C", "c\x9C"},
      {"a\x01" "b", "ab"},   {"a\tb", "a b"}, {"", "a"},         {"", "\x01"},       {"a", "a"},
      {"Kestrel picture keyc", "Kestrel picture keyd"},
  };
  for (uint32_t flags : {kSortStringSort, kSortStringSort | kNormIgnoreCase})
    for (const auto& p : pairs) {
      ExpectSameAsCollator(flags, p[0], p[1]);
      ExpectSameAsCollator(flags, p[1], p[0]);
    }

  // Random texts that share a prefix and differ after it, drawn mostly from
  // the letters of the double letters.
  const std::string alphabet = Utf8ToCp1250("cszdgylntaAbBCSZDGYLNT0129 -.,'_áéíóöőúüűÁÖŐ·ś") + "\x01\t";
  std::mt19937 rng(20251213);
  auto text = [&](size_t max) {
    std::string s;
    for (size_t n = rng() % (max + 1); n > 0; --n) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int i = 0; i < 40000; ++i) {
    const std::string prefix = text(6);
    const std::string a = prefix + text(3), b = prefix + text(3);
    ExpectSameAsCollator(kSortStringSort, a, b);
    ExpectSameAsCollator(kSortStringSort | kNormIgnoreCase, a, b);
  }

  // In Czech "ch" is a letter after "h": a contraction that begins right at
  // the first difference changes the order too.
  SetCollationLocale("cs");
  EXPECT_EQ(A(kSortStringSort, "chata", "dum"), kCompareGreater);
  EXPECT_EQ(A(kSortStringSort, "ach", "ad"), kCompareGreater);
  ExpectSameAsCollator(kSortStringSort, "chx", "d");
  SetCollationLocale("hu");
}

TEST(Collation, LocaleSettingAndThreads) {
  // In English "cs" is two letters: "csiga" sorts before "cukor".
  EXPECT_EQ(A(kSortStringSort, "csiga", "cukor"), kCompareGreater);
  SetCollationLocale("en");
  EXPECT_EQ(A(kSortStringSort, "csiga", "cukor"), kCompareLess);
  SetCollationLocale("hu");
  std::vector<std::thread> threads;
  std::vector<int> results(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&results, i] {
      for (int k = 0; k < 200; ++k) results[i] += A(kSortStringSort, "csiga", "cukor");
    });
  for (auto& t : threads) t.join();
  for (int r : results) EXPECT_EQ(r, 200 * kCompareGreater);
}

}  // namespace
}  // namespace platform
