// Byte utilities under the ciphers, hashes and protection chain.
//
// Rotations, 32-bit byte-order reversal, XOR and comparison of byte ranges,
// overwriting a range with pseudo-random bytes and the time-of-day seed for
// it. All of them work on raw bytes with no alignment requirement, since
// engine memory blocks are unaligned.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kst {

// True when `object` is not null and is a `T` (or derived from one).
template <class T, class U>
bool ObjectIsA(const U* object) {
  return object != nullptr && dynamic_cast<const T*>(object) != nullptr;
}

// Rotations take the count modulo 32.
uint32_t RotateLeft32(uint32_t value, uint32_t count);
uint32_t RotateRight32(uint32_t value, uint32_t count);

// Reverses the byte order of a 32-bit word.
uint32_t ByteSwap32(uint32_t value);

// Reverses the byte order of `count` 32-bit words from `source` into
// `destination` (which may be `source`).
void ByteSwapWords(const void* source, void* destination, size_t count);

// 0 when the ranges are equal, else the first differing byte of `a` minus
// that of `b` (bytes taken unsigned).
int CompareBytes(const void* a, const void* b, size_t size);

// destination[i] := a[i] xor b[i]; `destination` may be `a` or `b`.
void XorBuffers(const void* a, const void* b, size_t size, void* destination);

// Replaces every byte with the top byte of a linear congruential generator
// whose state is first mixed with that byte, and returns the final state (a
// caller may chain calls through it). Not a cryptographic generator: it only
// scrambles running state that is being thrown away.
uint32_t RandomOverwrite(uint32_t seed, void* buffer, size_t size);

// The time of day in milliseconds XORed with both 32-bit halves of a
// high-resolution counter: a seed that differs between calls.
uint32_t TimeSeed();

}  // namespace kst
