#include "engine/streams/PpmCoder.h"

namespace kst {
namespace {

// Model order and memory (MB) by compression mode 1 to 9.
constexpr TKSTPpmParameters kModeTable[9] = {
    {2, 2}, {3, 3}, {4, 7}, {5, 16}, {7, 22}, {8, 25}, {10, 40}, {13, 100}, {16, 100}};

}  // namespace

bool PpmParametersForMode(int mode, TKSTPpmParameters& params) {
  if (mode < 1 || mode > 9) return false;
  params = kModeTable[mode - 1];
  return true;
}

uint32_t PpmParameterWord(const TKSTPpmParameters& params) {
  return 0x6000u | (static_cast<uint32_t>(params.memory_mb - 1) << 4) |
         static_cast<uint32_t>(params.order - 1);
}

int64_t PpmCompressBound(int32_t in_size) { return int64_t{in_size} + in_size / 20 + 50; }

int32_t PpmCompressBuffer(const void*, int32_t, std::vector<uint8_t>& out,
                          const TKSTPpmParameters&) {
  out.clear();
  return 0;
}

int32_t PpmDecompressBuffer(const void*, int32_t, void*, int32_t) { return 0; }

}  // namespace kst
