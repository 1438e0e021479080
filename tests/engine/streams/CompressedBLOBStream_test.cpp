/*
 * Exercises TKSTCompressedBLOBStream, a stream that keeps its plain bytes as a chain of compressed
 * blocks inside an underlying memory stream, from the descriptor's StartOffset on, with each block
 * led by a header. Helpers build descriptors, copy an underlying stream's bytes out, and decode or
 * re-encode block headers in that copy, so that cases can inspect or damage the stored form. Most
 * cases write through one stream, then open a second over the same underlying stream with the
 * descriptor the first one reports, and compare its reads with the plain data. Further cases cover
 * size changes and the plain pass-through of algorithm none. Others cover damaged headers and
 * descriptors, and underlying streams that stop writing, seeking or resizing.
 */
#include "engine/streams/CompressedBLOBStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/core/StreamHelpers.h"
#include "engine/streams/Compression.h"
#include "engine/streams/Crc32.h"
#include "engine/streams/MemoryStream.h"
#include "engine/streams/StreamErrors.h"
#include "platform/rtl/Exception.h"
#include "tests/support/SampleData.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using Bytes = std::vector<uint8_t>;

// Encoded size of one block header. A stored block is this many header bytes followed by CompSize
// packed bytes, so a well-formed block has BlockLength equal to CompSize plus kHeader.
constexpr int kHeader = TKSTCompressedBlockHeader::kEncodedLength;

// Builds a descriptor with only algorithm, mode, block size and start set. A block_size of 0 lets
// the stream take DefaultBlockSize(mode), as the first case shows with mode 6 giving 1048576.
TKSTBLOBDescriptor Descriptor(uint8_t alg, uint8_t mode, int32_t block_size,
                              int64_t start_offset = 0) {
  TKSTBLOBDescriptor d;
  d.CompAlg = alg;
  d.CompMode = mode;
  d.BlockSize = block_size;
  d.StartOffset = start_offset;
  return d;
}

// Copies the underlying stream's whole content. A stream with no memory yields an empty vector
// instead of a read through null.
Bytes StreamBytes(TKSTMemoryStream& s) {
  const auto* p = s.Memory();
  return p ? Bytes(p, p + s.GetSize()) : Bytes{};
}

// Replaces the stream's content: size and position are reset first, so old bytes past the new end
// do not remain. An empty vector leaves an empty stream.
void PutBytes(TKSTMemoryStream& s, const Bytes& bytes) {
  s.SetSize(0);
  s.SetPosition(0);
  if (!bytes.empty()) StreamWriteExact(bytes.data(), static_cast<int32_t>(bytes.size()), s, test::kTestWrite);
}

// Reads up to count bytes from pos and trims the vector to what Read returned, so a read cut at
// the end, or made past it, shows as a shorter or empty result.
Bytes ReadAt(TKSTStream& s, int64_t pos, int32_t count) {
  Bytes out(static_cast<size_t>(count));
  s.SetPosition(pos);
  out.resize(static_cast<size_t>(s.Read(out.data(), count)));
  return out;
}

// Reads from 0 up to the reported size in one call.
Bytes ReadAll(TKSTStream& s) { return ReadAt(s, 0, static_cast<int32_t>(s.GetSize())); }

// Appends at the current end in one call and fails unless every byte was taken. ASSERT inside a
// void helper ends only this helper, not the calling test.
void Append(TKSTStream& s, const Bytes& data) {
  s.Seek(0, platform::soFromEnd);
  ASSERT_EQ(s.Write(data.data(), static_cast<int32_t>(data.size())),
            static_cast<int32_t>(data.size()));
}

using test::CodeOf;

// PPMd is built separately; until it can compress, its cases are skipped.
bool AlgorithmWorks(uint8_t alg) {
  // The plain algorithm needs no codec. Any other algorithm is tried on 200 bytes of text at mode
  // 1, and a false result from CompressBuffer marks it as unusable.
  if (alg == kCompAlgNone) return true;
  const Bytes probe = test::TextBytes(200);
  Bytes out;
  int32_t size = 0;
  return CompressBuffer(alg, 1, probe.data(), static_cast<int32_t>(probe.size()), out, size);
}

// A zlib BLOB of `block_size` plain bytes per block, stored in `under` from
// `start` on (the bytes before it hold 0xEE so that a stray access shows).
Bytes StoreZlib(TKSTMemoryStream& under, const Bytes& data, int32_t block_size,
                TKSTBLOBDescriptor& desc, int64_t start = 0) {
  // The first start bytes become 0xEE and the BLOB is written behind them. The stream is opened
  // with true, as a new, empty BLOB at StartOffset.
  PutBytes(under, Bytes(static_cast<size_t>(start), 0xEE));
  TKSTCompressedBLOBStream s(under, Descriptor(kCompAlgZlib, 6, block_size, start), true);
  Append(s, data);
  // The descriptor is taken after the append while the stream is still open, so it carries the
  // final BlockSize, BlockCount and UncompressedSize needed to reopen the BLOB.
  desc = s.Descriptor();
  return StreamBytes(under);
}

// Decodes the header starting at byte pos of a stored copy; at least kHeader bytes must remain
// from pos.
TKSTCompressedBlockHeader HeaderAt(const Bytes& stored, int64_t pos) {
  TKSTCompressedBlockHeader h;
  h.DecodeFrom(stored.data() + pos);
  return h;
}

// Encodes h back at pos, overwriting exactly kHeader bytes, so that a damaged field changes
// nothing else in the copy.
void PutHeader(Bytes& stored, int64_t pos, const TKSTCompressedBlockHeader& h) {
  h.EncodeTo(stored.data() + pos);
}

TEST(CompressedBLOBStream, DefaultBlockSizeByMode) {
  // Mode 0 gives 100 KB, modes 1 to 3 give 512 KB, modes 4 to 6 give 1 MB, and mode 7 and above,
  // 200 included, give 1.5 MB.
  const std::pair<uint8_t, int32_t> cases[] = {{0, 102400},  {1, 524288},  {3, 524288},
                                               {4, 1048576}, {6, 1048576}, {7, 1572864},
                                               {9, 1572864}, {200, 1572864}};
  for (auto [mode, size] : cases) EXPECT_EQ(DefaultBlockSize(mode), size) << int(mode);
}

// A new zlib BLOB of mode 6 takes 1 MB blocks; one write of 2.5 MB makes
// three blocks laid back to back from StartOffset.
TEST(CompressedBLOBStream, NewBlobTakesDefaultBlockSizeAndLaysBlocksBackToBack) {
  // 2621440 bytes is two full blocks of 1048576 plus a last block of 524288.
  const Bytes data = test::TextBytes(2621440);
  TKSTMemoryStream under;
  TKSTBLOBDescriptor desc;
  // Block size 0 asks for the mode's default, and start 5 leaves five 0xEE bytes in front of the
  // chain.
  const Bytes stored = StoreZlib(under, data, 0, desc, 5);
  EXPECT_EQ(desc.BlockSize, 1048576);
  EXPECT_EQ(desc.BlockCount, 3);
  EXPECT_EQ(desc.UncompressedSize, 2621440);

  const auto h0 = HeaderAt(stored, 5);
  // Each header's BlockLength leads to the next header, so block 1 starts at 5 + h0.BlockLength
  // and block 2 starts behind both.
  const auto h1 = HeaderAt(stored, 5 + h0.BlockLength);
  const auto h2 = HeaderAt(stored, 5 + h0.BlockLength + h1.BlockLength);
  EXPECT_EQ(h0.UncompSize, 1048576);
  EXPECT_EQ(h1.UncompSize, 1048576);
  EXPECT_EQ(h2.UncompSize, 524288);
  for (const auto& h : {h0, h1, h2}) EXPECT_EQ(h.BlockLength, h.CompSize + kHeader);
  // The CRC is taken over the block's plain bytes, not its packed ones.
  EXPECT_EQ(h0.Crc32, CalculateCRC32(0, data.data(), 1048576));
  // The chain ends exactly at the stream's end, with no padding between or after blocks.
  EXPECT_EQ(5 + h0.BlockLength + h1.BlockLength + h2.BlockLength,
            static_cast<int64_t>(stored.size()));
  EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 5), Bytes(5, 0xEE));

  // Reopening walks the header chain from StartOffset and records one position per block.
  TKSTCompressedBLOBStream reopened(under, desc, false);
  EXPECT_EQ(reopened.BlockHeaders().Count(), 3);
  EXPECT_EQ(reopened.BlockHeaders().Position(1), 5 + h0.BlockLength);
  EXPECT_EQ(reopened.BlockSize(), 1048576);
  EXPECT_EQ(ReadAll(reopened), data);
}

// Two small writes share one block: the partial last block is unpacked,
// topped up and written again in place.
TEST(CompressedBLOBStream, PartialLastBlockIsRewritten) {
  TKSTMemoryStream under;
  // Mode 1 with block size 0 gives 524288-byte blocks, so both 10-byte writes fit in one block.
  TKSTCompressedBLOBStream s(under, Descriptor(kCompAlgZlib, 1, 0), true);
  const Bytes a = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  const Bytes b = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
  Append(s, a);
  Append(s, b);
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  // Still one block after the second write: the block was unpacked, topped up and packed again at
  // the same header position, not followed by a new block.
  EXPECT_EQ(s.Descriptor().BlockCount, 1);
  const Bytes stored = StreamBytes(under);
  const auto h = HeaderAt(stored, 0);
  EXPECT_EQ(h.UncompSize, 20);
  EXPECT_EQ(h.Crc32, CalculateCRC32(0, both.data(), 20));
  // Only the rewritten block is stored; its first packing left nothing behind it.
  EXPECT_EQ(static_cast<int64_t>(stored.size()), h.BlockLength);
  EXPECT_EQ(ReadAll(s), both);

  // The same across block boundaries: pieces of odd sizes over blocks of 64.
  TKSTMemoryStream under2;
  TKSTCompressedBLOBStream t(under2, Descriptor(kCompAlgZlib, 6, 64), true);
  const Bytes data = test::TextBytes(1000);
  size_t done = 0;
  // Piece sizes run 1, 4, 13, 40, 24, and so on (piece * 3 mod 97, plus 1), so the pieces end at
  // odd points across block edges until all 1000 bytes are in.
  for (size_t piece = 1; done < data.size(); piece = piece * 3 % 97 + 1) {
    const size_t n = std::min(piece, data.size() - done);
    Append(t, Bytes(data.begin() + done, data.begin() + done + n));
    done += n;
  }
  // 1000 bytes over 64-byte blocks make 15 full blocks (960 bytes) and a last block of 40.
  EXPECT_EQ(t.Descriptor().BlockCount, 16);
  EXPECT_EQ(ReadAll(t), data);
  TKSTCompressedBLOBStream reopened(under2, t.Descriptor(), false);
  EXPECT_EQ(ReadAll(reopened), data);
}

TEST(CompressedBLOBStream, ReadsAcrossBlockBoundaries) {
  // 300 random bytes over 100-byte blocks make three full blocks.
  const Bytes data = test::RandomBytes(300);
  TKSTMemoryStream under;
  TKSTBLOBDescriptor desc;
  StoreZlib(under, data, 100, desc);
  TKSTCompressedBLOBStream s(under, desc, false);
  // Bytes 99 and 100 lie in blocks 0 and 1; the read joins the two blocks and leaves the position
  // behind the bytes read.
  EXPECT_EQ(ReadAt(s, 99, 2), Bytes(data.begin() + 99, data.begin() + 101));
  EXPECT_EQ(s.GetPosition(), 101);
  EXPECT_EQ(ReadAt(s, 50, 250), Bytes(data.begin() + 50, data.end()));
  // Asking for 100 bytes at 290 returns only the 10 bytes left.
  EXPECT_EQ(ReadAt(s, 290, 100), Bytes(data.begin() + 290, data.end()));  // cut at the end
  EXPECT_TRUE(ReadAt(s, 300, 1).empty());
  EXPECT_TRUE(ReadAt(s, 1000, 1).empty());
  // A read past the end returns nothing but keeps the position it was given.
  EXPECT_EQ(s.GetPosition(), 1000);  // no upper clamp
  // A result below 0 is clamped to 0; only the lower end is clamped.
  EXPECT_EQ(s.Seek(-5, platform::soFromBeginning), 0);
  EXPECT_EQ(s.Seek(-10, platform::soFromEnd), 290);
  // Origin 7 matches no known origin, so the position from the previous seek, 290, stays.
  EXPECT_EQ(s.Seek(3, 7), 290);  // unknown origin keeps the position
}

TEST(CompressedBLOBStream, WritesOnlyAppendAndFillGapsWithZeros) {
  const Bytes data = test::TextBytes(150);
  TKSTMemoryStream under;
  // 150 bytes over 64-byte blocks make blocks of 64, 64 and 22.
  TKSTCompressedBLOBStream s(under, Descriptor(kCompAlgZlib, 6, 64), true);
  Append(s, data);
  const Bytes before = StreamBytes(under);

  s.SetPosition(10);
  // A write inside the existing data returns 0 and leaves the stored bytes and size as they were;
  // only writes at or behind the end go through.
  EXPECT_EQ(s.Write("xyz", 3), 0);
  EXPECT_EQ(StreamBytes(under), before);
  EXPECT_EQ(s.GetSize(), 150);

  // Position 250 is 100 bytes behind the end of 150, so the write first fills 150..249 with zeros.
  s.SetPosition(250);
  ASSERT_EQ(s.Write("tail", 4), 4);
  EXPECT_EQ(s.GetSize(), 254);
  EXPECT_EQ(s.GetPosition(), 254);
  Bytes expected = data;
  expected.resize(250, 0);
  expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
  EXPECT_EQ(ReadAll(s), expected);
  EXPECT_EQ(s.Descriptor().UncompressedSize, 254);
  // 254 bytes over 64-byte blocks make three full blocks and a last block of 62, so 4 in all.
  EXPECT_EQ(s.Descriptor().BlockCount, 4);
  TKSTCompressedBLOBStream reopened(under, s.Descriptor(), false);
  EXPECT_EQ(ReadAll(reopened), expected);
}

TEST(CompressedBLOBStream, CutToZeroStartsAgainAtStartOffset) {
  TKSTMemoryStream under;
  TKSTBLOBDescriptor desc;
  // Start 3 lets the case check that a cut to 0 goes back to StartOffset and not to byte 0.
  StoreZlib(under, test::TextBytes(500), 64, desc, 3);
  TKSTCompressedBLOBStream s(under, desc, false);
  // Cutting to 0 drops every block and header, and the next append writes its first header at
  // StartOffset 3 again.
  s.SetSize(0);
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.Descriptor().BlockCount, 0);
  EXPECT_EQ(s.BlockHeaders().Count(), 0);
  const Bytes fresh = test::RandomBytes(70);
  Append(s, fresh);
  EXPECT_EQ(s.BlockHeaders().Position(0), 3);
  EXPECT_EQ(ReadAll(s), fresh);
  TKSTCompressedBLOBStream reopened(under, s.Descriptor(), false);
  EXPECT_EQ(ReadAll(reopened), fresh);
}

TEST(CompressedBLOBStream, CutInsideABlockRepacksIt) {
  const Bytes data = test::TextBytes(300);
  TKSTMemoryStream under;
  TKSTBLOBDescriptor desc;
  // 300 bytes over 100-byte blocks make three full blocks.
  StoreZlib(under, data, 100, desc);
  TKSTCompressedBLOBStream s(under, desc, false);
  s.SetPosition(280);
  // 150 falls inside block 1: block 2 is dropped, and block 1 is unpacked, cut to 50 bytes and
  // packed again. A position past the new end is pulled back to it.
  s.SetSize(150);
  EXPECT_EQ(s.GetPosition(), 150);
  EXPECT_EQ(s.Descriptor().BlockCount, 2);
  EXPECT_EQ(s.Descriptor().UncompressedSize, 150);
  const Bytes stored = StreamBytes(under);
  const auto h0 = HeaderAt(stored, 0);
  const auto h1 = HeaderAt(stored, h0.BlockLength);
  EXPECT_EQ(h1.UncompSize, 50);
  EXPECT_EQ(h1.BlockLength, kHeader + h1.CompSize);
  // The underlying stream is shortened to end behind the repacked block.
  EXPECT_EQ(static_cast<int64_t>(stored.size()), h0.BlockLength + h1.BlockLength);

  TKSTCompressedBLOBStream reopened(under, s.Descriptor(), false);
  EXPECT_EQ(ReadAll(reopened), Bytes(data.begin(), data.begin() + 150));

  // A cut at a block boundary only drops blocks; appending goes on behind
  // the last kept block.
  reopened.SetSize(100);
  EXPECT_EQ(reopened.Descriptor().BlockCount, 1);
  Append(reopened, Bytes(30, 'q'));
  Bytes expected(data.begin(), data.begin() + 100);
  expected.resize(130, 'q');
  TKSTCompressedBLOBStream again(under, reopened.Descriptor(), false);
  EXPECT_EQ(ReadAll(again), expected);
}

TEST(CompressedBLOBStream, ExtendFillsZerosAndKeepsThePosition) {
  const Bytes data = test::TextBytes(130);
  TKSTMemoryStream under;
  TKSTBLOBDescriptor desc;
  // 130 bytes over 64-byte blocks make blocks of 64, 64 and 2.
  StoreZlib(under, data, 64, desc);
  TKSTCompressedBLOBStream s(under, desc, false);
  s.SetPosition(7);
  // Growing to 400 appends zeros and keeps the position. 400 bytes make six full blocks of 64 and
  // one of 16, so 7 blocks.
  s.SetSize(400);
  EXPECT_EQ(s.GetPosition(), 7);
  EXPECT_EQ(s.GetSize(), 400);
  EXPECT_EQ(s.Descriptor().BlockCount, 7);
  Bytes expected = data;
  expected.resize(400, 0);
  TKSTCompressedBLOBStream reopened(under, s.Descriptor(), false);
  EXPECT_EQ(ReadAll(reopened), expected);
  // Growth by less than what the partial block has room for.
  reopened.SetSize(410);
  expected.resize(410, 0);
  EXPECT_EQ(reopened.Descriptor().BlockCount, 7);
  EXPECT_EQ(ReadAll(reopened), expected);
  // A negative size empties the BLOB.
  reopened.SetSize(-4);
  EXPECT_EQ(reopened.GetSize(), 0);
}

// Algorithm 0 keeps the plain bytes at StartOffset and never reaches in
// front of them.
TEST(CompressedBLOBStream, AlgorithmZeroPassesStraightThrough) {
  TKSTMemoryStream under;
  // Four 0xEE bytes in front of StartOffset 4 show any access before the BLOB.
  PutBytes(under, Bytes(4, 0xEE));
  TKSTBLOBDescriptor desc = Descriptor(kCompAlgNone, 0, 0, 4);
  {
    TKSTCompressedBLOBStream s(under, desc, true);
    Append(s, {'a', 'b', 'c', 'd', 'e'});
    EXPECT_EQ(s.Descriptor().UncompressedSize, 5);
    // Algorithm none keeps no headers, so BlockCount stays 0 and the plain bytes follow
    // StartOffset directly.
    EXPECT_EQ(s.Descriptor().BlockCount, 0);
    EXPECT_EQ(StreamBytes(under), (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 'a', 'b', 'c', 'd', 'e'}));
    desc = s.Descriptor();
  }
  TKSTCompressedBLOBStream s(under, desc, false);
  EXPECT_EQ(ReadAll(s), (Bytes{'a', 'b', 'c', 'd', 'e'}));
  EXPECT_EQ(ReadAt(s, 3, 10), (Bytes{'d', 'e'}));

  // A negative position means the first byte: nothing before StartOffset is
  // read or written.
  EXPECT_EQ(s.Seek(-3, platform::soFromBeginning), 0);
  // A read from -3 starts at plain byte 0, the same clamp the seek above shows.
  EXPECT_EQ(ReadAt(s, -3, 2), (Bytes{'a', 'b'}));
  // A seek to before the start lands on 0, so the write replaces 'a' with 'A'. Unlike a compressed
  // BLOB, a plain BLOB accepts writes inside its data.
  s.Seek(-100, platform::soFromCurrent);
  ASSERT_EQ(s.Write("A", 1), 1);
  EXPECT_EQ(StreamBytes(under), (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 'A', 'b', 'c', 'd', 'e'}));

  // Writing past the end leaves zeros in the gap; size changes move the
  // underlying end.
  s.SetPosition(7);
  // Position 7 is two bytes past the end of 5, so plain bytes 5 and 6 become zeros.
  ASSERT_EQ(s.Write("z", 1), 1);
  EXPECT_EQ(ReadAll(s), (Bytes{'A', 'b', 'c', 'd', 'e', 0, 0, 'z'}));
  // The underlying stream is cut to StartOffset plus 2, which is 6 bytes, and the position moves
  // back to the new end.
  s.SetSize(2);
  EXPECT_EQ(under.GetSize(), 6);
  EXPECT_EQ(s.GetPosition(), 2);
  // Growing back to 4 shows zeros, not the earlier 'c' and 'd'.
  s.SetSize(4);
  EXPECT_EQ(ReadAll(s), (Bytes{'A', 'b', 0, 0}));
  EXPECT_EQ(s.Descriptor().UncompressedSize, 4);
  // A negative size empties the BLOB, leaving the underlying stream at StartOffset 4.
  s.SetSize(-1);
  EXPECT_EQ(under.GetSize(), 4);
  // An end that StartOffset + size cannot hold is refused; nothing changes.
  s.SetSize(2);
  // 4 + INT64_MAX overflows, so EIntOverflow is raised before either size changes.
  EXPECT_THROW(s.SetSize(INT64_MAX), platform::EIntOverflow);
  EXPECT_EQ(s.GetSize(), 2);
  EXPECT_EQ(under.GetSize(), 6);
  s.SetSize(0);

  // The underlying stream must hold the claimed size.
  desc.UncompressedSize = 10;
  EXPECT_EQ(CodeOf([&] { TKSTCompressedBLOBStream t(under, desc, false); }), kErrBlobPlainTooShort.code);
  // With the fourth argument true the shortfall is accepted instead of raising.
  EXPECT_EQ(CodeOf([&] { TKSTCompressedBLOBStream t(under, desc, false, true); }), 0);
  desc.UncompressedSize = -1;
  EXPECT_EQ(CodeOf([&] { TKSTCompressedBLOBStream t(under, desc, false); }), kErrBlobPlainTooShort.code);
  desc.UncompressedSize = INT64_MAX;  // StartOffset + size does not fit
  EXPECT_EQ(CodeOf([&] { TKSTCompressedBLOBStream t(under, desc, false); }), kErrBlobPlainTooShort.code);
  // An accepted shortfall sets the size to what lies behind StartOffset, here nothing.
  TKSTCompressedBLOBStream truncated(under, desc, false, true);
  EXPECT_EQ(truncated.GetSize(), 0);  // what the stream holds behind StartOffset
}

// Random appends, cuts and extensions against a plain copy, then reads at
// random offsets of random lengths, for every algorithm.
class EveryAlgorithm : public testing::TestWithParam<uint8_t> {};

TEST_P(EveryAlgorithm, RandomReadsMatchAPlainCopy) {
  const uint8_t alg = GetParam();
  if (!AlgorithmWorks(alg)) GTEST_SKIP() << "algorithm " << int(alg) << " cannot compress yet";
  // The seed depends on the algorithm, so each instance runs its own fixed sequence of steps.
  test::Rng rng(alg * 7919u + 3);
  const Bytes source = test::JpegLikeBytes(60000);
  Bytes model;
  TKSTMemoryStream under;
  // Algorithm none takes mode 0 and the others mode 5, all with 4096-byte blocks.
  TKSTCompressedBLOBStream s(under, Descriptor(alg, alg == kCompAlgNone ? 0 : 5, 4096), true);
  for (int step = 0; step < 40; ++step) {
    const uint32_t r = rng.Next();
    // About one step in seven cuts to a random shorter size, and one in seven extends by up to
    // 8999 zero bytes. The rest append up to 9000 bytes from a random spot in the source, and the
    // model receives the same change. A cut drawn while the model is empty falls through to an
    // append.
    if (r % 7 == 0 && !model.empty()) {
      const size_t n = rng.Next() % model.size();
      s.SetSize(static_cast<int64_t>(n));
      model.resize(n);
    } else if (r % 7 == 1) {
      const size_t n = model.size() + rng.Next() % 9000;
      s.SetSize(static_cast<int64_t>(n));
      model.resize(n, 0);
    } else {
      const size_t n = 1 + rng.Next() % 9000;
      // n is at most 9000 against a 60000-byte source, so from + n stays in range.
      const size_t from = rng.Next() % (source.size() - n);
      Append(s, Bytes(source.begin() + from, source.begin() + from + n));
      model.insert(model.end(), source.begin() + from, source.begin() + from + n);
    }
  }
  ASSERT_EQ(s.GetSize(), static_cast<int64_t>(model.size()));
  TKSTCompressedBLOBStream reopened(under, s.Descriptor(), false);
  // The writing stream's own state and a fresh open over the same bytes must both match the model.
  for (TKSTCompressedBLOBStream* blob : {&s, &reopened}) {
    for (int i = 0; i < 200; ++i) {
      // Positions run up to 100 past the end, where an empty result is expected.
      const int64_t pos = rng.Next() % (model.size() + 100);
      const int32_t n = static_cast<int32_t>(rng.Next() % 10000);
      const size_t end = std::min(model.size(), static_cast<size_t>(pos) + n);
      const Bytes want = pos < static_cast<int64_t>(model.size())
                             ? Bytes(model.begin() + pos, model.begin() + end)
                             : Bytes{};
      ASSERT_EQ(ReadAt(*blob, pos, n), want) << "at " << pos << " count " << n;
    }
  }
}

TEST_P(EveryAlgorithm, ModesOneAndNineRoundTrip) {
  const uint8_t alg = GetParam();
  if (alg == kCompAlgNone) GTEST_SKIP();
  if (!AlgorithmWorks(alg)) GTEST_SKIP() << "algorithm " << int(alg) << " cannot compress yet";
  const Bytes data = test::TextBytes(50000);
  for (uint8_t mode : {1, 9}) {
    TKSTMemoryStream under;
    // 20000-byte blocks split the 50000 bytes into three blocks, the last of 10000.
    TKSTCompressedBLOBStream s(under, Descriptor(alg, mode, 20000), true);
    Append(s, data);
    // The text must shrink at both the fastest and the strongest mode.
    EXPECT_LT(under.GetSize(), 50000) << "mode " << int(mode);
    TKSTCompressedBLOBStream reopened(under, s.Descriptor(), false);
    EXPECT_EQ(ReadAll(reopened), data) << "mode " << int(mode);
  }
}

// Each instance name carries the algorithm's number, such as Algorithm0 for kCompAlgNone.
INSTANTIATE_TEST_SUITE_P(CompressedBLOBStream, EveryAlgorithm,
                         testing::Values(kCompAlgNone, kCompAlgZlib, kCompAlgBzip2, kCompAlgPpm),
                         [](const testing::TestParamInfo<uint8_t>& info) {
                           return "Algorithm" + std::to_string(info.param);
                         });

// Three blocks of 64, 64 and 22 plain bytes; every case damages a copy of
// the stored form and names the code that must come out, at open or at the
// first read of the damaged block.
struct Damage {
  const char* name;
  // Edits the stored copy or the descriptor. h1 and h2 are the byte positions of block 1's and
  // block 2's headers in the stored copy.
  std::function<void(Bytes& stored, TKSTBLOBDescriptor& desc, int64_t h1, int64_t h2)> apply;
  // The code the open must raise, or 0 if the open must succeed.
  int32_t open_code;
  // Checked only when open_code is 0.
  int32_t read_code;  // reading block 1 (plain bytes 64..127)
};

TEST(CompressedBLOBStream, DamagedStoredFormsFailWithTheirCodes) {
  const Bytes data = test::TextBytes(150);
  TKSTMemoryStream base;
  TKSTBLOBDescriptor good;
  const Bytes pristine = StoreZlib(base, data, 64, good);
  // Block 0 starts at 0, so its BlockLength is where block 1's header begins.
  const int64_t h1 = HeaderAt(pristine, 0).BlockLength;
  const int64_t h2 = h1 + HeaderAt(pristine, h1).BlockLength;

  // Decodes the header at at, lets change alter its fields, and encodes it back in place.
  auto edit = [](Bytes& s, int64_t at, auto change) {
    auto h = HeaderAt(s, at);
    change(h);
    PutHeader(s, at, h);
  };
  const std::vector<Damage> cases = {
      {"crc of block 1", [&](Bytes& s, auto&, auto a, auto) { edit(s, a, [](auto& h) { h.Crc32 ^= 1; }); }, 0, kErrBlobChecksum.code},
      {"compressed data of block 1 garbled",
       [&](Bytes& s, auto&, auto a, auto) { std::fill(s.begin() + a + kHeader, s.begin() + a + kHeader + 4, 0x55); },
       0, kErrBlobDecompress.code},
      {"block 1 unpacks to a wrong length",
       [&](Bytes& s, auto&, auto a, auto) {
         // Block 1's data replaced by the packed form of 63 bytes, same header.
         Bytes plain(63, 'x'), packed;
         // Packing 63 bytes gives a valid zlib stream, while the kept header still claims 64 plain
         // bytes.
         int32_t n = 0;
         ASSERT_TRUE(CompressBuffer(kCompAlgZlib, 6, plain.data(), 63, packed, n));
         auto h = HeaderAt(s, a);
         // The new packed data takes the place of block 1's data; the bytes before it and block 2
         // behind it are kept.
         Bytes rebuilt(s.begin(), s.begin() + a + kHeader);
         rebuilt.insert(rebuilt.end(), packed.begin(), packed.end());
         const auto tail = Bytes(s.begin() + a + h.BlockLength, s.end());
         rebuilt.insert(rebuilt.end(), tail.begin(), tail.end());
         // CompSize and BlockLength are set to the new packed size so that the chain stays intact
         // and the open succeeds.
         h.CompSize = n;
         h.BlockLength = n + kHeader;
         PutHeader(rebuilt, a, h);
         s = rebuilt;
       },
       0, kErrBlobPlainLength.code},
      {"more blocks claimed than stored", [](Bytes&, auto& d, auto, auto) { d.BlockCount = 4; }, kErrBlobHeaderTooShort.code, 0},
      {"chain cut inside the last block", [](Bytes& s, auto&, auto, auto b) { s.resize(b + kHeader + 2); }, kErrBlobNextHeaderNotReachable.code, 0},
      {"chain cut inside a header", [](Bytes& s, auto&, auto, auto b) { s.resize(b + 7); }, kErrBlobHeaderTooShort.code, 0},
      {"compressed size 0", [&](Bytes& s, auto&, auto a, auto) { edit(s, a, [](auto& h) { h.CompSize = 0; h.BlockLength = kHeader; }); }, kErrBlobChainLinkInvalid.code, 0},
      {"compressed size negative", [&](Bytes& s, auto&, auto a, auto) { edit(s, a, [](auto& h) { h.CompSize = -8; h.BlockLength = 12; }); }, kErrBlobChainLinkInvalid.code, 0},
      {"compressed size past the end", [&](Bytes& s, auto&, auto, auto b) { edit(s, b, [](auto& h) { h.CompSize = 1 << 30; h.BlockLength = h.CompSize + kHeader; }); }, kErrBlobNextHeaderNotReachable.code, 0},
      {"link disagrees with the compressed size", [&](Bytes& s, auto&, auto a, auto) { edit(s, a, [](auto& h) { h.BlockLength += 1; }); }, kErrBlobChainLinkInvalid.code, 0},
      {"link far past the end", [&](Bytes& s, auto&, auto a, auto) { edit(s, a, [](auto& h) { h.BlockLength = INT64_MAX; }); }, kErrBlobChainLinkInvalid.code, 0},
      {"inner block shorter than the block size", [&](Bytes& s, auto&, auto a, auto) { edit(s, a, [](auto& h) { h.UncompSize = 63; }); }, kErrBlobInnerBlockNotFull.code, 0},
      {"inner block longer than the block size", [&](Bytes& s, auto&, auto a, auto) { edit(s, a, [](auto& h) { h.UncompSize = 1 << 30; }); }, kErrBlobPlainLengthInvalid.code, 0},
      {"last block empty", [&](Bytes& s, auto&, auto, auto b) { edit(s, b, [](auto& h) { h.UncompSize = 0; }); }, kErrBlobPlainLengthInvalid.code, 0},
      {"last block negative", [&](Bytes& s, auto&, auto, auto b) { edit(s, b, [](auto& h) { h.UncompSize = -1; }); }, kErrBlobPlainLengthInvalid.code, 0},
      {"last block longer than the block size", [&](Bytes& s, auto&, auto, auto b) { edit(s, b, [](auto& h) { h.UncompSize = 65; }); }, kErrBlobPlainLengthInvalid.code, 0},
      {"block size 0 with blocks", [](Bytes&, auto& d, auto, auto) { d.BlockSize = 0; }, kErrBlobPlainLengthInvalid.code, 0},
      {"block size negative", [](Bytes&, auto& d, auto, auto) { d.BlockSize = -64; }, kErrBlobPlainLengthInvalid.code, 0},
      {"block count negative", [](Bytes&, auto& d, auto, auto) { d.BlockCount = -1; }, kErrBlobBlockCountInvalid.code, 0},
      {"start offset negative", [](Bytes&, auto& d, auto, auto) { d.StartOffset = -1; }, kErrBlobStartNotReachable.code, 0},
      {"start offset past the end", [](Bytes& s, auto& d, auto, auto) { d.StartOffset = static_cast<int64_t>(s.size()) + 1; }, kErrBlobStartNotReachable.code, 0},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stored = pristine;
    TKSTBLOBDescriptor desc = good;
    c.apply(stored, desc, h1, h2);
    TKSTMemoryStream under;
    PutBytes(under, stored);
    std::unique_ptr<TKSTCompressedBLOBStream> s;
    // The unique_ptr holds the stream for the reads only when the open succeeded.
    EXPECT_EQ(CodeOf([&] { s = std::make_unique<TKSTCompressedBLOBStream>(under, desc, false); }),
              c.open_code);
    // Cases that fail at open have no read step.
    if (c.open_code != 0) continue;
    // Only reads that touch the damaged block fail, and every time.
    EXPECT_EQ(ReadAt(*s, 0, 64), Bytes(data.begin(), data.begin() + 64));
    EXPECT_EQ(ReadAt(*s, 128, 22), Bytes(data.begin() + 128, data.end()));
    // Reading 60..69 copies four good bytes from block 0 and then fails in block 1.
    EXPECT_EQ(CodeOf([&] { ReadAt(*s, 60, 10); }), c.read_code);
    EXPECT_EQ(s->GetPosition(), 64);  // behind the bytes already copied
    // Position 100 lies only in block 1, and the same code comes out again.
    EXPECT_EQ(CodeOf([&] { ReadAt(*s, 100, 1); }), c.read_code);
  }
}

TEST(CompressedBLOBStream, TruncatedStoredFormIsAcceptedWhenAllowed) {
  const Bytes data = test::TextBytes(150);
  TKSTMemoryStream under;
  TKSTBLOBDescriptor desc;
  const Bytes stored = StoreZlib(under, data, 64, desc);
  const int64_t h1 = HeaderAt(stored, 0).BlockLength;
  for (const int64_t cut : {h1 + 7, h1 + kHeader + 3}) {  // in block 1's header, in its data
    PutBytes(under, Bytes(stored.begin(), stored.begin() + cut));
    // With truncation allowed the chain is kept up to the last whole block, so only block 0 and
    // its 64 bytes remain.
    TKSTCompressedBLOBStream s(under, desc, false, true);
    EXPECT_EQ(s.Descriptor().BlockCount, 1);
    EXPECT_EQ(s.GetSize(), 64);
    EXPECT_EQ(ReadAll(s), Bytes(data.begin(), data.begin() + 64));
    // Without it, the same bytes raise a code that depends on whether the cut falls in a header or
    // in packed data.
    EXPECT_EQ(CodeOf([&] { TKSTCompressedBLOBStream t(under, desc, false); }),
              cut == h1 + 7 ? kErrBlobHeaderTooShort.code : kErrBlobNextHeaderNotReachable.code);
  }

  // Truncated to nothing, with no block size given: the BLOB is empty and
  // takes the mode's default, so that it can be written again.
  PutBytes(under, Bytes(7, 0));
  TKSTBLOBDescriptor none = Descriptor(kCompAlgZlib, 5, 0);
  // A claimed count of 8 is dropped along with the missing blocks.
  none.BlockCount = 8;
  TKSTCompressedBLOBStream empty(under, none, false, true);
  EXPECT_EQ(empty.Descriptor().BlockCount, 0);
  // Mode 5 takes 1048576 bytes, as in the default-size table above.
  EXPECT_EQ(empty.Descriptor().BlockSize, 1048576);
  Append(empty, Bytes(100, 'k'));
  EXPECT_EQ(ReadAll(empty), Bytes(100, 'k'));
}

// The underlying stream losing data after the open is found when the block
// is read.
TEST(CompressedBLOBStream, ShortUnderlyingReadRaises10086) {
  const Bytes data = test::TextBytes(150);
  TKSTMemoryStream under;
  TKSTBLOBDescriptor desc;
  const Bytes stored = StoreZlib(under, data, 64, desc);
  TKSTCompressedBLOBStream s(under, desc, false);
  // Three bytes are taken off the end of block 2's data, so only a read that touches block 2
  // reaches the loss.
  under.SetSize(static_cast<int64_t>(stored.size()) - 3);
  try {
    // 140 lies in block 2, which holds plain bytes 128..149.
    ReadAt(s, 140, 5);
    FAIL() << "no error";
  } catch (const EKSTException& e) {
    EXPECT_EQ(e.NativeErrorCode(), kErrBlobBlockRead.code);
    // Only the start of the message is checked; the position value follows it.
    EXPECT_NE(std::string(e.what()).find("Cannot read from stream. Position = "), std::string::npos);
  }
}

TEST(CompressedBLOBStream, MessagesCarryTheValues) {
  const Bytes data = test::TextBytes(100);
  TKSTMemoryStream under;
  TKSTBLOBDescriptor desc;
  Bytes stored = StoreZlib(under, data, 64, desc);
  auto h = HeaderAt(stored, 0);
  const uint32_t good_crc = h.Crc32;
  // Read as a signed 32-bit value, 0xFFFFFFFE is the -2 the message prints. CheckSum shows the
  // good CRC in the same signed form.
  h.Crc32 = 0xFFFFFFFE;
  PutHeader(stored, 0, h);
  PutBytes(under, stored);
  TKSTCompressedBLOBStream s(under, desc, false);
  try {
    ReadAt(s, 0, 1);
    FAIL() << "no error";
  } catch (const EKSTException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Decompress buffer failed. CheckSum = " + std::to_string(static_cast<int32_t>(good_crc)) +
                  ", Header.Crc32 = -2 - Native error: 10089");
  }
  // Five blocks are claimed where two exist, so the open looks for a third header at the stream's
  // end and needs kHeader more bytes than there are.
  desc.BlockCount = 5;
  try {
    TKSTCompressedBLOBStream t(under, desc, false);
    FAIL() << "no error";
  } catch (const EKSTException& e) {
    const int64_t end = static_cast<int64_t>(stored.size());
    EXPECT_EQ(std::string(e.what()), "Stream size = " + std::to_string(end) +
                                         " too small. Should be at least = " +
                                         std::to_string(end + kHeader) + " - Native error: 10082");
  }
}

// A compressor that fails makes the write raise kErrBlobCompress and change nothing.
TEST(CompressedBLOBStream, FailedPackingLeavesTheStreamAsItWas) {
  TKSTMemoryStream under;
  TKSTCompressedBLOBStream s(under, Descriptor(7, 1, 64), true);  // no algorithm 7
  const Bytes data = test::TextBytes(100);
  // Packing fails before anything reaches the underlying stream, so size, position, descriptor and
  // underlying size all stay at 0.
  EXPECT_EQ(CodeOf([&] { s.Write(data.data(), 100); }), kErrBlobCompress.code);
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.Descriptor().BlockCount, 0);
  EXPECT_EQ(s.Descriptor().UncompressedSize, 0);
  EXPECT_EQ(under.GetSize(), 0);
}

// An underlying stream that stops accepting bytes past a limit, like a full
// disk.
class FullStream : public TKSTMemoryStream {
 public:
  explicit FullStream(int64_t limit) : limit_(limit) {}
  int32_t Write(const void* buffer, int32_t count) override {
    // Bytes from the position up to limit_ are taken and the rest are dropped. At or past the
    // limit nothing goes in, and Write reports the short count.
    const int64_t room = std::max<int64_t>(0, limit_ - GetPosition());
    return TKSTMemoryStream::Write(buffer, static_cast<int32_t>(std::min<int64_t>(count, room)));
  }

 private:
  int64_t limit_;
};

// After a failed write the stream describes exactly the blocks that reached
// the underlying stream, so it stays readable and appendable.
TEST(CompressedBLOBStream, FailedUnderlyingWriteKeepsWhatWasWritten) {
  const Bytes data = test::RandomBytes(640);  // incompressible: ~ 64 + 11 bytes per block
  // A 300-byte limit holds about three such blocks, so the write fails partway through the ten.
  FullStream under(300);
  TKSTCompressedBLOBStream s(under, Descriptor(kCompAlgZlib, 6, 64), true);
  const int32_t code = CodeOf([&] { s.Write(data.data(), 640); });
  // The code depends on whether the limit falls inside a header or inside packed data.
  EXPECT_TRUE(code == kErrBlobBlockHeaderWrite.code || code == kErrBlobBlockDataWrite.code) << code;
  EXPECT_GT(s.GetSize(), 0);
  // Only whole blocks count, so a block cut short by the limit is not part of the size.
  EXPECT_EQ(s.GetSize() % 64, 0);
  EXPECT_EQ(s.GetPosition(), s.GetSize());
  EXPECT_EQ(s.Descriptor().UncompressedSize, s.GetSize());
  EXPECT_EQ(s.Descriptor().BlockCount, s.GetSize() / 64);
  EXPECT_EQ(ReadAll(s), Bytes(data.begin(), data.begin() + s.GetSize()));
  TKSTCompressedBLOBStream reopened(under, s.Descriptor(), false);
  EXPECT_EQ(ReadAll(reopened), Bytes(data.begin(), data.begin() + s.GetSize()));
}

// A plain BLOB fills the gap left by a write behind its end with zeros; a
// fill that cannot position or write the underlying stream fails the write.
TEST(CompressedBLOBStream, PlainGapFillFailuresAreReported) {
  // Room for 6 bytes: 4 in front of StartOffset and 2 of plain data.
  FullStream full(6);
  PutBytes(full, Bytes(4, 0xEE));
  TKSTCompressedBLOBStream short_fill(full, Descriptor(kCompAlgNone, 0, 0, 4), true);
  // Writing at 5 needs zeros at plain 0..4 first, past the 2 bytes the limit allows, so the fill
  // comes up short.
  short_fill.SetPosition(5);
  EXPECT_EQ(CodeOf([&] { short_fill.Write("z", 1); }), kErrBlobZeroFillWrite.code);

  // Refuses every position once told to.
  class PinnedStream : public TKSTMemoryStream {
   public:
    bool pinned = false;
    // Once pinned, every seek returns the current position without moving.
    int64_t Seek(int64_t offset, uint16_t origin) override {
      return pinned ? TKSTMemoryStream::Seek(0, platform::soFromCurrent)
                    : TKSTMemoryStream::Seek(offset, origin);
    }
  } pinned;
  PutBytes(pinned, Bytes(4, 0xEE));
  TKSTCompressedBLOBStream unreachable(pinned, Descriptor(kCompAlgNone, 0, 0, 4), true);
  // Position 3 on an empty plain BLOB needs a zero fill, which must first seek to StartOffset; the
  // pinned stream refuses that seek.
  unreachable.SetPosition(3);
  pinned.pinned = true;
  EXPECT_EQ(CodeOf([&] { unreachable.Write("z", 1); }), kErrBlobZeroFillPosition.code);
  // The failed fill leaves the size at 0.
  EXPECT_EQ(unreachable.GetSize(), 0);
}

// An underlying stream that can be told to ignore size changes or to refuse
// one position, as a failing file might.
class RefusingStream : public TKSTMemoryStream {
 public:
  bool ignore_set_size = false;
  // -1 refuses no position.
  int64_t refused = -1;

  void SetSize(int64_t new_size) override {
    // With ignore_set_size set, size changes are dropped silently.
    if (!ignore_set_size) TKSTMemoryStream::SetSize(new_size);
  }
  int64_t Seek(int64_t offset, uint16_t origin) override {
    // The seek is made first; if it reaches the refused position, the stream is moved back to 0,
    // and 0 is what the caller sees.
    const int64_t target = TKSTMemoryStream::Seek(offset, origin);
    // Refused: the stream loses its place.
    if (target == refused) return TKSTMemoryStream::Seek(0, platform::soFromBeginning);
    return target;
  }
};

TEST(CompressedBLOBStream, UnderlyingRefusalsRaiseTheirCodes) {
  const Bytes data = test::TextBytes(150);  // blocks of 64, 64 and 22
  struct Case {
    const char* name;
    std::function<void(RefusingStream&, TKSTCompressedBLOBStream&, int64_t last_header)> act;
    int32_t code;
  };
  const Case cases[] = {
      {"top-up of the partial block cannot reach its header",
       [](RefusingStream& u, TKSTCompressedBLOBStream& s, int64_t last) {
         // last is block 2's header, the partial block that the append must unpack and write
         // again.
         u.refused = last;
         Append(s, Bytes(5, 'x'));
       },
       kErrBlobBlockHeaderPosition.code},
      {"append cannot reach the end of the last block",
       [](RefusingStream& u, TKSTCompressedBLOBStream& s, int64_t) {
         // Cutting to 128 leaves two full blocks, so the append starts a new block at block 1's
         // end, the position refused next.
         s.SetSize(128);
         u.refused = s.BlockHeaders().Position(1) + s.BlockHeaders().Header(1).BlockLength;
         Append(s, Bytes(5, 'x'));
       },
       kErrBlobAppendPosition.code},
      {"cut: the underlying size does not change",
       [](RefusingStream& u, TKSTCompressedBLOBStream& s, int64_t) {
         u.ignore_set_size = true;
         // 100 lies inside block 1, so the cut repacks it and then shrinks the underlying stream,
         // which ignores the change.
         s.SetSize(100);
       },
       kErrBlobCutSize.code},
      {"cut: the new end cannot be reached",
       [](RefusingStream& u, TKSTCompressedBLOBStream& s, int64_t) {
         // Refusing block 1's header position stops the cut from reaching the block it must
         // repack.
         u.refused = s.BlockHeaders().Position(1);
         s.SetSize(100);
       },
       kErrBlobCutPosition.code},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefusingStream under;
    // Each case starts from fresh streams holding blocks of 64, 64 and 22.
    TKSTCompressedBLOBStream s(under, Descriptor(kCompAlgZlib, 6, 64), true);
    Append(s, data);
    // Block 2's header position is read before the case acts and passed in as last.
    EXPECT_EQ(CodeOf([&] { c.act(under, s, s.BlockHeaders().Position(2)); }), c.code);
  }
}

}  // namespace
}  // namespace kst
