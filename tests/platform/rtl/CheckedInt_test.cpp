#include "platform/rtl/CheckedInt.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace platform {
namespace {

TEST(CheckedInt, RaisesAtTheLimitsOnly) {
  EXPECT_EQ(CheckedAdd<int32_t>(INT32_MAX - 1, 1), INT32_MAX);
  EXPECT_THROW(CheckedAdd<int32_t>(INT32_MAX, 1), EIntOverflow);
  EXPECT_THROW(CheckedSub<int32_t>(INT32_MIN, 1), EIntOverflow);
  EXPECT_THROW(CheckedMul<int64_t>(INT64_MAX / 2 + 1, 2), EIntOverflow);
  EXPECT_EQ(CheckedMul<int64_t>(-(INT64_MAX / 2), 2), -(INT64_MAX / 2) * 2);
  EXPECT_THROW(CheckedNeg<int32_t>(INT32_MIN), EIntOverflow);
  EXPECT_THROW(CheckedSub<uint32_t>(0, 1), EIntOverflow);
  EXPECT_EQ((CheckedCast<int16_t, int64_t>(-32768)), -32768);
  EXPECT_THROW((CheckedCast<int16_t, int64_t>(32768)), ERangeError);
  EXPECT_THROW((CheckedCast<uint32_t, int32_t>(-1)), ERangeError);
  // All of them are integer errors, which callers catch as a family.
  EXPECT_THROW(CheckedAdd<int8_t>(127, 1), EIntError);
}

TEST(CheckedInt, WrappingGivesTwosComplement) {
  EXPECT_EQ(WrapAdd<int32_t>(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(WrapSub<int32_t>(INT32_MIN, 1), INT32_MAX);
  EXPECT_EQ(WrapMul<int32_t>(0x10000, 0x10000), 0);
  EXPECT_EQ(WrapMul<int16_t>(300, 300), static_cast<int16_t>(90000 - 65536));
  EXPECT_EQ(WrapMul<uint16_t>(0xFFFF, 0xFFFF), 1);
  EXPECT_EQ(WrapNeg<int64_t>(INT64_MIN), INT64_MIN);
  EXPECT_EQ((WrapCast<int8_t, int32_t>(200)), -56);
  EXPECT_EQ(WrapMul<uint32_t>(134775813u, 0xFFFFFFFFu), static_cast<uint32_t>(-134775813));
}

}  // namespace
}  // namespace platform
