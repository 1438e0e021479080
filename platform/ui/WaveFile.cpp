#include "platform/ui/WaveFile.h"

#include <cstring>

#include "platform/sys/ByteOrder.h"

namespace platform {

// Layout (little-endian): "RIFF", size - 8, "WAVE"; "fmt ", 16, format 1
// (PCM), channels, rate, bytes per second, block align, 16 bits; "data",
// data size, the samples.
std::vector<uint8_t> EncodePcmWave(std::span<const int16_t> samples, uint16_t channels, uint32_t sample_rate) {
  const uint32_t data_size = static_cast<uint32_t>(samples.size() * 2);
  const uint16_t block_align = static_cast<uint16_t>(channels * 2);
  std::vector<uint8_t> out(44 + data_size);
  uint8_t* p = out.data();
  std::memcpy(p, "RIFF", 4);
  EncodeFixed32(p + 4, 36 + data_size);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  EncodeFixed32(p + 16, 16);
  EncodeFixed16(p + 20, 1);
  EncodeFixed16(p + 22, channels);
  EncodeFixed32(p + 24, sample_rate);
  EncodeFixed32(p + 28, sample_rate * block_align);
  EncodeFixed16(p + 32, block_align);
  EncodeFixed16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  EncodeFixed32(p + 40, data_size);
  for (size_t i = 0; i < samples.size(); ++i) EncodeFixed16(p + 44 + 2 * i, static_cast<uint16_t>(samples[i]));
  return out;
}

}  // namespace platform
