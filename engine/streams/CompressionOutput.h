// Output buffers of the zlib and bzip2 wrappers.
//
// Compressed data comes from stored blocks and may be damaged or crafted: a
// few KB of zlib data can inflate to megabytes, a few hundred bytes of bzip2
// data to hundreds of megabytes. Every caller knows how many plain bytes a
// block holds, so the wrappers take that as a limit: the buffer starts and
// grows as the decompressor needs, but never past one byte beyond the limit.
// That one byte shows that the data holds more than the caller said, and the
// call fails there instead of allocating on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace kst {

// Sizes are int32 throughout; no output may pass this.
inline constexpr int64_t kMaxDecompressOutput = std::numeric_limits<int32_t>::max();

// The limit in force for a caller's limit: 0 or less means none beyond the
// int32 range.
inline int64_t DecompressOutputLimit(int32_t out_limit) {
  return out_limit > 0 ? out_limit : kMaxDecompressOutput;
}

// Sizes `out` to `n` bytes for a codec to write into. Whatever the vector
// already held is not kept: the codec overwrites every byte before the
// buffer is cut to what it produced, so no old byte survives into a result.
// A vector passed again (a BLOB's blocks one after another) therefore costs
// neither a fill of the bytes it has nor, when it must grow, a copy of them.
inline void SizeCodecOutput(std::vector<uint8_t>& out, size_t n) {
  if (n > out.capacity()) out.clear();
  out.resize(n);
}

// Sets `out` up as the first buffer: `first` bytes, cut to limit + 1.
inline void StartDecompressOutput(std::vector<uint8_t>& out, int64_t first, int64_t limit) {
  SizeCodecOutput(out, static_cast<size_t>(std::min(first, limit + 1)));
}

// Grows a full buffer holding `produced` bytes by `step`, but to no more than
// limit + 1 bytes, and without the vector's own growth overshooting that.
// False once `produced` passes the limit: the caller fails the call.
inline bool GrowDecompressOutput(std::vector<uint8_t>& out, int64_t produced, int64_t step,
                                 int64_t limit) {
  if (produced > limit) return false;
  const int64_t cap = limit + 1;
  const int64_t wanted = std::min(produced + step, cap);
  const auto capacity = static_cast<int64_t>(out.capacity());
  if (wanted > capacity)
    out.reserve(static_cast<size_t>(std::min(std::max(wanted, 2 * capacity), cap)));
  out.resize(static_cast<size_t>(wanted));
  return true;
}

}  // namespace kst
