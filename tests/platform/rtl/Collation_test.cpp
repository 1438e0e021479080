#include "platform/rtl/Collation.h"

#include <gtest/gtest.h>

#include <algorithm>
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
