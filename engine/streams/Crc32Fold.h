// The carry-less folding behind CalculateCRC32 (Crc32.cpp), over groups of
// 256 bytes, for code that produces a buffer and checks it as it goes: the
// page decryption folds each group of plain bytes in while its next blocks
// are still in the AES units, so the check costs no pass of its own.
//
// A run of 256 * n bytes (n >= 1) is held in four 512-bit accumulators: the
// first group's bytes as they stand, and each later group taken in by
// FoldGroup, which moves the accumulators 2048 bits on (Crc32.cpp explains
// the arithmetic). Finish takes in whatever follows and gives the register,
// from 0, exactly as CalculateCRC32 would over the whole run.
//
// x86-64 only, and only where Available() says so (AVX-512 and VPCLMULQDQ);
// callers of the inline steps carry KST_CRC32_FOLD_TARGET themselves.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#define KST_CRC32_FOLD_TARGET "avx512f,avx2,vpclmulqdq,pclmul,sse4.1"

namespace kst::crc32fold {

// x^(2048+32) and x^(2048-32) mod P, reflected in 33 bits.
inline constexpr uint64_t kGroupH = 0x11542778a;
inline constexpr uint64_t kGroupL = 0x1322d1430;

bool Available();

// The multipliers of FoldGroup, in every 128-bit lane.
[[gnu::target(KST_CRC32_FOLD_TARGET)]] inline __m512i GroupConstants() {
  const auto h = static_cast<int64_t>(kGroupH), l = static_cast<int64_t>(kGroupL);
  return _mm512_set_epi64(l, h, l, h, l, h, l, h);
}

// `acc` moved 256 bytes on, with the 64 bytes `data` that lie there XORed in.
[[gnu::target(KST_CRC32_FOLD_TARGET)]] inline __m512i FoldGroup(__m512i acc, __m512i k, __m512i data) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00), _mm512_clmulepi64_epi128(acc, k, 0x11),
                                   data, 0x96);
}

// The register after the run held in acc[0..3] and the `rest` bytes at `p`
// that follow it.
uint32_t Finish(const __m512i* acc, const uint8_t* p, size_t rest);

}  // namespace kst::crc32fold

#endif
