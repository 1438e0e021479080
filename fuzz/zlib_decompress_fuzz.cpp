// Fuzz target: zlib decompression of arbitrary stored block data through the
// dispatch. The first two bytes are the caller's expected size (little
// endian), the rest the compressed bytes. A failure must be a clean false
// with nothing left behind; a success must decode again to the same bytes
// after a fresh compression.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/streams/Compression.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr uint8_t kAlgorithm = kst::kCompAlgZlib;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  // The engine always knows a block's plain size; 0 stands for the largest.
  const int32_t expected = (data[0] | (data[1] << 8)) != 0 ? (data[0] | (data[1] << 8)) : 65536;
  std::vector<uint8_t> out;
  int32_t out_size = expected;
  const bool ok = kst::DecompressBuffer(kAlgorithm, data + 2, static_cast<int32_t>(size - 2), out, out_size);
  Check(out_size == static_cast<int32_t>(out.size()));
  if (!ok) {
    Check(out_size == 0);
    return 0;
  }
  Check(out_size > 0 && out_size <= expected);
  std::vector<uint8_t> packed, again;
  int32_t packed_size = 0;
  Check(kst::CompressBuffer(kAlgorithm, 1, out.data(), out_size, packed, packed_size));
  int32_t again_size = out_size;
  Check(kst::DecompressBuffer(kAlgorithm, packed.data(), packed_size, again, again_size));
  Check(again == out);
  return 0;
}
