// The engine's one entry to compression: `CompressBuffer` / `DecompressBuffer`
// select zlib, bzip2 or the engine's PPMd coder by the algorithm byte stored
// in BLOB descriptors, field definitions and internal-file headers.
//
//   algorithm  name    mode byte
//   0          "NONE"  not used
//   1          "ZLIB"  compression level 1 to 9
//   2          "BZIP"  block size in units of 100 000 bytes, 1 to 9
//   3          "PPM"   model order and memory (PpmCoder.h), 1 to 9
//
// Every failure is reported as false, never as an exception, so that each
// caller raises its own error. Output buffers belong to the caller; after a
// failure `out` is empty. A vector passed again keeps its capacity, so a
// caller packing block after block into the same one allocates only once.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kst {

using TKSTCompressionAlgorithm = uint8_t;

inline constexpr TKSTCompressionAlgorithm kCompAlgNone = 0;
inline constexpr TKSTCompressionAlgorithm kCompAlgZlib = 1;
inline constexpr TKSTCompressionAlgorithm kCompAlgBzip2 = 2;
inline constexpr TKSTCompressionAlgorithm kCompAlgPpm = 3;

// Compresses `in_size` bytes. False (with `out_size` 0 and `out` empty) for
// algorithm 0 or above 3, no input, a mode the algorithm does not know (PPMd:
// outside 1 to 9), or any failure of the algorithm. On success `out` holds exactly `out_size` > 0 bytes.
bool CompressBuffer(uint8_t comp_alg, uint8_t comp_mode, const void* in_buf, int32_t in_size,
                    std::vector<uint8_t>& out, int32_t& out_size);

// Decompresses `in_size` bytes. `out_size` carries the expected plain size in
// and the real size out. The expected size bounds the output: data that
// unpacks to more fails, and no buffer grows past it (zlib and bzip2 also take
// it as a first estimate; 0 or less means no bound, for zlib and bzip2 only).
// False for algorithm 0 or above 3, no input, or damaged, truncated or
// oversized data; the caller compares the real size with what it expected.
bool DecompressBuffer(uint8_t comp_alg, const void* in_buf, int32_t in_size,
                      std::vector<uint8_t>& out, int32_t& out_size);

// The most plain bytes `in_size` packed bytes of the algorithm can unpack
// to, for checking a stored plain size before anything is allocated for it:
// deflate codes at best 258 bytes in 2 bits (1032:1); a bzip2 block unpacks
// to at most 45,900,000 bytes and takes at least 21 bytes. PPMd names no
// such bound (INT64_MAX). 0 for no input or an unknown algorithm.
int64_t MaxPlainSize(uint8_t comp_alg, int64_t in_size);

// The number of an algorithm named in SQL ("NONE", "ZLIB", "BZIP", "PPM"),
// compared without case; any other name, the empty one included, gives 0.
uint8_t CompressionAlgorithmByName(std::string_view name);

}  // namespace kst
