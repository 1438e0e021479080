// `EncodePcmWave`: the bytes of a RIFF WAVE file holding 16-bit PCM samples,
// the form the wave player reads. Samples of several channels interleave.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace platform {

std::vector<uint8_t> EncodePcmWave(std::span<const int16_t> samples, uint16_t channels, uint32_t sample_rate);

}  // namespace platform
