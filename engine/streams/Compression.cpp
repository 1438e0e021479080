#include "engine/streams/Compression.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>

#include "engine/streams/Bzip2Codec.h"
#include "engine/streams/PpmCoder.h"
#include "engine/streams/ZlibCodec.h"

namespace kst {

// The wrappers report library errors (and a failed allocation) as
// exceptions; the dispatch turns every one into false because each caller
// raises an error with its own code and its own sizes in the message.
bool CompressBuffer(uint8_t comp_alg, uint8_t comp_mode, const void* in_buf, int32_t in_size,
                    std::vector<uint8_t>& out, int32_t& out_size) {
  out_size = 0;
  // `out` keeps its bytes until the codec sizes it (CompressionOutput.h);
  // every way to false below empties it.
  if (comp_alg == kCompAlgNone || comp_alg > kCompAlgPpm || in_size <= 0 || in_buf == nullptr) {
    out.clear();
    return false;
  }
  try {
    switch (comp_alg) {
      case kCompAlgZlib:
        ZlibCompressBuffer(in_buf, in_size, out, out_size, comp_mode);
        break;
      case kCompAlgBzip2:
        Bzip2CompressBuffer(in_buf, in_size, out, out_size, comp_mode);
        break;
      case kCompAlgPpm: {
        TKSTPpmParameters params;
        if (PpmParametersForMode(comp_mode, params))
          out_size = PpmCompressBuffer(in_buf, in_size, out, params);
        break;
      }
    }
  } catch (const std::exception&) {
    out_size = 0;  // reported as false; the caller raises its own error
  }
  if (out_size <= 0) {
    out.clear();
    out_size = 0;
    return false;
  }
  return true;
}

bool DecompressBuffer(uint8_t comp_alg, const void* in_buf, int32_t in_size,
                      std::vector<uint8_t>& out, int32_t& out_size) {
  const int32_t expected = out_size;
  if (comp_alg == kCompAlgNone || comp_alg > kCompAlgPpm || in_size <= 0 || in_buf == nullptr) {
    out.clear();
    out_size = 0;
    return false;
  }
  out_size = 0;
  try {
    switch (comp_alg) {
      // The expected size is also the most the data may unpack to: a damaged
      // or crafted block fails there instead of growing the buffer on.
      case kCompAlgZlib:
        ZlibDecompressBuffer(in_buf, in_size, expected, out, out_size, expected);
        break;
      case kCompAlgBzip2:
        Bzip2DecompressBuffer(in_buf, in_size, expected, out, out_size, expected);
        break;
      case kCompAlgPpm:
        // The decoder writes into exactly the expected size and fails rather
        // than go past it.
        if (expected <= 0) break;
        out.assign(static_cast<size_t>(expected), 0);
        out_size = PpmDecompressBuffer(in_buf, in_size, out.data(), expected);
        if (out_size > 0) out.resize(static_cast<size_t>(out_size));
        break;
    }
  } catch (const std::exception&) {
    out_size = 0;  // reported as false; the caller raises its own error
  }
  if (out_size <= 0) {
    out.clear();
    out.shrink_to_fit();
    out_size = 0;
    return false;
  }
  return true;
}

int64_t MaxPlainSize(uint8_t comp_alg, int64_t in_size) {
  if (in_size <= 0) return 0;
  constexpr int64_t kDeflateRatio = 1032;
  constexpr int64_t kBzip2BlockPlain = 45900000;
  constexpr int64_t kBzip2BlockMinPacked = 21;
  // Far below any overflow: sizes come from int32 fields.
  in_size = std::min<int64_t>(in_size, INT32_MAX);
  switch (comp_alg) {
    case kCompAlgZlib:
      return in_size * kDeflateRatio;
    case kCompAlgBzip2:
      return (in_size / kBzip2BlockMinPacked + 1) * kBzip2BlockPlain;
    case kCompAlgPpm:
      return INT64_MAX;
    default:
      return 0;
  }
}

uint8_t CompressionAlgorithmByName(std::string_view name) {
  // The names are plain ASCII, and no letter of the code page upper-cases to
  // an ASCII one, so ASCII upper case decides exactly as the locale's would.
  static constexpr std::string_view kNames[] = {"NONE", "ZLIB", "BZIP", "PPM"};
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (uint8_t i = 0; i < 4; ++i)
    if (upper == kNames[i]) return i;
  return 0;
}

}  // namespace kst
