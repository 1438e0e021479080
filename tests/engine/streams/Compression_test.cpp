#include "engine/streams/Compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/streams/Bzip2Codec.h"
#include "engine/streams/ZlibCodec.h"
#include "tests/support/SampleData.h"

namespace kst {
namespace {

using Bytes = std::vector<uint8_t>;

struct Sample {
  const char* name;
  Bytes data;
};

std::vector<Sample> SmallSamples() {
  return {{"one byte", Bytes{0x41}},
          {"text", test::TextBytes(40000)},
          {"random", test::RandomBytes(8000)},
          {"repetitive", test::RepetitiveBytes(40000)},
          {"jpeg-like", test::JpegLikeBytes(8000)}};
}

Bytes Compress(uint8_t alg, uint8_t mode, const Bytes& in) {
  Bytes out;
  int32_t out_size = -1;
  EXPECT_TRUE(CompressBuffer(alg, mode, in.data(), static_cast<int32_t>(in.size()), out, out_size))
      << "alg " << int(alg) << " mode " << int(mode);
  EXPECT_EQ(out_size, static_cast<int32_t>(out.size()));
  return out;
}

// Decompresses with `expected` as the size estimate; a failure must leave
// nothing behind.
bool Decompress(uint8_t alg, const Bytes& in, int32_t expected, Bytes& out) {
  int32_t size = expected;
  bool ok = DecompressBuffer(alg, in.data(), static_cast<int32_t>(in.size()), out, size);
  EXPECT_EQ(size, static_cast<int32_t>(out.size()));
  if (!ok) {
    EXPECT_EQ(size, 0);
  }
  return ok;
}

class RoundTrip : public testing::TestWithParam<uint8_t> {};

TEST_P(RoundTrip, EveryModeAndSample) {
  const uint8_t alg = GetParam();
  for (const Sample& s : SmallSamples()) {
    for (uint8_t mode = 1; mode <= 9; ++mode) {
      SCOPED_TRACE(testing::Message() << s.name << " mode " << int(mode));
      Bytes packed = Compress(alg, mode, s.data);
      Bytes plain;
      ASSERT_TRUE(Decompress(alg, packed, static_cast<int32_t>(s.data.size()), plain));
      EXPECT_TRUE(plain == s.data);
    }
  }
}

TEST_P(RoundTrip, FewMegabytesOfMixedData) {
  const uint8_t alg = GetParam();
  Bytes big = test::TextBytes(1500000);
  Bytes r = test::RandomBytes(100000);
  Bytes p = test::RepetitiveBytes(1000000);
  big.insert(big.end(), r.begin(), r.end());
  big.insert(big.end(), p.begin(), p.end());
  for (uint8_t mode : {uint8_t{1}, uint8_t{9}}) {
    SCOPED_TRACE(int(mode));
    Bytes packed = Compress(alg, mode, big);
    EXPECT_LT(packed.size(), big.size() / 3);
    Bytes plain;
    // zlib and bzip2 start from the input size and grow when no size is
    // expected; PPMd decodes into exactly the expected size.
    for (int32_t expected : {0, static_cast<int32_t>(big.size())}) {
      if (expected == 0 && alg == kCompAlgPpm) continue;
      ASSERT_TRUE(Decompress(alg, packed, expected, plain)) << expected;
      EXPECT_TRUE(plain == big);
    }
  }
}

TEST_P(RoundTrip, TruncatedAndCorruptedInputFailsCleanly) {
  const uint8_t alg = GetParam();
  const Bytes text = test::TextBytes(30000);
  const Bytes packed = Compress(alg, 6, text);
  const auto expected = static_cast<int32_t>(text.size());
  Bytes out;
  for (size_t keep : {size_t{1}, size_t{3}, size_t{10}, packed.size() / 2, packed.size() - 1}) {
    SCOPED_TRACE(keep);
    Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(keep));
    EXPECT_FALSE(Decompress(alg, cut, expected, out));
  }
  // Damage anywhere. zlib and bzip2 carry checksums, so every flip fails;
  // PPMd has none (the block checksum above it catches what decodes), so it
  // must only stay inside the expected size and never hang or crash.
  for (size_t pos = 0; pos < packed.size(); pos += packed.size() / 23 + 1) {
    SCOPED_TRACE(pos);
    Bytes bad = packed;
    bad[pos] ^= 0x5A;
    bool ok = Decompress(alg, bad, expected, out);
    if (alg != kCompAlgPpm) {
      EXPECT_FALSE(ok);
    }
    EXPECT_LE(out.size(), text.size());
  }
}

// Callers pass the same vector for block after block, and the codecs write
// over what it holds instead of clearing it first: a result must still be
// exactly the new bytes, and a failure must leave nothing behind.
TEST_P(RoundTrip, ReusedBuffersHoldOnlyTheNewResult) {
  const uint8_t alg = GetParam();
  const Bytes small = test::TextBytes(3000);
  const Bytes large = test::JpegLikeBytes(200000);
  const Bytes small_packed = Compress(alg, 6, small);
  const Bytes large_packed = Compress(alg, 6, large);
  const Bytes stale(300000, 0xEE);
  struct Case {
    const char* name;
    const Bytes& plain;
    const Bytes& packed;
    size_t stale_bytes;  // what the vector holds before the call
  };
  const Case cases[] = {{"small into a larger buffer", small, small_packed, stale.size()},
                        {"large into a smaller buffer", large, large_packed, 1000},
                        {"large into an empty buffer", large, large_packed, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(stale.begin(), stale.begin() + static_cast<std::ptrdiff_t>(c.stale_bytes));
    ASSERT_TRUE(Decompress(alg, c.packed, static_cast<int32_t>(c.plain.size()), out));
    EXPECT_TRUE(out == c.plain);

    out.assign(stale.begin(), stale.begin() + static_cast<std::ptrdiff_t>(c.stale_bytes));
    int32_t out_size = 0;
    ASSERT_TRUE(CompressBuffer(alg, 6, c.plain.data(), static_cast<int32_t>(c.plain.size()), out, out_size));
    EXPECT_TRUE(out == c.packed);

    Bytes bad = c.packed;
    bad.resize(bad.size() / 2);
    out = stale;
    EXPECT_FALSE(Decompress(alg, bad, static_cast<int32_t>(c.plain.size()), out));
    EXPECT_TRUE(out.empty());
  }
  // A mode the algorithm refuses fails without leaving the old bytes.
  Bytes out = stale;
  int32_t out_size = -1;
  EXPECT_FALSE(CompressBuffer(alg, 10, small.data(), static_cast<int32_t>(small.size()), out, out_size));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(out_size, 0);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, RoundTrip, testing::Values(kCompAlgZlib, kCompAlgBzip2, kCompAlgPpm),
                         [](const auto& info) {
                           return info.param == kCompAlgZlib ? "Zlib" : info.param == kCompAlgBzip2 ? "Bzip2" : "Ppm";
                         });

TEST(CompressBuffer, RejectsWhatNoAlgorithmTakes) {
  const Bytes text = test::TextBytes(100);
  struct Case {
    uint8_t alg, mode;
    int32_t size;
  } cases[] = {{0, 6, 100}, {4, 6, 100}, {255, 1, 100}, {1, 6, 0}, {2, 6, 0}, {3, 6, 0},
               {3, 0, 100}, {3, 10, 100}, {2, 0, 100}, {2, 10, 100}, {1, 10, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.alg) << "/" << int(c.mode) << "/" << c.size);
    Bytes out{1, 2, 3};
    int32_t out_size = 77;
    EXPECT_FALSE(CompressBuffer(c.alg, c.mode, text.data(), c.size, out, out_size));
    EXPECT_EQ(out_size, 0);
    EXPECT_TRUE(out.empty());
  }
  Bytes out;
  int32_t size = 100;
  EXPECT_FALSE(DecompressBuffer(0, text.data(), 100, out, size));
  EXPECT_EQ(size, 0);
  size = 100;
  EXPECT_FALSE(DecompressBuffer(4, text.data(), 100, out, size));
  size = 100;
  EXPECT_FALSE(DecompressBuffer(1, text.data(), 0, out, size));
}

TEST(ZlibDecompress, GrowsFarPastASmallFirstBuffer) {
  // 500000 plain bytes packed into a few KB. Without an estimate, or with one
  // more than the data could unpack to, the first buffer is the input size
  // rounded to 256 and grows from there.
  const Bytes plain = test::RepetitiveBytes(500000);
  Bytes packed = Compress(kCompAlgZlib, 9, plain);
  ASSERT_LT(packed.size(), 10000u);
  Bytes out;
  ASSERT_TRUE(Decompress(kCompAlgZlib, packed, 500000, out));
  EXPECT_TRUE(out == plain);
  // No estimate, or one past the real size, changes nothing but the first
  // buffer.
  for (int32_t estimate : {0, -5, 500001, 2147483647}) {
    ASSERT_TRUE(Decompress(kCompAlgZlib, packed, estimate, out)) << estimate;
    EXPECT_TRUE(out == plain);
  }
  ASSERT_TRUE(Decompress(kCompAlgBzip2, Compress(kCompAlgBzip2, 9, plain), 0, out));
  EXPECT_TRUE(out == plain);
}

// Stored blocks say how many plain bytes they hold, and a damaged or crafted
// block must not make the decompressor produce (or allocate) more: a few KB
// of zlib data can inflate to megabytes, a few hundred bytes of bzip2 data to
// far more. Such data used to be inflated in full and handed back.
TEST(DecompressBuffer, NeverUnpacksMoreThanTheExpectedSize) {
  const Bytes zeros(4000000, 0);
  const Bytes text = test::TextBytes(500000);
  for (uint8_t alg : {kCompAlgZlib, kCompAlgBzip2, kCompAlgPpm}) {
    SCOPED_TRACE(int(alg));
    const Bytes bomb = Compress(alg, 9, zeros);
    ASSERT_LT(bomb.size(), 40000u);
    Bytes out;
    for (int32_t expected : {1, 4000, 10000, 10001, 1000000, 3999999}) {
      SCOPED_TRACE(expected);
      EXPECT_FALSE(Decompress(alg, bomb, expected, out));
      EXPECT_TRUE(out.empty());
    }
    // Exactly the expected size, whether or not it was taken as the first
    // buffer, still decodes.
    ASSERT_TRUE(Decompress(alg, bomb, 4000000, out));
    EXPECT_TRUE(out == zeros);
    for (int32_t size : {1, 257, 10000, 10001, 500000}) {
      SCOPED_TRACE(size);
      const Bytes plain(text.begin(), text.begin() + size);
      ASSERT_TRUE(Decompress(alg, Compress(alg, 6, plain), size, out));
      EXPECT_TRUE(out == plain);
      if (size > 1) {
        EXPECT_FALSE(Decompress(alg, Compress(alg, 6, plain), size - 1, out));
      }
    }
  }
}

TEST(ZlibDecompress, StreamThatWantsADictionaryFails) {
  // Used to grow the buffer and call inflate again for ever.
  const Bytes plain = test::TextBytes(5000);
  z_stream s{};
  ASSERT_EQ(deflateInit(&s, 6), Z_OK);
  const char dict[] = "picture memory game";
  ASSERT_EQ(deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dict), sizeof dict), Z_OK);
  Bytes packed(deflateBound(&s, plain.size()));
  s.next_in = const_cast<Bytef*>(plain.data());
  s.avail_in = static_cast<uInt>(plain.size());
  s.next_out = packed.data();
  s.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  packed.resize(s.total_out);
  deflateEnd(&s);
  Bytes out;
  EXPECT_FALSE(Decompress(kCompAlgZlib, packed, 5000, out));
}

TEST(ZlibDecompress, TrailingBytesAfterTheStreamAreIgnored) {
  const Bytes plain = test::TextBytes(3000);
  for (uint8_t alg : {kCompAlgZlib, kCompAlgBzip2}) {
    Bytes packed = Compress(alg, 5, plain);
    packed.insert(packed.end(), {1, 2, 3, 4});
    Bytes out;
    ASSERT_TRUE(Decompress(alg, packed, 3000, out)) << int(alg);
    EXPECT_TRUE(out == plain);
  }
}

TEST(CompressionAlgorithmByName, NamesInAnyCase) {
  struct Case {
    const char* name;
    uint8_t alg;
  } cases[] = {{"zlib", 1}, {"Ppm", 3}, {"BZIP", 2}, {"NONE", 0}, {"none", 0}, {"", 0},
               {"BZIP2", 0}, {"PPMD", 0}, {" ZLIB", 0}, {"gzip", 0}};
  for (const Case& c : cases) EXPECT_EQ(CompressionAlgorithmByName(c.name), c.alg) << c.name;
}

// Any standard decoder must read what we write. Python's zlib and bz2
// modules are independent readers; the bytes themselves are the library's and
// are never compared.
TEST(CrossDecode, PythonReadsZlibAndBzip2Output) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/kstcompXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir(tmpl);
  const Bytes plain = test::TextBytes(70000);
  {
    std::ofstream(dir / "plain", std::ios::binary)
        .write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
  }
  for (uint8_t alg : {kCompAlgZlib, kCompAlgBzip2}) {
    for (uint8_t mode = 1; mode <= 9; ++mode) {
      Bytes packed = Compress(alg, mode, plain);
      std::string name = (alg == kCompAlgZlib ? "z" : "b") + std::to_string(mode);
      std::ofstream(dir / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
    }
  }
  const fs::path script = dir / "check.py";
  std::ofstream(script) << "import bz2, sys, zlib, os\n"
                           "d = sys.argv[1]\n"
                           "plain = open(os.path.join(d, 'plain'), 'rb').read()\n"
                           "bad = []\n"
                           "for m in range(1, 10):\n"
                           "    if zlib.decompress(open(os.path.join(d, 'z%d' % m), 'rb').read()) != plain: bad.append('z%d' % m)\n"
                           "    if bz2.decompress(open(os.path.join(d, 'b%d' % m), 'rb').read()) != plain: bad.append('b%d' % m)\n"
                           "print(' '.join(bad) or 'ok')\n"
                           "sys.exit(1 if bad else 0)\n";
  std::string cmd = "python3 '" + script.string() + "' '" + dir.string() + "' > '" + (dir / "result").string() + "' 2>&1";
  int rc = std::system(cmd.c_str());
  std::ifstream result(dir / "result");
  std::string text((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rc, 0) << text;
  EXPECT_EQ(text, "ok\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kst
