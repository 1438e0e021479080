#include "engine/streams/MemoryStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/MemoryManager.h"
#include "platform/rtl/Exception.h"

namespace kst {
namespace {

std::vector<uint8_t> MemoryPattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// Sets an allocation limit for the life of the object.
class AllocationLimit {
 public:
  explicit AllocationLimit(int64_t extra) : saved_(MemoryManager().AllocationLimit()) {
    MemoryManager().SetAllocationLimit(MemoryManager().AllocatedBytes() + extra);
  }
  ~AllocationLimit() { MemoryManager().SetAllocationLimit(saved_); }

 private:
  int64_t saved_;
};

TEST(MemoryStream, GrowsByDoublingAndFreesAtZero) {
  const int64_t before = MemoryManager().AllocatedBytes();
  {
    TKSTMemoryStream s;
    EXPECT_EQ(s.Memory(), nullptr);
    // The first growth takes exactly the size; later ones twice the size
    // reached when the block had to grow.
    int32_t expected_capacity = 0;
    for (int i = 1; i <= 100; ++i) {
      const uint8_t b = static_cast<uint8_t>(i);
      ASSERT_EQ(s.Write(&b, 1), 1);
      if (expected_capacity == 0)
        expected_capacity = 1;
      else if (expected_capacity < i)
        expected_capacity = 2 * i;
      ASSERT_EQ(s.Capacity(), expected_capacity) << "after byte " << i;
    }
    EXPECT_EQ(s.Capacity(), 190);
    EXPECT_EQ(s.GetSize(), 100);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(s.Memory()[i], i + 1);

    // Shrinking keeps the block and pulls the position in.
    s.SetSize(40);
    EXPECT_EQ(s.Capacity(), 190);
    EXPECT_EQ(s.GetPosition(), 40);
    EXPECT_EQ(s.Memory()[39], 40);

    s.SetSize(0);
    EXPECT_EQ(s.Memory(), nullptr);
    EXPECT_EQ(s.Capacity(), 0);
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
    s.SetSize(25);  // no block: exactly the size asked for
    EXPECT_EQ(s.Capacity(), 25);
  }
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

// The block handed over measures the data alone, holds it, and the stream
// is left empty; room left by a growth is cut away first.
TEST(MemoryStream, ReleaseBlockHandsOverExactlyTheData) {
  const int64_t before = MemoryManager().AllocatedBytes();
  struct Case {
    const char* name;
    size_t piece;  // 0: one write
    size_t size;
  };
  for (const Case& c : {Case{"one write", 0, 5000}, Case{"grown in pieces", 7, 5000}, Case{"empty", 0, 0}}) {
    SCOPED_TRACE(c.name);
    const auto data = MemoryPattern(c.size);
    TKSTMemoryStream s;
    if (c.piece == 0) {
      if (c.size > 0) {
        ASSERT_EQ(s.Write(data.data(), static_cast<int32_t>(c.size)), static_cast<int32_t>(c.size));
      }
    } else {
      for (size_t done = 0; done < c.size; done += c.piece) {
        const auto n = static_cast<int32_t>(std::min(c.piece, c.size - done));
        ASSERT_EQ(s.Write(data.data() + done, n), n);
      }
      EXPECT_GT(s.Capacity(), s.GetSize());
    }
    KSTBlock block;
    block.ref() = s.ReleaseBlock();
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_EQ(s.GetPosition(), 0);
    EXPECT_EQ(s.Memory(), nullptr);
    if (c.size == 0) {
      EXPECT_EQ(block.data(), nullptr);
      continue;
    }
    ASSERT_EQ(block.size(), static_cast<int64_t>(c.size));
    EXPECT_EQ(std::memcmp(block.data(), data.data(), c.size), 0);
    // The stream is usable again.
    ASSERT_EQ(s.Write(data.data(), 3), 3);
    EXPECT_EQ(s.GetSize(), 3);
  }
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

TEST(MemoryStream, AdoptsABlockOrTakesACapacity) {
  const int64_t before = MemoryManager().AllocatedBytes();
  {
    void* block = MemoryManager().GetMem(33);
    std::memset(block, 0x5A, 33);
    TKSTMemoryStream adopted(block);
    EXPECT_EQ(adopted.GetSize(), 33);
    EXPECT_EQ(adopted.Capacity(), 33);
    EXPECT_EQ(adopted.GetPosition(), 0);
    uint8_t b = 0;
    adopted.Seek(-1, platform::soFromEnd);
    EXPECT_EQ(adopted.Read(&b, 1), 1);
    EXPECT_EQ(b, 0x5A);

    TKSTMemoryStream reserved(nullptr, 64);
    EXPECT_EQ(reserved.GetSize(), 0);
    EXPECT_EQ(reserved.Capacity(), 64);
    const auto data = MemoryPattern(64);
    reserved.Write(data.data(), 64);
    EXPECT_EQ(reserved.Capacity(), 64);  // fits: no growth
  }
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);  // both blocks freed
}

TEST(MemoryStream, BeyondTheEnd) {
  TKSTMemoryStream s;
  const auto data = MemoryPattern(10);
  s.Write(data.data(), 10);
  EXPECT_EQ(s.Seek(100, platform::soFromCurrent), 110);
  uint8_t buf[8];
  EXPECT_EQ(s.Read(buf, 8), 0);
  EXPECT_EQ(s.GetPosition(), 110);
  EXPECT_EQ(s.GetSize(), 10);
  EXPECT_EQ(s.Write(data.data(), 5), 5);
  EXPECT_EQ(s.GetSize(), 115);
  EXPECT_EQ(s.GetPosition(), 115);
  EXPECT_EQ(std::memcmp(s.Memory() + 110, data.data(), 5), 0);
  EXPECT_EQ(std::memcmp(s.Memory(), data.data(), 10), 0);
  // Origin 2 counts from the size; an unknown origin leaves the position.
  EXPECT_EQ(s.Seek(-15, platform::soFromEnd), 100);
  EXPECT_EQ(s.Seek(7, 9), 100);
}

// A write may take its bytes from the stream's own block; when the write
// grows the block, the bytes must be taken from where the block went
// (AddressSanitizer catches a read of the freed block).
TEST(MemoryStream, WriteFromItsOwnBlockWhileGrowing) {
  TKSTMemoryStream s;
  const auto data = MemoryPattern(64);
  s.Write(data.data(), 64);
  ASSERT_EQ(s.Capacity(), 64);
  s.Seek(0, platform::soFromEnd);
  EXPECT_EQ(s.Write(s.Memory() + 8, 32), 32);
  ASSERT_EQ(s.GetSize(), 96);
  EXPECT_EQ(std::memcmp(s.Memory(), data.data(), 64), 0);
  EXPECT_EQ(std::memcmp(s.Memory() + 64, data.data() + 8, 32), 0);
}

// Negative positions and counts move nothing and never reach outside the
// block (AddressSanitizer would catch a stray copy).
TEST(MemoryStream, NegativePositionsAndCounts) {
  struct Case {
    const char* name;
    int64_t position;
    int32_t count;
  };
  const Case cases[] = {
      {"negative position", -1, 4},
      {"far negative position", INT64_MIN / 2, 4},
      {"negative count", 2, -1},
      {"zero count", 2, 0},
      {"most negative count", 0, INT32_MIN},
  };
  const auto data = MemoryPattern(16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKSTMemoryStream s;
    s.Write(data.data(), 16);
    s.SetPosition(c.position);
    EXPECT_EQ(s.GetPosition(), c.position);
    uint8_t buf[16] = {};
    EXPECT_EQ(s.Read(buf, c.count), 0);
    EXPECT_EQ(s.Write(data.data(), c.count), 0);
    EXPECT_EQ(s.GetSize(), 16);
    EXPECT_EQ(s.GetPosition(), c.position);
    EXPECT_EQ(std::memcmp(s.Memory(), data.data(), 16), 0);
  }
  // A seek that would overflow 64 bits leaves the position.
  TKSTMemoryStream s;
  s.SetPosition(10);
  EXPECT_EQ(s.Seek(INT64_MAX, platform::soFromCurrent), 10);
  s.SetPosition(-10);
  EXPECT_EQ(s.Seek(INT64_MIN, platform::soFromCurrent), -10);
}

TEST(MemoryStream, FailedGrowthLeavesTheStreamAsItWas) {
  TKSTMemoryStream s;
  const auto data = MemoryPattern(100);
  s.Write(data.data(), 100);
  s.Write(data.data(), 1);  // capacity 202
  ASSERT_EQ(s.Capacity(), 202);
  s.Seek(0, platform::soFromEnd);
  {
    AllocationLimit limit(300);
    std::vector<uint8_t> more(200, 1);
    try {
      s.Write(more.data(), 200);
      FAIL() << "the growth should have failed";
    } catch (const EKSTException& e) {
      EXPECT_EQ(e.NativeErrorCode(), kErrReallocMem.code);
    }
    EXPECT_THROW(s.SetSize(500), EKSTException);
  }
  EXPECT_EQ(s.GetSize(), 101);
  EXPECT_EQ(s.Capacity(), 202);
  EXPECT_EQ(s.GetPosition(), 101);
  EXPECT_EQ(std::memcmp(s.Memory(), data.data(), 100), 0);
}

TEST(MemoryStream, GrowthPast2To30RaisesIntOverflow) {
  TKSTMemoryStream s;
  const auto data = MemoryPattern(8);
  s.Write(data.data(), 8);
  const int64_t sizes[] = {int64_t{1} << 30, (int64_t{1} << 31) - 1, int64_t{1} << 31,
                           int64_t{1} << 32, INT64_MAX};
  for (int64_t size : sizes) {
    SCOPED_TRACE(size);
    EXPECT_THROW(s.SetSize(size), platform::EIntOverflow);
    EXPECT_EQ(s.GetSize(), 8);
    EXPECT_EQ(s.Capacity(), 8);
  }
  // A write far out needs the same growth.
  s.SetPosition(int64_t{1} << 40);
  EXPECT_THROW(s.Write(data.data(), 8), platform::EIntOverflow);
  s.SetPosition(INT64_MAX);
  EXPECT_THROW(s.Write(data.data(), 8), platform::EIntOverflow);
  EXPECT_EQ(s.GetSize(), 8);
  // Without a block the size is taken as it is; the allocator refuses what a
  // 32-bit size cannot describe.
  TKSTMemoryStream empty;
  try {
    empty.SetSize(int64_t{1} << 32);
    FAIL();
  } catch (const EKSTException& e) {
    EXPECT_EQ(e.NativeErrorCode(), kErrGetMem.code);
  }
  EXPECT_EQ(empty.GetSize(), 0);
}

}  // namespace
}  // namespace kst
