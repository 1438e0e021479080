// Fuzz target: the compressed BLOB stream opened over arbitrary stored bytes.
//
// Input: an 8-byte descriptor, then the underlying stream's bytes.
//   0     flags: bits 0-1 algorithm, bit 2 allow a truncated stored form,
//         bit 3 a negative block count
//   1     compression mode
//   2-3   block size, uint16 little endian (small, so that a block's plain
//         length cannot drive large allocations)
//   4     block count
//   5     start offset
//   6-7   plain size for algorithm 0, uint16 little endian
// The stream either refuses the bytes with one of its own codes, or opens;
// then every byte is read in pieces, and again from scattered offsets into
// the next block, which must agree; a cut and an append must read back as
// written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/streams/CompressedBLOBStream.h"
#include "engine/streams/MemoryStream.h"
#include "engine/streams/StreamErrors.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The errors the stream raises itself when its stored form is damaged.
bool OwnCode(int32_t code) {
  using namespace kst;
  for (const TKSTError* own :
       {&kErrBlobStartNotReachable, &kErrBlobPlainTooShort, &kErrBlobHeaderTooShort,
        &kErrBlobNextHeaderNotReachable, &kErrBlobBlockCountInvalid, &kErrBlobChainLinkInvalid,
        &kErrBlobPlainLengthInvalid, &kErrBlobInnerBlockNotFull, &kErrBlobBlockRead,
        &kErrBlobDecompress, &kErrBlobPlainLength, &kErrBlobChecksum,
        &kErrBlobBlockShorterThanList, &kErrBlobCompress, &kErrBlobBlockHeaderPosition,
        &kErrBlobBlockHeaderWrite, &kErrBlobBlockDataWrite, &kErrBlobAppendPosition,
        &kErrBlobGapPosition, &kErrBlobGapSize, &kErrBlobCutSize, &kErrBlobCutPosition,
        &kErrBlobCutHeaderWrite, &kErrBlobCutDataWrite, &kErrBlobExtensionInvalid,
        &kErrBlobZeroPieceWrite, &kErrBlobZeroFillPosition,
        &kErrBlobZeroFillWrite}) {
    if (own->code == code) return true;
  }
  return false;
}

// Reads from `pos` in pieces of `piece` bytes, up to `limit` bytes or the
// end; every answer must stay within what was asked and move the position by
// exactly what it returned.
std::vector<uint8_t> ReadFrom(kst::TKSTCompressedBLOBStream& s, int64_t pos, int32_t piece,
                              int64_t limit = INT64_MAX) {
  std::vector<uint8_t> out;
  s.SetPosition(pos);
  std::vector<uint8_t> buf(static_cast<size_t>(piece));
  while (static_cast<int64_t>(out.size()) < limit) {
    const int64_t before = s.GetPosition();
    const int32_t n = s.Read(buf.data(), piece);
    Check(n >= 0 && n <= piece);
    Check(s.GetPosition() == before + n);
    if (n == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

void Exercise(const uint8_t* data, size_t size) {
  if (size < 8) return;
  kst::TKSTBLOBDescriptor desc;
  desc.CompAlg = data[0] & 3;
  const bool allow_truncated = (data[0] & 4) != 0;
  desc.CompMode = data[1];
  desc.BlockSize = data[2] | (data[3] << 8);
  desc.BlockCount = (data[0] & 8) ? -int64_t{data[4]} : data[4];
  desc.StartOffset = data[5];
  desc.UncompressedSize = data[6] | (data[7] << 8);

  kst::TKSTMemoryStream under;
  if (size > 8) under.Write(data + 8, static_cast<int32_t>(size - 8));
  kst::TKSTCompressedBLOBStream s(under, desc, false, allow_truncated);
  const int64_t blob_size = s.GetSize();
  Check(blob_size >= 0);
  if (desc.CompAlg != 0) {
    Check(s.Descriptor().BlockCount == s.BlockHeaders().Count());
    Check(s.Descriptor().BlockSize >= 1);
  }

  const std::vector<uint8_t> whole = ReadFrom(s, 0, 1 + data[1] % 200);
  Check(static_cast<int64_t>(whole.size()) == blob_size);
  // From each offset, a read runs into the block after the one it starts in
  // (or to the end): that is every way a read can begin and cross a block.
  // Reading on to the end from every offset would only repeat the whole read
  // at a cost that grows with the square of the BLOB's size.
  const int32_t piece = 3 + data[6] % 50;
  const int64_t window = 2 * int64_t{std::max<int32_t>(s.Descriptor().BlockSize, 1)} + piece;
  for (int64_t pos = data[4] % 7; pos < blob_size; pos += 1 + data[5] + data[2]) {
    const std::vector<uint8_t> part = ReadFrom(s, pos, piece, window);
    const size_t expected = static_cast<size_t>(std::min<int64_t>(blob_size - pos, window));
    Check(part.size() >= expected && part.size() < expected + static_cast<size_t>(piece));
    Check(part.size() <= whole.size() - static_cast<size_t>(pos));
    Check(std::equal(part.begin(), part.end(), whole.begin() + pos));
  }

  // Cut to half and append: the result must read back as the kept bytes
  // followed by the appended ones.
  const int64_t keep = blob_size / 2;
  s.SetSize(keep);
  std::vector<uint8_t> tail(100);
  for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<uint8_t>(i * 7);
  s.Seek(0, 2);
  if (s.Write(tail.data(), 100) != 100) return;  // a compressor that refuses raises
  std::vector<uint8_t> expected(whole.begin(), whole.begin() + keep);
  expected.insert(expected.end(), tail.begin(), tail.end());
  Check(ReadFrom(s, 0, 64) == expected);
  kst::TKSTCompressedBLOBStream reopened(under, s.Descriptor(), false);
  Check(ReadFrom(reopened, 0, 97) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    Exercise(data, size);
  } catch (const kst::EKSTException& e) {
    Check(OwnCode(e.NativeErrorCode()));
  }
  return 0;
}
