#include "engine/streams/ByteUtils.h"

#include <chrono>
#include <cstring>
#include <ctime>

namespace kst {

uint32_t RotateLeft32(uint32_t value, uint32_t count) {
  count &= 31;
  return count == 0 ? value : (value << count) | (value >> (32 - count));
}

uint32_t RotateRight32(uint32_t value, uint32_t count) {
  count &= 31;
  return count == 0 ? value : (value >> count) | (value << (32 - count));
}

uint32_t ByteSwap32(uint32_t value) { return __builtin_bswap32(value); }

void ByteSwapWords(const void* source, void* destination, size_t count) {
  const auto* src = static_cast<const uint8_t*>(source);
  auto* dst = static_cast<uint8_t*>(destination);
  for (size_t i = 0; i < count; ++i) {
    uint32_t w;
    std::memcpy(&w, src + 4 * i, 4);
    w = ByteSwap32(w);
    std::memcpy(dst + 4 * i, &w, 4);
  }
}

int CompareBytes(const void* a, const void* b, size_t size) {
  const auto* pa = static_cast<const uint8_t*>(a);
  const auto* pb = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < size; ++i) {
    if (pa[i] != pb[i]) return static_cast<int>(pa[i]) - static_cast<int>(pb[i]);
  }
  return 0;
}

void XorBuffers(const void* a, const void* b, size_t size, void* destination) {
  const auto* pa = static_cast<const uint8_t*>(a);
  const auto* pb = static_cast<const uint8_t*>(b);
  auto* pd = static_cast<uint8_t*>(destination);
  for (size_t i = 0; i < size; ++i) pd[i] = pa[i] ^ pb[i];
}

uint32_t RandomOverwrite(uint32_t seed, void* buffer, size_t size) {
  // The same multiplier as the process-wide generator; each byte is folded
  // into the state before the state advances, so the output depends on the
  // content it replaces as well as on the seed.
  volatile uint8_t* p = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < size; ++i) {
    seed = (seed ^ p[i]) * 134775813u + 1u;
    p[i] = static_cast<uint8_t>(seed >> 24);
  }
  return seed;
}

uint32_t TimeSeed() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const uint32_t day_ms =
      static_cast<uint32_t>(((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 + ms);
  const uint64_t counter = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return day_ms ^ static_cast<uint32_t>(counter) ^ static_cast<uint32_t>(counter >> 32);
}

}  // namespace kst
