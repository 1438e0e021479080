#include "engine/streams/Crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kst {
namespace {

TEST(CalculateCRC32, KnownValuesFromRegisterZero) {
  struct Case {
    const char* text;
    uint32_t crc;
  } cases[] = {{"123456789", 0x2DFD2D88u},
               {"abc", 0xCA6598D0u},
               {"a", 0x3AB551CEu},
               {"The quick brown fox jumps over the lazy dog", 0xB9C60808u}};
  for (const Case& c : cases)
    EXPECT_EQ(CalculateCRC32(0, c.text, static_cast<int32_t>(std::strlen(c.text))), c.crc) << c.text;
}

TEST(CalculateCRC32, ZerosNullAndEmptyLeaveTheRegister) {
  std::vector<uint8_t> zeros(1000, 0);
  EXPECT_EQ(CalculateCRC32(0, zeros.data(), 1000), 0u);
  EXPECT_EQ(CalculateCRC32(0x12345678u, nullptr, 10), 0x12345678u);
  EXPECT_EQ(CalculateCRC32(0x12345678u, "abc", 0), 0x12345678u);
  EXPECT_EQ(CalculateCRC32(0x12345678u, "abc", -1), 0x12345678u);
}

TEST(CalculateCRC32, RegisterCarriesAcrossPieces) {
  const char* text = "The quick brown fox jumps over the lazy dog";
  const auto n = static_cast<int32_t>(std::strlen(text));
  uint32_t whole = CalculateCRC32(0, text, n);
  for (int32_t cut = 0; cut <= n; cut += 7)
    EXPECT_EQ(CalculateCRC32(CalculateCRC32(0, text, cut), text + cut, n - cut), whole);
  // Not zlib's crc32 (0x414FA339 for this text): no inversion here.
  EXPECT_NE(whole, 0x414FA339u);
}

// Long runs take faster paths (folding 128, 64, 32 and 16 bytes at a time,
// then eight bytes at a time, then the rest); each must give what the
// byte-wise update gives, from any register, at every length around its
// steps and from any alignment.
TEST(CalculateCRC32, LongRunsMatchTheBytewiseUpdate) {
  std::vector<uint8_t> data(5008);
  uint32_t seed = 99;
  for (auto& b : data) b = static_cast<uint8_t>((seed = seed * 134775813u + 1) >> 24);
  std::vector<int32_t> lengths;
  for (int32_t n = 1; n <= 400; ++n) lengths.push_back(n);
  for (int32_t n : {1000, 4056, 4096, 4999}) lengths.push_back(n);
  for (int32_t n : lengths) {
    for (uint32_t reg : {0u, 0xFFFFFFFFu, 0x2DFD2D88u}) {
      for (int32_t start : {0, 1, 7}) {
        uint32_t expected = reg;
        for (int32_t i = 0; i < n; ++i) expected = CalculateCRC32(expected, &data[start + i], 1);
        ASSERT_EQ(CalculateCRC32(reg, data.data() + start, n), expected)
            << n << " bytes from " << start << ", register " << reg;
      }
    }
  }
}

}  // namespace
}  // namespace kst
