/*
 * Checks the seeded generator. Each draw sets RandSeed to seed * 134775813 + 1 modulo 2^32.
 * Random(n) returns the high 32 bits of n times that new seed, and RandomFloat divides the new
 * seed by 2^32, so resetting the seed replays the same draws.
 */
#include "platform/rtl/Random.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Random, SequenceFollowsTheGenerator) {
  SetRandSeed(0);
  // seed 0 -> 1 -> 134775814: draws below 100 are the high words of 100 * seed.
  EXPECT_EQ(Random(100), 0);
  EXPECT_EQ(RandSeed(), 1u);
  EXPECT_EQ(Random(100), static_cast<int32_t>((100ull * 134775814ull) >> 32));
  EXPECT_EQ(RandSeed(), 134775814u);
  SetRandSeed(0xFFFFFFFFu);
  // The uint32_t product wraps modulo 2^32 the same way the generator's state does.
  EXPECT_EQ(Random(1000), static_cast<int32_t>((1000ull * (0xFFFFFFFFu * 134775813u + 1u)) >> 32));
  SetRandSeed(0xFFFFFFFFu);
  const uint32_t next = 0xFFFFFFFFu * 134775813u + 1u;
  EXPECT_DOUBLE_EQ(RandomFloat(), next / 4294967296.0);
}

TEST(Random, SameSeedSameDrawsAndRange) {
  SetRandSeed(12345);
  int first[50];
  for (int& v : first) v = Random(17);
  SetRandSeed(12345);
  for (int v : first) {
    EXPECT_EQ(Random(17), v);
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 17);
  }
  // Random(0) gives 0, since the product with a zero range is 0.
  EXPECT_EQ(Random(0), 0);
}

}  // namespace
}  // namespace platform
