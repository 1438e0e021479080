#include "platform/rtl/CaseMap.h"

#include <gtest/gtest.h>

#include "platform/rtl/Cp1250.h"

namespace platform {
namespace {

TEST(CaseMap, AnsiTablesFollowTheWideMapping) {
  EXPECT_EQ(AnsiUpperCase(Utf8ToCp1250("árvíztűrő tükörfúrógép ščž")),
            Utf8ToCp1250("ÁRVÍZTŰRŐ TÜKÖRFÚRÓGÉP ŠČŽ"));
  EXPECT_EQ(AnsiLowerCase(Utf8ToCp1250("ÁRVÍZTŰRŐ ŁŚŹ")), Utf8ToCp1250("árvíztűrő łśź"));
  // 'ß' and 'µ' have upper cases outside cp1250 (or none): they stay.
  EXPECT_EQ(AnsiUpperCase(Utf8ToCp1250("ßµ")), Utf8ToCp1250("ßµ"));
  // Every byte that is not a letter maps to itself.
  for (int b = 0; b < 0x41; ++b) {
    EXPECT_EQ(AnsiUpperTable()[b], b);
    EXPECT_EQ(AnsiLowerTable()[b], b);
  }
}

TEST(CaseMap, WideKeepsLength) {
  EXPECT_EQ(WideUpperCaseOf(u"árvíztűrő ß \U0001F600"), u"ÁRVÍZTŰRŐ ß \U0001F600");
  EXPECT_EQ(WideLowerCaseOf(u"ÁRVÍZTŰRŐ ΣΑ"), u"árvíztűrő σα");
  std::u16string s = u"abc";
  EXPECT_EQ(CharUpperBuffW(s.data(), 2), 2u);
  EXPECT_EQ(s, u"ABc");
}

TEST(CaseMap, PlainCaseTouchesAsciiOnly) {
  EXPECT_EQ(UpperCase(Utf8ToCp1250("aéz")), Utf8ToCp1250("AéZ"));
  EXPECT_EQ(LowerCase(Utf8ToCp1250("AÉZ")), Utf8ToCp1250("aÉz"));
}

}  // namespace
}  // namespace platform
