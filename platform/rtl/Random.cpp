/*
 * Keeps one atomic 32-bit seed. Step advances it by compare-exchange, so each concurrent draw
 * commits from the value it read. Random scales the new seed into 0..n-1, and RandomFloat scales
 * it into [0, 1).
 */
#include "platform/rtl/Random.h"

#include <atomic>
#include <ctime>

namespace platform {
namespace {

std::atomic<uint32_t> g_seed{0};

uint32_t Step() {
  uint32_t old = g_seed.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = old * 134775813u + 1u;
  } while (!g_seed.compare_exchange_weak(old, next, std::memory_order_relaxed));
  return next;
}

}  // namespace

uint32_t RandSeed() { return g_seed.load(std::memory_order_relaxed); }
void SetRandSeed(uint32_t seed) { g_seed.store(seed, std::memory_order_relaxed); }

void Randomize() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  SetRandSeed(static_cast<uint32_t>(now.tv_sec) * 1000u + static_cast<uint32_t>(now.tv_nsec / 1000000));
}

int32_t Random(int32_t n) {
  const uint32_t seed = Step();
  // Example: for n = 10 and seed = 2^31, (10 * 2^31) >> 32 gives 5.
  return static_cast<int32_t>((uint64_t{static_cast<uint32_t>(n)} * seed) >> 32);
}

double RandomFloat() { return static_cast<double>(Step()) * (1.0 / 4294967296.0); }

}  // namespace platform
