// `TKSTCompressedBLOBStream`: a BLOB's plain bytes, presented as an ordinary
// stream over its stored form.
//
// Every BLOB of every engine passes through here. The stored form lies in an
// underlying stream (in practice a temporary stream holding a copy of the
// BLOB taken from the database) from the descriptor's StartOffset on, in one
// of two shapes:
//
//   algorithm 0:    UncompressedSize plain bytes.
//   algorithms 1-3: BlockCount blocks back to back, each a 20-byte
//                   TKSTCompressedBlockHeader (layout in
//                   engine/core/CompressedStreamBlockHeadersArray.h) followed
//                   by CompSize bytes of that block alone, compressed.
//                   Block i holds plain bytes i * BlockSize on; every block
//                   but the last holds exactly BlockSize bytes, the last
//                   1 to BlockSize. Header i + 1 follows header i at
//                   BlockLength = 20 + CompSize. Bytes after the last block
//                   belong to no block.
//
// Opening reads only the headers and checks them against these rules and
// against the underlying stream's length, so no later read or write can be
// driven outside a block by a damaged header. A read unpacks each block it
// touches and checks its length and CRC-32; a damaged block fails only the
// reads that touch it. A compressed BLOB is only appended to: a write below
// the end writes nothing and returns 0 (callers rewrite by cutting to 0
// first); a write past the end fills the gap with zeros. Size changes extend
// with zeros or cut at a block, re-packing a cut block. The descriptor copy
// is kept current so the BLOB manager can store the result.
//
// The underlying stream is not owned and must outlive this one; nothing else
// may change it while this stream is open. One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/CompressedStreamBlockHeadersArray.h"
#include "engine/streams/BLOBDescriptor.h"
#include "engine/streams/EngineStream.h"
#include "platform/rtl/Stream.h"

namespace kst {

class TKSTCompressedBLOBStream : public TKSTStream {
 public:
  // Opens the BLOB described by `descriptor` in `stream`. `is_new`: the BLOB
  // is being created or replaced from nothing (its stored form is ignored and
  // a block size of 0 becomes DefaultBlockSize for the mode). With
  // `allow_truncated` a stored form that ends early is accepted up to its last
  // complete block (algorithm 0: its last byte), and the descriptor's block
  // count and plain size say what was found. Raises kErrBlobStartNotReachable
  // when StartOffset is not inside the stream, kErrBlobPlainTooShort /
  // kErrBlobHeaderTooShort when the stream is too short for what the
  // descriptor claims, kErrBlobNextHeaderNotReachable when a block runs past
  // the stream, and the header-chain checks of StreamErrors.h
  // (kErrBlobBlockCountInvalid, kErrBlobChainLinkInvalid,
  // kErrBlobPlainLengthInvalid, kErrBlobInnerBlockNotFull) when the
  // descriptor or a header holds a count or length the layout forbids.
  TKSTCompressedBLOBStream(platform::TStream& stream, const TKSTBLOBDescriptor& descriptor,
                           bool is_new, bool allow_truncated = false);
  ~TKSTCompressedBLOBStream() override = default;

  int64_t GetSize() override { return size_; }
  void SetSize(int64_t new_size) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;

  // The underlying stream's length.
  int64_t GetStoredSize() { return stream_.GetSize(); }

  // Current after every write and size change.
  const TKSTBLOBDescriptor& Descriptor() const { return descriptor_; }
  const TKSTCompressedStreamBlockHeadersArray& BlockHeaders() const { return block_headers_; }
  bool AllowTruncated() const { return allow_truncated_; }

 private:
  bool Plain() const { return comp_alg_ == 0; }

  void LoadHeaders();
  // An allowed early end: the stored form is taken as its first `blocks`.
  void Truncated(int64_t blocks);
  // The plain bytes of block `index`, checked; kept as the one cached block.
  const std::vector<uint8_t>& UnpackBlock(int64_t index);
  // Packs `count` plain bytes: fills `header` (all but BlockLength) and the
  // compressed bytes.
  void PackBlock(const uint8_t* data, int32_t count, TKSTCompressedBlockHeader& header,
                 std::vector<uint8_t>& packed);
  // Packs and writes a block at `position`; returns its header.
  TKSTCompressedBlockHeader WriteBlock(int64_t position, const uint8_t* data, int32_t count);
  void DropCache() { cached_block_ = -1; }

  int32_t PlainRead(void* buffer, int32_t count);
  int32_t PlainWrite(const void* buffer, int32_t count);
  void PlainSetSize(int64_t new_size);
  int64_t PlainSeek(int64_t target);
  // Writes zeros into the underlying stream over [from, to).
  void PlainZeroFill(int64_t from, int64_t to);

  int32_t AppendBlocks(const uint8_t* data, int32_t count);
  void Extend(int64_t new_size);
  void Cut(int64_t new_size);
  // Sets the size, the descriptor and the block count after a change.
  void Commit(int64_t size);

  bool allow_truncated_;
  TKSTCompressedStreamBlockHeadersArray block_headers_;
  int64_t size_ = 0;
  int64_t start_offset_;
  int64_t position_ = 0;
  uint8_t comp_mode_;
  uint8_t comp_alg_;
  platform::TStream& stream_;
  TKSTBLOBDescriptor descriptor_;

  // The last block a read unpacked, already checked; -1 when none. Any write
  // or size change drops it.
  int64_t cached_block_ = -1;
  std::vector<uint8_t> cached_plain_;
  // The compressed bytes of the block being read or written: one buffer for
  // the stream's life, so that a block costs no fresh allocation of its size
  // (for blocks of a megabyte, a fresh mapping and its page faults each time).
  std::vector<uint8_t> packed_;
};

}  // namespace kst
