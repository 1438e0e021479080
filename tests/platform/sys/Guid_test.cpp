#include "platform/sys/Guid.h"

#include <gtest/gtest.h>

#include <set>

namespace platform {
namespace {

TEST(Guid, TextFormIsUpperCaseRegistryForm) {
  TGUID g;
  g.D1 = 0x0123ABCD;
  g.D2 = 0x00EF;
  g.D3 = 0x4A5B;
  g.D4 = {0x8C, 0x01, 0x02, 0x03, 0x04, 0x05, 0xFE, 0xFF};
  EXPECT_EQ(GUIDToString(g), "{0123ABCD-00EF-4A5B-8C01-02030405FEFF}");

  TGUID back;
  ASSERT_TRUE(TryStringToGUID("{0123abcd-00ef-4a5b-8c01-02030405feff}", back));
  EXPECT_EQ(back, g);
  for (const char* bad : {"", "0123ABCD-00EF-4A5B-8C01-02030405FEFF",
                          "{0123ABCD-00EF-4A5B-8C01-02030405FEFG}",
                          "{0123ABCD+00EF-4A5B-8C01-02030405FEFF}",
                          "{0123ABCD-00EF-4A5B-8C01-02030405FEFF}x"})
    EXPECT_FALSE(TryStringToGUID(bad, back)) << bad;
}

TEST(Guid, CreatedGuidsAreRandomVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const TGUID g = CreateGUID();
    const std::string s = GUIDToString(g);
    ASSERT_EQ(s.size(), 38u);
    EXPECT_EQ(s[15], '4') << s;                      // version nibble
    EXPECT_NE(std::string("89AB").find(s[20]), std::string::npos) << s;  // variant
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Guid, StoredFormIsLittleEndianFields) {
  TGUID g;
  ASSERT_TRUE(TryStringToGUID("{04030201-0605-0807-090A-0B0C0D0E0F10}", g));
  uint8_t bytes[TGUID::kEncodedLength];
  g.EncodeTo(bytes);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], i + 1);
  EXPECT_EQ(TGUID::DecodeFrom(bytes), g);
}

}  // namespace
}  // namespace platform
