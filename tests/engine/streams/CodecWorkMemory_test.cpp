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

// Tables given back are kept by the thread for its next streams: the next
// stream gets them cleared, whatever the last one wrote, and a table too large
// to keep still comes and goes whole.
TEST(CodecWorkMemory, KeptTablesComeBackZeroForTheNextStream) {
  const size_t large = TKSTCodecWorkMemory::kLargeBytes;
  // More than the thread clears in place: the system clears it.
  const size_t huge = (size_t{8} << 20) + 4096;
  for (int stream = 0; stream < 3; ++stream) {
    SCOPED_TRACE(stream);
    TKSTCodecWorkMemory memory;
    void* a = memory.Allocate(large, 1);
    void* b = memory.Allocate(2, large);
    void* h = memory.Allocate(huge, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(AllZero(a, large));
    EXPECT_TRUE(AllZero(b, 2 * large));
    EXPECT_TRUE(AllZero(h, huge));
    std::memset(a, 0xA5, large);
    std::memset(b, 0x5A, 2 * large);
    std::memset(h, 0x33, huge);
    memory.Free(a);  // b and h go back with the object
  }
}

TEST(CodecWorkMemory, RefusesASizeThatOverflows) {
  TKSTCodecWorkMemory memory;
  EXPECT_EQ(memory.Allocate(SIZE_MAX / 2, 3), nullptr);
}

}  // namespace
}  // namespace kst
