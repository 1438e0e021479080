// `TKSTBLOBDescriptor`: what a BLOB manager knows about one stored BLOB, and
// `DefaultBlockSize`, the block size a new compressed BLOB takes when its
// field names none.
//
// The BLOB managers fill a descriptor from the field definition (algorithm,
// mode, block size) and from the stored value (block count, plain size), hand
// it to TKSTCompressedBLOBStream, and read the stream's copy back when they
// store the result. It is an in-memory record only; the pages keep the block
// count and the plain size in their own entry heads.
#pragma once

#include <cstdint>

namespace kst {

struct TKSTBLOBDescriptor {
  // Plain bytes per block; 0 means "the default for the mode", which only a
  // new BLOB may ask for.
  int32_t BlockSize = 0;
  // Blocks in the stored form (0 for algorithm 0).
  int64_t BlockCount = 0;
  // The BLOB's plain length.
  int64_t UncompressedSize = 0;
  // Where in the underlying stream the first block header lies (algorithm 0:
  // the first plain byte).
  int64_t StartOffset = 0;
  // TKSTCompressionAlgorithm (Compression.h): 0 none, 1 zlib, 2 bzip2, 3 PPMd.
  uint8_t CompAlg = 0;
  // 1 to 9 whenever CompAlg is not 0.
  uint8_t CompMode = 0;

  bool operator==(const TKSTBLOBDescriptor&) const = default;
};

// Higher modes compress harder and gain more from longer blocks:
//   mode 0: 102400; 1-3: 524288; 4-6: 1048576; 7 and above: 1572864.
constexpr int32_t DefaultBlockSize(uint8_t comp_mode) {
  if (comp_mode == 0) return 102400;
  if (comp_mode <= 3) return 524288;
  if (comp_mode <= 6) return 1048576;
  return 1572864;
}

}  // namespace kst
