#include "engine/streams/CodecWorkMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kst {
namespace {

bool AllZero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::all_of(b, b + n, [](uint8_t x) { return x == 0; });
}

// Both kinds of table come zero-filled and usable to their last byte, are
// given back one by one, and whatever is left goes with the object.
TEST(CodecWorkMemory, HandsOutZeroTablesAndTakesThemBack) {
  const size_t large = TKSTCodecWorkMemory::kLargeBytes;
  TKSTCodecWorkMemory memory;
  void* small = memory.Allocate(100, 7);
  void* big = memory.Allocate(large / 4, 4);
  void* left = memory.Allocate(3, large);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(big, nullptr);
  ASSERT_NE(left, nullptr);
  EXPECT_TRUE(AllZero(small, 700));
  EXPECT_TRUE(AllZero(big, large));
  std::memset(small, 1, 700);
  std::memset(big, 1, large);
  memory.Free(small);
  memory.Free(big);
  memory.Free(nullptr);
  // A table given back and asked for again is zero again.
  void* again = memory.Allocate(large / 4, 4);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(AllZero(again, large));
  // left and again are released with the object (the leak check sees it).
}

TEST(CodecWorkMemory, RefusesASizeThatOverflows) {
  TKSTCodecWorkMemory memory;
  EXPECT_EQ(memory.Allocate(SIZE_MAX / 2, 3), nullptr);
}

}  // namespace
}  // namespace kst
