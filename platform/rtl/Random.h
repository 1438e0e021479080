// The process-wide pseudo-random generator.
//
// One linear congruential generator serves the whole process (the game's
// picture draws and the engine's page stamps, lock-wait jitter, unique names
// and the SQL random function all draw from it):
//     seed := seed * 134775813 + 1   (32-bit wrap)
// and a draw below n is the high 32 bits of n * seed. Only Randomize seeds it
// from the clock; tests set the seed to make draws repeatable. Each draw is
// one atomic step, so concurrent callers never see the same seed twice.
#pragma once

#include <cstdint>

namespace platform {

uint32_t RandSeed();
void SetRandSeed(uint32_t seed);

// Seeds from the clock.
void Randomize();

// Steps the generator; for 0 <= n it answers 0 .. n-1 (0 for n = 0). As in
// the original, n is taken as an unsigned 32-bit number.
int32_t Random(int32_t n);

// Steps the generator; 0 <= result < 1.
double RandomFloat();

}  // namespace platform
