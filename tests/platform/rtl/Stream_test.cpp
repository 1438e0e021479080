/*
 * Checks TStream::CopyFrom through a minimal vector-backed stream. The base class drives the
 * subclass's Read, Write, Seek and SetSize. The test checks how many bytes arrive, where both
 * positions end, and when a source that runs short raises EReadError.
 */
#include "platform/rtl/Stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/rtl/Exception.h"

namespace platform {
namespace {

// The smallest concrete stream: bytes in a vector.
class VectorStream : public TStream {
 public:
  // Holds the whole content. pos may point past its end after a Seek, and Write then grows the
  // vector, zero-filling the gap.
  std::vector<uint8_t> bytes;
  int64_t pos = 0;
  void SetSize(int64_t n) override {
    bytes.resize(static_cast<size_t>(n));
    // Shrinking pulls the position back to the new end.
    pos = std::min<int64_t>(pos, n);
  }
  int32_t Read(void* buffer, int32_t count) override {
    if (count <= 0 || pos >= static_cast<int64_t>(bytes.size())) return 0;
    // Reads at most what lies between pos and the end, so a read near the end returns fewer bytes
    // than asked.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, bytes.size() - pos));
    std::memcpy(buffer, bytes.data() + pos, static_cast<size_t>(n));
    pos += n;
    return n;
  }
  int32_t Write(const void* buffer, int32_t count) override {
    if (count <= 0) return 0;
    if (pos + count > static_cast<int64_t>(bytes.size()))
      bytes.resize(static_cast<size_t>(pos + count));
    std::memcpy(bytes.data() + pos, buffer, static_cast<size_t>(count));
    pos += count;
    return count;
  }
  int64_t Seek(int64_t offset, uint16_t origin) override {
    // Any origin other than the two named ones counts from the size; no bounds are checked.
    pos = (origin == soFromBeginning ? 0
           : origin == soFromCurrent ? pos
                                     : static_cast<int64_t>(bytes.size())) +
          offset;
    return pos;
  }
};

TEST(Stream, CopyFrom) {
  VectorStream source;
  source.bytes.resize(150000);
  // Multiplying by 31 and keeping the low byte varies the content, so a block copied from the
  // wrong offset shows.
  for (size_t i = 0; i < source.bytes.size(); ++i) source.bytes[i] = static_cast<uint8_t>(i * 31);
  // The position is set away from 0 so that the count-0 copy shows it starts from the beginning
  // anyway.
  source.pos = 99;

  VectorStream whole;  // count 0: all of the source from its start
  EXPECT_EQ(whole.CopyFrom(source, 0), 150000);
  EXPECT_EQ(whole.bytes, source.bytes);
  EXPECT_EQ(whole.GetSize(), 150000);
  EXPECT_EQ(whole.GetPosition(), 150000);

  VectorStream part;  // a count: from the source's position
  source.SetPosition(70000);
  EXPECT_EQ(part.CopyFrom(source, 70000), 70000);
  EXPECT_TRUE(std::equal(part.bytes.begin(), part.bytes.end(), source.bytes.begin() + 70000));

  VectorStream none;
  // A negative count copies nothing and returns 0.
  EXPECT_EQ(none.CopyFrom(source, -5), 0);
  EXPECT_TRUE(none.bytes.empty());

  source.SetPosition(149990);  // 10 bytes left, 20 asked
  // Asking for more than remains raises EReadError.
  EXPECT_THROW(none.CopyFrom(source, 20), EReadError);
}

}  // namespace
}  // namespace platform
