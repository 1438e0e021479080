#include "engine/streams/CompressedBLOBStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/core/EngineErrors.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/StreamHelpers.h"
#include "engine/streams/Compression.h"
#include "engine/streams/Crc32.h"
#include "engine/streams/StreamErrors.h"
#include "platform/rtl/CheckedInt.h"

namespace kst {

namespace {

constexpr int32_t kHeaderLength = TKSTCompressedBlockHeader::kEncodedLength;

// Zeros are written in pieces of this size where no block size bounds them.
constexpr int64_t kZeroPiece = 65536;

// A sum of two stored values that may not fit; past the range it sticks at
// the range's end, which no stream reaches.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b < 0 ? INT64_MIN : INT64_MAX;
  return sum;
}

// Puts a member back when the scope ends, also when an error passes.
class RestoreOnExit {
 public:
  explicit RestoreOnExit(int64_t& target) : target_(target), saved_(target) {}
  ~RestoreOnExit() { target_ = saved_; }
  RestoreOnExit(const RestoreOnExit&) = delete;
  RestoreOnExit& operator=(const RestoreOnExit&) = delete;

 private:
  int64_t& target_;
  int64_t saved_;
};

// The block list and the size agree by construction (checked at open, kept
// by every change); this keeps a copy out of a block that is shorter than
// they say, should they ever disagree.
void CheckHolds(const std::vector<uint8_t>& plain, int64_t needed) {
  if (static_cast<int64_t>(plain.size()) < needed)
    throw EKSTException(kErrBlobBlockShorterThanList, {static_cast<int64_t>(plain.size()), needed});
}

}  // namespace

TKSTCompressedBLOBStream::TKSTCompressedBLOBStream(platform::TStream& stream,
                                                   const TKSTBLOBDescriptor& descriptor,
                                                   bool is_new, bool allow_truncated)
    : allow_truncated_(allow_truncated),
      start_offset_(descriptor.StartOffset),
      comp_mode_(descriptor.CompMode),
      comp_alg_(descriptor.CompAlg),
      stream_(stream),
      descriptor_(descriptor) {
  // The stored form starts inside the underlying stream; a start before it
  // or past its end would make every later transfer land outside the BLOB.
  const int64_t stored = stream_.GetSize();
  const int64_t reached = start_offset_ >= 0 && start_offset_ <= stored
                              ? stream_.Seek(start_offset_, platform::soFromBeginning)
                              : stream_.GetPosition();
  if (start_offset_ < 0 || start_offset_ > stored || reached != start_offset_)
    throw EKSTException(kErrBlobStartNotReachable, {start_offset_, reached, stored});

  if (Plain()) {
    if (is_new) {
      size_ = 0;
      descriptor_.UncompressedSize = 0;
    } else {
      size_ = descriptor_.UncompressedSize;
      const int64_t needed = SaturatingAdd(start_offset_, size_);
      if (size_ < 0 || (!allow_truncated_ && stored < needed))
        throw EKSTException(kErrBlobPlainTooShort, {stored, needed});
      // A stored form that ends early is taken for what it holds, so that
      // the size and the bytes a reader gets agree.
      if (stored < needed) descriptor_.UncompressedSize = size_ = stored - start_offset_;
    }
  } else {
    if (is_new) {
      descriptor_.BlockCount = 0;
      descriptor_.UncompressedSize = 0;
    }
    LoadHeaders();
    // A BLOB without blocks (new, empty, or truncated to nothing) has no
    // layout yet, so a missing block size is free to take the mode's
    // default; with blocks, the headers were checked against the size as
    // stored.
    if (descriptor_.BlockSize <= 0 && block_headers_.Count() == 0)
      descriptor_.BlockSize = DefaultBlockSize(comp_mode_);
  }
  if (descriptor_.BlockSize > 0) SetBlockSize(descriptor_.BlockSize);
  position_ = 0;
}

void TKSTCompressedBLOBStream::Truncated(int64_t blocks) {
  descriptor_.BlockCount = blocks;
  descriptor_.UncompressedSize = size_;
}

// Reads the 20-byte header of every block, skipping the data, and checks
// each against the layout before anything relies on it: a compressed length
// that fits the stream and matches the chain link, and a plain length of
// 1 to BlockSize, exactly BlockSize for every block but the last. Reads and writes divide by BlockSize and copy by these lengths.
void TKSTCompressedBLOBStream::LoadHeaders() {
  const int64_t stored = stream_.GetSize();
  const int64_t count = descriptor_.BlockCount;
  const int32_t block_size = descriptor_.BlockSize;
  if (count < 0)
    throw EKSTException(kErrBlobBlockCountInvalid, {int64_t{0}, count});
  size_ = 0;
  int64_t pos = start_offset_;
  uint8_t raw[kHeaderLength];
  for (int64_t i = 0; i < count; ++i) {
    if (stored - pos < kHeaderLength || stream_.Read(raw, kHeaderLength) != kHeaderLength) {
      if (allow_truncated_) {
        Truncated(i);
        break;
      }
      throw EKSTException(kErrBlobHeaderTooShort, {stored, pos + kHeaderLength});
    }
    TKSTCompressedBlockHeader header;
    header.DecodeFrom(raw);
    const int64_t data_start = pos + kHeaderLength;
    const int64_t next = SaturatingAdd(pos, header.BlockLength);
    if (header.CompSize <= 0 || header.BlockLength != int64_t{header.CompSize} + kHeaderLength)
      throw EKSTException(kErrBlobChainLinkInvalid, {next, data_start, stored});
    if (header.CompSize > stored - data_start) {
      if (allow_truncated_) {
        Truncated(i);
        break;
      }
      throw EKSTException(kErrBlobNextHeaderNotReachable, {next, data_start, stored});
    }
    if (header.UncompSize < 1 || header.UncompSize > block_size)
      throw EKSTException(kErrBlobPlainLengthInvalid, {block_size, header.UncompSize});
    size_ += header.UncompSize;
    block_headers_.AppendHeader(header, pos);
    stream_.SetPosition(next);
    if (stream_.GetPosition() != next)
      throw EKSTException(kErrBlobNextHeaderNotReachable, {next, data_start, stored});
    pos = next;
  }
  // Only now is it known which block is the last (a chain shorter than
  // claimed is reported as such above); every other one must be full.
  for (int64_t i = 0; i + 1 < block_headers_.Count(); ++i) {
    const int32_t plain = block_headers_.Header(i).UncompSize;
    if (plain != block_size) throw EKSTException(kErrBlobInnerBlockNotFull, {block_size, plain});
  }
}

const std::vector<uint8_t>& TKSTCompressedBLOBStream::UnpackBlock(int64_t index) {
  if (cached_block_ == index) return cached_plain_;
  DropCache();
  const TKSTCompressedBlockHeader& header = block_headers_.Header(index);
  const int64_t data_start = block_headers_.Position(index) + kHeaderLength;
  std::vector<uint8_t>& packed = packed_;
  packed.resize(static_cast<size_t>(header.CompSize));
  stream_.SetPosition(data_start);
  const int32_t got =
      stream_.GetPosition() == data_start ? stream_.Read(packed.data(), header.CompSize) : 0;
  if (got < header.CompSize)
    throw EKSTException(kErrBlobBlockRead, {data_start, stream_.GetSize(), header.CompSize, got});
  int32_t out_size = header.UncompSize;
  if (!DecompressBuffer(comp_alg_, packed.data(), header.CompSize, cached_plain_, out_size))
    throw EKSTException(kErrBlobDecompress, {comp_alg_, header.CompSize, out_size});
  if (out_size != header.UncompSize)
    throw EKSTException(kErrBlobPlainLength, {out_size, header.UncompSize});
  const uint32_t crc = CalculateCRC32(0, cached_plain_.data(), out_size);
  if (crc != header.Crc32)
    throw EKSTException(kErrBlobChecksum,
                        {static_cast<int32_t>(crc), static_cast<int32_t>(header.Crc32)});
  cached_block_ = index;
  return cached_plain_;
}

void TKSTCompressedBLOBStream::PackBlock(const uint8_t* data, int32_t count,
                                         TKSTCompressedBlockHeader& header,
                                         std::vector<uint8_t>& packed) {
  header.UncompSize = count;
  header.Crc32 = CalculateCRC32(0, data, count);
  int32_t out_size = 0;
  if (!CompressBuffer(comp_alg_, comp_mode_, data, count, packed, out_size))
    throw EKSTException(kErrBlobCompress, {comp_alg_, comp_mode_, count, out_size});
  header.CompSize = out_size;
  header.BlockLength = int64_t{out_size} + kHeaderLength;
}

TKSTCompressedBlockHeader TKSTCompressedBLOBStream::WriteBlock(int64_t position,
                                                               const uint8_t* data,
                                                               int32_t count) {
  TKSTCompressedBlockHeader header;
  std::vector<uint8_t>& packed = packed_;
  PackBlock(data, count, header, packed);
  StreamSeekExact(stream_, kErrBlobBlockHeaderPosition, position);
  uint8_t raw[kHeaderLength];
  header.EncodeTo(raw);
  StreamWriteExact(raw, kHeaderLength, stream_, kErrBlobBlockHeaderWrite);
  StreamWriteExact(packed.data(), header.CompSize, stream_, kErrBlobBlockDataWrite);
  return header;
}

void TKSTCompressedBLOBStream::Commit(int64_t size) {
  size_ = size;
  descriptor_.UncompressedSize = size;
  if (!Plain()) descriptor_.BlockCount = block_headers_.Count();
}

int64_t TKSTCompressedBLOBStream::Seek(int64_t offset, uint16_t origin) {
  const auto target = SeekTarget(offset, origin, position_, size_);
  if (!target) return position_;
  // A position before the BLOB's first byte means its first byte: on the
  // plain form anything else would reach bytes in front of StartOffset.
  const int64_t wanted = std::max<int64_t>(*target, 0);
  if (Plain()) return PlainSeek(wanted);
  position_ = wanted;
  return position_;
}

int32_t TKSTCompressedBLOBStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || buffer == nullptr || position_ < 0 || position_ >= size_) return 0;
  if (Plain()) return PlainRead(buffer, count);
  auto* out = static_cast<uint8_t*>(buffer);
  const int32_t block_size = descriptor_.BlockSize;
  int32_t done = 0;
  while (position_ < size_ && done < count) {
    const int64_t block = position_ / block_size;
    const int64_t offset = position_ % block_size;
    if (block >= block_headers_.Count()) break;
    const std::vector<uint8_t>& plain = UnpackBlock(block);
    const int64_t n = std::min({int64_t{block_size} - offset, int64_t{count - done},
                                size_ - position_, static_cast<int64_t>(plain.size()) - offset});
    if (n <= 0) break;
    std::memcpy(out + done, plain.data() + offset, static_cast<size_t>(n));
    done += static_cast<int32_t>(n);
    position_ += n;
  }
  return done;
}

int32_t TKSTCompressedBLOBStream::Write(const void* buffer, int32_t count) {
  if (count <= 0 || buffer == nullptr) return 0;
  if (Plain()) return PlainWrite(buffer, count);
  if (position_ < size_) return 0;
  if (position_ > size_) {
    const int64_t target = position_;
    Extend(target);
    if (position_ != target)
      throw EKSTException(kErrBlobGapPosition, {target, position_, size_});
    if (size_ != target)
      throw EKSTException(kErrBlobGapSize, {size_, target});
  }
  return AppendBlocks(static_cast<const uint8_t*>(buffer), count);
}

// Appends at the end. Each block is committed (size, position, descriptor)
// as soon as it is in the underlying stream, so after a failure the stream
// and its descriptor describe exactly the blocks that were written: the old
// state could not be restored anyway once a partial last block has been
// rewritten in place.
int32_t TKSTCompressedBLOBStream::AppendBlocks(const uint8_t* data, int32_t count) {
  DropCache();
  const int32_t block_size = descriptor_.BlockSize;
  int32_t done = 0;
  const int64_t offset = size_ % block_size;
  if (offset > 0) {
    // The last block is partial: unpack it, top it up and write it again in
    // place. It is the last block, so its new length may differ.
    const int64_t last = block_headers_.Count() - 1;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, block_size - offset));
    const int32_t filled = static_cast<int32_t>(offset) + n;
    KSTBlock block(filled);
    {
      const std::vector<uint8_t>& plain = UnpackBlock(last);
      CheckHolds(plain, offset);
      std::memcpy(block.data(), plain.data(), static_cast<size_t>(offset));
    }
    std::memcpy(block.data() + offset, data, static_cast<size_t>(n));
    DropCache();
    block_headers_.Header(last) =
        WriteBlock(block_headers_.Position(last), block.data(), filled);
    Commit(size_ + n);
    position_ += n;
    done = n;
  }
  if (done < count) {
    const int64_t blocks = block_headers_.Count();
    int64_t next = blocks == 0 ? start_offset_
                               : block_headers_.Position(blocks - 1) +
                                     block_headers_.Header(blocks - 1).BlockLength;
    StreamSeekExact(stream_, kErrBlobAppendPosition, next);
    while (done < count) {
      const int32_t n = std::min(count - done, block_size);
      const TKSTCompressedBlockHeader header = WriteBlock(next, data + done, n);
      block_headers_.AppendHeader(header, next);
      next += header.BlockLength;
      Commit(size_ + n);
      position_ += n;
      done += n;
    }
  }
  return done;
}

void TKSTCompressedBLOBStream::SetSize(int64_t new_size) {
  // No BLOB is shorter than empty.
  new_size = std::max<int64_t>(new_size, 0);
  if (Plain()) {
    PlainSetSize(new_size);
  } else if (new_size > size_) {
    Extend(new_size);
  } else if (new_size < size_) {
    Cut(new_size);
  }
  Commit(new_size);
  if (position_ > size_) position_ = size_;
}

// Appends zeros up to `new_size`. The position is kept, as a size change
// should; Write puts it back itself when it fills a gap.
void TKSTCompressedBLOBStream::Extend(int64_t new_size) {
  const int64_t extension = new_size - size_;
  if (extension <= 0)
    throw EKSTException(kErrBlobExtensionInvalid, {new_size, size_, extension});
  RestoreOnExit keep_position(position_);
  const int32_t block_size = descriptor_.BlockSize;
  KSTBlock zeros(std::min<int64_t>(block_size, extension), true);
  // The first piece tops up a partial last block, so that every later piece
  // is a whole block packed once.
  int64_t piece = std::min<int64_t>(extension, block_size - size_ % block_size);
  int64_t written = 0;
  while (written < extension) {
    position_ = size_;
    StreamWriteExact(zeros.data(), static_cast<int32_t>(piece), *this, kErrBlobZeroPieceWrite);
    written += piece;
    piece = std::min<int64_t>(extension - written, block_size);
  }
}

// Keeps the blocks below `new_size`; a block cut in the middle is re-packed
// with its first bytes and written again as the new last block.
void TKSTCompressedBLOBStream::Cut(int64_t new_size) {
  DropCache();
  const int32_t block_size = descriptor_.BlockSize;
  int64_t keep = new_size / block_size;
  const int32_t rest = static_cast<int32_t>(new_size % block_size);
  if (rest == 0) {
    // Whole blocks go; the underlying stream keeps its length and the next
    // append overwrites what lies behind the last kept block.
    block_headers_.SetCount(keep);
    Commit(new_size);
    return;
  }
  TKSTCompressedBlockHeader header;
  std::vector<uint8_t> packed;
  {
    const std::vector<uint8_t>& plain = UnpackBlock(keep);
    CheckHolds(plain, rest);
    PackBlock(plain.data(), rest, header, packed);
  }
  DropCache();
  keep += 1;
  block_headers_.SetCount(keep);
  block_headers_.Header(keep - 1) = header;
  Commit(new_size);
  const int64_t pos = block_headers_.Position(keep - 1);
  stream_.SetSize(pos);
  if (stream_.GetSize() != pos)
    throw EKSTException(kErrBlobCutSize, {stream_.GetSize(), pos});
  StreamSeekExact(stream_, kErrBlobCutPosition, pos);
  uint8_t raw[kHeaderLength];
  header.EncodeTo(raw);
  if (stream_.Write(raw, kHeaderLength) != kHeaderLength)
    throw EKSTException(kErrBlobCutHeaderWrite);
  if (stream_.Write(packed.data(), header.CompSize) != header.CompSize)
    throw EKSTException(kErrBlobCutDataWrite);
}

// Algorithm 0: the BLOB is the plain bytes from StartOffset. Every transfer
// positions the underlying stream itself and stays at or behind StartOffset
// and, for reads, inside the BLOB's size.

int64_t TKSTCompressedBLOBStream::PlainSeek(int64_t target) {
  int64_t underlying;
  if (__builtin_add_overflow(start_offset_, target, &underlying)) return position_;
  // A seek answers with the position it reached: no second call to ask.
  position_ = stream_.Seek(underlying, platform::soFromBeginning) - start_offset_;
  return position_;
}

int32_t TKSTCompressedBLOBStream::PlainRead(void* buffer, int32_t count) {
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, size_ - position_));
  const int64_t at = start_offset_ + position_;
  if (stream_.Seek(at, platform::soFromBeginning) != at) return 0;
  const int32_t got = stream_.Read(buffer, n);
  position_ += got;
  return got;
}

int32_t TKSTCompressedBLOBStream::PlainWrite(const void* buffer, int32_t count) {
  if (position_ < 0) return 0;
  // A gap behind the end reads as zeros, whatever the underlying stream left
  // there (a memory stream does not clear it).
  if (position_ > size_) PlainZeroFill(start_offset_ + size_, start_offset_ + position_);
  const int64_t at = start_offset_ + position_;
  if (stream_.Seek(at, platform::soFromBeginning) != at) return 0;
  const int32_t written = stream_.Write(buffer, count);
  position_ += written;
  Commit(std::max(size_, position_));
  return written;
}

void TKSTCompressedBLOBStream::PlainSetSize(int64_t new_size) {
  const int64_t old_size = size_;
  stream_.SetSize(platform::CheckedAdd(start_offset_, new_size));
  if (new_size > old_size) PlainZeroFill(start_offset_ + old_size, start_offset_ + new_size);
}

void TKSTCompressedBLOBStream::PlainZeroFill(int64_t from, int64_t to) {
  KSTBlock zeros(std::min(kZeroPiece, to - from), true);
  StreamSeekExact(stream_, kErrBlobZeroFillPosition, from);
  while (from < to) {
    const int32_t n = static_cast<int32_t>(std::min(kZeroPiece, to - from));
    StreamWriteExact(zeros.data(), n, stream_, kErrBlobZeroFillWrite);
    from += n;
  }
}

}  // namespace kst
