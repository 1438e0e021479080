#include "engine/streams/PpmCoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/streams/Compression.h"
#include "engine/streams/Crc32.h"
#include "engine/streams/PpmRangeCoder.h"
#include "platform/sys/ByteOrder.h"
#include "tests/support/SampleData.h"

namespace kst {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes PpmCompress(const Bytes& in, int mode, int32_t* restarts = nullptr) {
  TKSTPpmParameters params{};
  EXPECT_TRUE(PpmParametersForMode(mode, params));
  Bytes out;
  int32_t n = PpmCompressBuffer(in.data(), static_cast<int32_t>(in.size()), out, params, restarts);
  EXPECT_EQ(n, static_cast<int32_t>(out.size()));
  return out;
}

// Decodes from an exactly sized heap copy, so that any read past the input
// shows under the address sanitizer.
int32_t PpmDecompress(const Bytes& in, size_t take, Bytes& out, int32_t capacity) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[take > 0 ? take : 1]);
  if (take > 0) std::memcpy(copy.get(), in.data(), take);
  out.assign(static_cast<size_t>(capacity > 0 ? capacity : 1), 0);
  return PpmDecompressBuffer(copy.get(), static_cast<int32_t>(take), out.data(), capacity);
}

TEST(PpmCoder, ParameterWordForEachMode) {
  const uint32_t words[9] = {0x6011, 0x6022, 0x6063, 0x60F4, 0x6156, 0x6187, 0x6279, 0x663C, 0x663F};
  const Bytes text = test::TextBytes(300);
  for (int mode = 1; mode <= 9; ++mode) {
    SCOPED_TRACE(mode);
    TKSTPpmParameters params{};
    ASSERT_TRUE(PpmParametersForMode(mode, params));
    EXPECT_EQ(PpmParameterWord(params), words[mode - 1]);
    Bytes out;
    int32_t size = 0;
    ASSERT_TRUE(CompressBuffer(kCompAlgPpm, static_cast<uint8_t>(mode), text.data(), 300, out, size));
    EXPECT_EQ(platform::DecodeFixed32(out.data()), words[mode - 1]);
  }
  TKSTPpmParameters unused{};
  EXPECT_FALSE(PpmParametersForMode(0, unused));
  EXPECT_FALSE(PpmParametersForMode(10, unused));
}

TEST(PpmCoder, RejectsForeignWordsAndShortInput) {
  const Bytes text = test::TextBytes(2000);
  const Bytes good = PpmCompress(text, 1);
  Bytes out;
  ASSERT_EQ(PpmDecompress(good, good.size(), out, 2000), 2000);
  struct Case {
    uint32_t word;
    const char* why;
  } words[] = {{0x5011, "variant F"}, {0x7011, "variant H"}, {0x16011, "high bits set"},
               {0x6010, "order 1"}, {0x0000, "nothing"}};
  for (const Case& c : words) {
    Bytes bad = good;
    platform::EncodeFixed32(bad.data(), c.word);
    EXPECT_EQ(PpmDecompress(bad, bad.size(), out, 2000), 0) << c.why;
  }
  // Fewer than four bytes hold no parameter word at all.
  for (size_t take = 0; take < 4; ++take) EXPECT_EQ(PpmDecompress(good, take, out, 2000), 0) << take;
  // A word alone, or a word and some of the code register, ends early.
  for (size_t take : {size_t{4}, size_t{6}, good.size() / 2, good.size() - 1})
    EXPECT_EQ(PpmDecompress(good, take, out, 2000), 0) << take;
  Bytes plain;
  int32_t size = 2000;
  EXPECT_FALSE(DecompressBuffer(kCompAlgPpm, good.data(), 3, plain, size));
  EXPECT_EQ(size, 0);
}

TEST(PpmCoder, OutputNeverPassesTheExpectedSize) {
  const Bytes text = test::TextBytes(5000);
  const Bytes packed = PpmCompress(text, 4);
  Bytes out;
  EXPECT_EQ(PpmDecompress(packed, packed.size(), out, 5000), 5000);
  EXPECT_EQ(PpmDecompress(packed, packed.size(), out, 4999), 0);
  EXPECT_EQ(PpmDecompress(packed, packed.size(), out, 1), 0);
  // Room to spare is fine: the end mark decides the length.
  ASSERT_EQ(PpmDecompress(packed, packed.size(), out, 6000), 5000);
  EXPECT_EQ(std::memcmp(out.data(), text.data(), text.size()), 0);
  Bytes plain;
  int32_t size = 4999;
  EXPECT_FALSE(DecompressBuffer(kCompAlgPpm, packed.data(), static_cast<int32_t>(packed.size()), plain, size));
  size = 0;
  EXPECT_FALSE(DecompressBuffer(kCompAlgPpm, packed.data(), static_cast<int32_t>(packed.size()), plain, size));
}

// A scale larger than the range left narrows the range to 0, and
// normalising an empty range used to emit bytes for ever; a scale of 0 made
// the decoder divide by zero. Both directions fail instead.
TEST(PpmRangeCoder, ScaleOfZeroOrPastTheRangeFailsTheCall) {
  Bytes out;
  TKSTPpmRangeEncoder encoder(out);
  encoder.Encode({0, 1, 2});  // the range is now 2^31 - 1
  encoder.Normalize();
  ASSERT_FALSE(encoder.Failed());
  encoder.Encode({0, 1, 0x80000000u});
  encoder.Normalize();
  EXPECT_TRUE(encoder.Failed());
  EXPECT_LE(out.size(), 8u);

  const uint8_t coded[8] = {};
  TKSTPpmRangeDecoder decoder(coded, sizeof coded);
  decoder.CurrentCount(2);
  decoder.RemoveSubRange({0, 1, 2});
  decoder.Normalize();
  ASSERT_FALSE(decoder.Failed());
  decoder.CurrentCount(0x80000000u);
  decoder.RemoveSubRange({0, 1, 0x80000000u});
  decoder.Normalize();
  EXPECT_TRUE(decoder.Failed());

  // A scale of 0 fails too, on either side, instead of dividing by it.
  Bytes none;
  TKSTPpmRangeEncoder zero_encoder(none);
  zero_encoder.Encode({0, 1, 0});
  EXPECT_TRUE(zero_encoder.Failed());
  TKSTPpmRangeDecoder zero_decoder(coded, sizeof coded);
  EXPECT_EQ(zero_decoder.CurrentCount(0), 0u);
  EXPECT_TRUE(zero_decoder.Failed());
}

TEST(PpmCoder, ModelRestartsWhenItsMemoryRunsOut) {
  // Varied input fills the 2 MB and 3 MB models of modes 1 and 2 several
  // times over; the decoder has to restart at exactly the same symbols.
  Bytes data = test::RandomBytes(150000, 3);
  const Bytes text = test::TextBytes(100000, 5);
  const Bytes jpeg = test::JpegLikeBytes(100000, 9);
  data.insert(data.end(), text.begin(), text.end());
  data.insert(data.end(), jpeg.begin(), jpeg.end());
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    int32_t restarts = 0;
    const Bytes packed = PpmCompress(data, mode, &restarts);
    EXPECT_GE(restarts, 2);
    Bytes out;
    ASSERT_EQ(PpmDecompress(packed, packed.size(), out, static_cast<int32_t>(data.size())),
              static_cast<int32_t>(data.size()));
    EXPECT_TRUE(out == data);
  }
}

TEST(PpmCoder, IncompressibleInputNeverFailsForWantOfRoom) {
  // The first buffer is the input + 5 % + 50; random and JPEG data stay
  // below it in practice, and the coder grows the buffer if a block ever does
  // not.
  for (size_t n : {size_t{1}, size_t{7}, size_t{200}, size_t{1000}, size_t{30000}}) {
    for (int mode : {1, 5, 9}) {
      SCOPED_TRACE(testing::Message() << n << " bytes, mode " << mode);
      for (const Bytes& data : {test::RandomBytes(n, 17), test::JpegLikeBytes(n, 19)}) {
        const Bytes packed = PpmCompress(data, mode);
        ASSERT_FALSE(packed.empty());
        EXPECT_LE(static_cast<int64_t>(packed.size()), PpmCompressBound(static_cast<int32_t>(n)));
        Bytes out;
        ASSERT_EQ(PpmDecompress(packed, packed.size(), out, static_cast<int32_t>(n)), static_cast<int32_t>(n));
        EXPECT_EQ(std::memcmp(out.data(), data.data(), n), 0);
      }
    }
  }
}

// Stored BLOBs depend on these exact bytes: a change to the model, the coder
// or the end mark must show here, not in a database that no longer opens.
TEST(PpmCoder, CodedBytesAreStable) {
  struct Case {
    int mode;
    Bytes data;
    size_t size;
    uint32_t crc;
  } cases[] = {
      {1, test::TextBytes(20000, 2), 3007, 0x7EAC1152},
      {5, test::TextBytes(20000, 2), 2542, 0xDE748A88},
      {9, test::RepetitiveBytes(20000), 66, 0xFED4AD8D},
      {3, test::JpegLikeBytes(5000, 4), 5181, 0xDDBDE8AF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const Bytes packed = PpmCompress(c.data, c.mode);
    EXPECT_EQ(packed.size(), c.size);
    EXPECT_EQ(CalculateCRC32(0, packed.data(), static_cast<int32_t>(packed.size())), c.crc);
  }
}

TEST(PpmCoder, CallsShareNoState) {
  const Bytes a = test::TextBytes(60000, 31);
  const Bytes b = test::JpegLikeBytes(20000, 37);
  const Bytes a_alone = PpmCompress(a, 3);
  const Bytes b_alone = PpmCompress(b, 6);
  EXPECT_TRUE(PpmCompress(a, 3) == a_alone);  // a second call starts afresh
  Bytes a_threaded, b_threaded;
  std::thread t1([&] { a_threaded = PpmCompress(a, 3); });
  std::thread t2([&] { b_threaded = PpmCompress(b, 6); });
  t1.join();
  t2.join();
  EXPECT_TRUE(a_threaded == a_alone);
  EXPECT_TRUE(b_threaded == b_alone);
}

}  // namespace
}  // namespace kst
