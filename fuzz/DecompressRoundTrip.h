// The checks the decompression fuzz targets share: one call through the
// dispatch over coded bytes, given the caller's expected size. A failure
// must be a clean false with nothing left behind; a success must never pass
// the expected size, and the decoded bytes must decode again to the same
// bytes after a fresh compression.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/streams/Compression.h"

namespace kst::fuzz {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

inline void CheckDecompressRoundTrip(uint8_t algorithm, const uint8_t* coded, int32_t coded_size,
                                     int32_t expected) {
  std::vector<uint8_t> out;
  int32_t out_size = expected;
  const bool ok = kst::DecompressBuffer(algorithm, coded, coded_size, out, out_size);
  Check(out_size == static_cast<int32_t>(out.size()));
  if (!ok) {
    Check(out_size == 0);
    return;
  }
  Check(out_size > 0 && out_size <= expected);
  std::vector<uint8_t> packed, again;
  int32_t packed_size = 0;
  Check(kst::CompressBuffer(algorithm, 1, out.data(), out_size, packed, packed_size));
  int32_t again_size = out_size;
  Check(kst::DecompressBuffer(algorithm, packed.data(), packed_size, again, again_size));
  Check(again == out);
}

}  // namespace kst::fuzz
