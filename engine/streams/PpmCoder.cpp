#include "engine/streams/PpmCoder.h"

#include <limits>
#include <memory>

#include "engine/streams/PpmModel.h"
#include "engine/streams/PpmRangeCoder.h"
#include "platform/sys/ByteOrder.h"

namespace kst {
namespace {

// Model order and memory (MB) by compression mode 1 to 9.
constexpr TKSTPpmParameters kModeTable[9] = {
    {2, 2}, {3, 3}, {4, 7}, {5, 16}, {7, 22}, {8, 25}, {10, 40}, {13, 100}, {16, 100}};

constexpr uint32_t kVariantG = 6;  // G counted from A = 0
constexpr uint32_t kWordSize = 4;

bool ValidParameters(const TKSTPpmParameters& p) {
  return p.order >= 2 && p.order <= TKSTPpmModel::kMaxOrder && p.memory_mb >= 1 && p.memory_mb <= 256;
}

}  // namespace

bool PpmParametersForMode(int mode, TKSTPpmParameters& params) {
  if (mode < 1 || mode > 9) return false;
  params = kModeTable[mode - 1];
  return true;
}

uint32_t PpmParameterWord(const TKSTPpmParameters& params) {
  return (kVariantG << 12) | (static_cast<uint32_t>(params.memory_mb - 1) << 4) |
         static_cast<uint32_t>(params.order - 1);
}

int64_t PpmCompressBound(int32_t in_size) { return int64_t{in_size} + in_size / 20 + 50; }

int32_t PpmCompressBuffer(const void* in_buf, int32_t in_size, std::vector<uint8_t>& out,
                          const TKSTPpmParameters& params, int32_t* restarts) {
  out.clear();
  if (restarts != nullptr) *restarts = 0;
  if (!ValidParameters(params) || in_size < 0 || (in_buf == nullptr && in_size > 0)) return 0;
  // The model (and its memory) belongs to this call alone.
  auto model = std::make_unique<TKSTPpmModel>();
  if (!model->Start(params.order, static_cast<uint32_t>(params.memory_mb))) return 0;
  out.reserve(static_cast<size_t>(PpmCompressBound(in_size)));
  out.resize(kWordSize);
  platform::EncodeFixed32(out.data(), PpmParameterWord(params));
  TKSTPpmRangeEncoder encoder(out);
  bool ok = false;
  try {
    ok = model->EncodeAll(static_cast<const uint8_t*>(in_buf), in_size, encoder);
  } catch (const EPpmModelError&) {
    ok = false;  // a broken model invariant: report failure, write nothing
  }
  if (restarts != nullptr) *restarts = model->Restarts();
  if (!ok || out.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    out.clear();
    return 0;
  }
  return static_cast<int32_t>(out.size());
}

int32_t PpmDecompressBuffer(const void* in_buf, int32_t in_size, void* out_buf,
                            int32_t out_capacity) {
  if (in_buf == nullptr || in_size < static_cast<int32_t>(kWordSize) || out_buf == nullptr ||
      out_capacity <= 0)
    return 0;
  const auto* in = static_cast<const uint8_t*>(in_buf);
  const uint32_t word = platform::DecodeFixed32(in);
  if ((word >> 12) != kVariantG) return 0;  // another variant, or bits 16-31 set
  const TKSTPpmParameters params{static_cast<int>(word & 0x0F) + 1,
                                 static_cast<int>((word >> 4) & 0xFF) + 1};
  auto model = std::make_unique<TKSTPpmModel>();
  if (!model->Start(params.order, static_cast<uint32_t>(params.memory_mb))) return 0;
  TKSTPpmRangeDecoder decoder(in + kWordSize, in_size - static_cast<int32_t>(kWordSize));
  int32_t n = -1;
  try {
    n = model->DecodeAll(decoder, static_cast<uint8_t*>(out_buf), out_capacity);
  } catch (const EPpmModelError&) {
    n = -1;  // damaged data drove the model somewhere a sound one never goes
  }
  return n > 0 ? n : 0;
}

}  // namespace kst
