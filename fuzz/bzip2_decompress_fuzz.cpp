// Fuzz target: bzip2 decompression of arbitrary stored block data through the
// dispatch. The first two bytes are the caller's expected size (little
// endian), the rest the compressed bytes. A failure must be a clean false
// with nothing left behind; a success must decode again to the same bytes
// after a fresh compression.
#include <cstddef>
#include <cstdint>

#include "engine/streams/Compression.h"
#include "fuzz/DecompressRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small inputs only, though the expected size now bounds what a crafted
  // block of a few hundred bytes may expand to.
  if (size < 2 || size > 1024) return 0;
  // The engine always knows a block's plain size; 0 stands for the largest.
  const int32_t expected = (data[0] | (data[1] << 8)) != 0 ? (data[0] | (data[1] << 8)) : 65536;
  kst::fuzz::CheckDecompressRoundTrip(kst::kCompAlgBzip2, data + 2, static_cast<int32_t>(size - 2), expected);
  return 0;
}
