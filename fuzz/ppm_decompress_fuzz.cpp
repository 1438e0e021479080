// Fuzz target: the PPMd decoder over arbitrary stored block data through the
// dispatch. The first two bytes are the caller's expected size (little
// endian), the rest the coded bytes with their parameter word. Model memory
// above 4 MB is lowered to keep runs fast; small models also restart more
// often, which is where the decoder and encoder must agree.
//
// A success must never exceed the expected size, and the decoded bytes must
// survive a fresh compression and decompression.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/streams/Compression.h"
#include "fuzz/DecompressRoundTrip.h"
#include "platform/sys/ByteOrder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 8192) return 0;
  const int32_t expected = data[0] | (data[1] << 8);
  std::vector<uint8_t> coded(data + 2, data + size);
  if (coded.size() >= 4) {
    uint32_t word = platform::DecodeFixed32(coded.data());
    if (((word >> 4) & 0xFF) > 3) word = (word & ~0xFF0u) | (((word >> 4) & 3u) << 4);
    platform::EncodeFixed32(coded.data(), word);
  }
  kst::fuzz::CheckDecompressRoundTrip(kst::kCompAlgPpm, coded.data(), static_cast<int32_t>(coded.size()),
                                      expected);
  return 0;
}
