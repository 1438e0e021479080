#include "engine/streams/Crc32.h"

#include <zlib.h>

#include <array>

#include "platform/sys/ByteOrder.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kst {
namespace {

// kCrcTables[0] is the usual byte table; kCrcTables[k] advances a byte's
// contribution by k more bytes, so that eight bytes are taken in one step
// ("slicing by 8").
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][n] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  return t;
}

constexpr CrcTables kCrcTables = MakeCrcTables();

uint32_t TableUpdate(uint32_t crc, const uint8_t* p, size_t n) {
  const auto& t = kCrcTables;
  for (; n >= 8; n -= 8, p += 8) {
    // The register takes bytes lowest first: read the words little-endian.
    const uint32_t lo = platform::DecodeFixed32(p) ^ crc;
    const uint32_t hi = platform::DecodeFixed32(p + 4);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (size_t i = 0; i < n; ++i) crc = (crc >> 8) ^ t[0][(crc ^ p[i]) & 0xFF];
  return crc;
}

// Runs this long and longer take a faster path than the table.
constexpr int32_t kLongRun = 64;

#if defined(__x86_64__)

// Folding with carry-less multiplication (Gopal et al., "Fast CRC Computation
// for Generic Polynomials Using PCLMULQDQ Instruction", Intel 2009).
//
// The register is the remainder of the message polynomial M times x^32 modulo
// P, with the first byte's lowest bit as the highest power (the reflected
// order). A 16-byte piece loaded little-endian keeps that order: bit b of the
// 128-bit value is the coefficient of x^(127 - b) within the piece. Folding
// replaces a piece that lies T bits before another by a 96-bit value
// congruent to it times x^T, which is XORed into that other piece; the
// message stays congruent modulo P, so its remainder does not change. A
// piece splits into its first 64 bits H and its last 64 bits L, and
// H x^(64+T) + L x^T is computed as clmul(H, k_H) + clmul(L, k_L), with the
// product of two reflected operands landing 32 places short of the piece's
// own alignment: hence k_H = x^(T+32) mod P and k_L = x^(T-32) mod P, each
// stored reflected in 33 bits (bit i the coefficient of x^(32 - i)).
struct FoldConstants {
  uint64_t h, l;
};
constexpr FoldConstants kFold2048{0x11542778a, 0x1322d1430};  // 16 pieces in flight
constexpr FoldConstants kFold1024{0x1e88ef372, 0x14a7fe880};  // 8 pieces in flight
constexpr FoldConstants kFold512{0x154442bd4, 0x1c6e41596};   // 4 pieces in flight
constexpr FoldConstants kFold256{0x0f1da05aa, 0x15a546366};   // 2 pieces apart
constexpr FoldConstants kFold128{0x1751997d0, 0x0ccaa009e};   // the next piece

[[gnu::target("pclmul")]] inline __m128i Constants(FoldConstants k) {
  return _mm_set_epi64x(static_cast<int64_t>(k.l), static_cast<int64_t>(k.h));
}

[[gnu::target("pclmul")]] inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

[[gnu::target("pclmul")]] inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

constexpr uint64_t kX64 = 0x163cd6124;        // x^64 mod P, reflected in 33 bits
constexpr uint64_t kBarrettMu = 0x1f7011641;  // floor(x^64 / P), reflected in 33 bits
constexpr uint64_t kPoly = 0x1db710641;       // P itself, reflected in 33 bits

// The register after a 16-byte piece, taken in from register 0, without the
// table: its 32 lookups would be a chain of cache misses right after the
// system call of a page read. A product of reflected operands lands 32
// places short, as above, so after each step the value stands for its
// polynomial times x^32 less:
//   X x^32 = H x^96 + L x^32            (H, L the piece's halves; H x^96 folded)
//   a 96-bit value A x^64 + B           (A its first 32 bits; A x^64 folded)
//   a 64-bit value Z; Barrett: Q = floor(floor(Z / x^32) mu / x^32),
//   Z - Q P is the remainder, its last 32 bits the register.
[[gnu::target("pclmul,sse4.1")]] uint32_t ReducePiece(__m128i x) {
  const __m128i low32 = _mm_set_epi32(0, ~0, 0, ~0);
  const __m128i y = _mm_xor_si128(_mm_clmulepi64_si128(x, _mm_cvtsi64_si128(static_cast<int64_t>(kFold128.l)), 0x00),
                                  _mm_srli_si128(x, 8));
  const __m128i z = _mm_xor_si128(
      _mm_clmulepi64_si128(_mm_and_si128(y, low32), _mm_cvtsi64_si128(static_cast<int64_t>(kX64)), 0x00),
      _mm_srli_si128(y, 4));
  const __m128i barrett = _mm_set_epi64x(static_cast<int64_t>(kBarrettMu), static_cast<int64_t>(kPoly));
  __m128i q = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(z, low32), barrett, 0x10), low32);
  q = _mm_clmulepi64_si128(q, barrett, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(z, q), 1));
}

// Byte selectors for a shift by n bytes: at offset n, 16 - n bytes of 0x80
// (select zero) followed by 0, 1, ... (kShiftUp); at offset n, n, n + 1, ...
// up to 15 followed by 0x80 (kShiftDown).
alignas(16) constexpr uint8_t kShiftUp[32] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15};
alignas(16) constexpr uint8_t kShiftDown[32] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// Folds the remaining whole pieces into `x`, which lies just before `p`,
// then the last 0 to 15 bytes, and reduces. A tail of n bytes makes the
// message x || tail, which is the same as the two pieces (16 - n zeros ||
// x's first n bytes) and (x's last 16 - n bytes || tail): leading zeros do
// not move a register that starts at 0. The tail is read as the last 16
// bytes of the run, which lie within it.
[[gnu::target("pclmul,sse4.1")]] uint32_t FinishFolding(__m128i x, const uint8_t* p, size_t n) {
  const __m128i k128 = Constants(kFold128);
  while (n >= 16) {
    x = _mm_xor_si128(Fold(x, k128), Load(p));
    p += 16;
    n -= 16;
  }
  if (n > 0) {
    const __m128i up = Load(kShiftUp + n);  // top bit set where the second piece keeps x's bytes
    const __m128i head = _mm_shuffle_epi8(x, up);
    const __m128i rest = _mm_blendv_epi8(Load(p + n - 16), _mm_shuffle_epi8(x, Load(kShiftDown + n)), up);
    x = _mm_xor_si128(Fold(head, k128), rest);
  }
  return ReducePiece(x);
}

// `n` >= 64. The register is folded into the first four bytes, as the table
// update would take it in.
[[gnu::target("pclmul")]] uint32_t ClmulUpdate(uint32_t crc, const uint8_t* p, size_t n) {
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = Load(p + 16), x2 = Load(p + 32), x3 = Load(p + 48);
  p += 64;
  n -= 64;
  const __m128i k512 = Constants(kFold512);
  while (n >= 64) {
    x0 = _mm_xor_si128(Fold(x0, k512), Load(p));
    x1 = _mm_xor_si128(Fold(x1, k512), Load(p + 16));
    x2 = _mm_xor_si128(Fold(x2, k512), Load(p + 32));
    x3 = _mm_xor_si128(Fold(x3, k512), Load(p + 48));
    p += 64;
    n -= 64;
  }
  const __m128i k128 = Constants(kFold128);
  __m128i x = _mm_xor_si128(Fold(x0, k128), x1);
  x = _mm_xor_si128(Fold(x, k128), x2);
  x = _mm_xor_si128(Fold(x, k128), x3);
  return FinishFolding(x, p, n);
}

// The same with two 16-byte pieces per 32-byte register and 128 bytes in
// flight, where the processor multiplies whole 256-bit registers.
#define KST_WIDE_CLMUL "avx2,vpclmulqdq,pclmul"

[[gnu::target(KST_WIDE_CLMUL)]] inline __m256i Fold(__m256i x, __m256i k) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11));
}

[[gnu::target(KST_WIDE_CLMUL)]] inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The same constants in each 16-byte lane.
[[gnu::target(KST_WIDE_CLMUL)]] inline __m256i Constants256(FoldConstants k) {
  const auto h = static_cast<int64_t>(k.h), l = static_cast<int64_t>(k.l);
  return _mm256_set_epi64x(l, h, l, h);
}

// Folds the remaining 32-byte runs into `x`, which lies just before `p`,
// and finishes with the 16-byte pieces.
[[gnu::target(KST_WIDE_CLMUL)]] uint32_t FinishWideFolding(__m256i x, const uint8_t* p, size_t n) {
  const __m256i k256 = Constants256(kFold256);
  while (n >= 32) {
    x = _mm256_xor_si256(Fold(x, k256), Load256(p));
    p += 32;
    n -= 32;
  }
  // The register's first piece lies 128 bits before its second.
  const __m128i r = _mm_xor_si128(Fold(_mm256_castsi256_si128(x), Constants(kFold128)),
                                  _mm256_extracti128_si256(x, 1));
  // Code built for 128-bit registers alone (the ciphers among it) runs
  // slowly while the upper halves hold data: clear them before going on.
  _mm256_zeroupper();
  return FinishFolding(r, p, n);
}

// `n` >= 128.
[[gnu::target(KST_WIDE_CLMUL)]] uint32_t WideClmulUpdate(uint32_t crc, const uint8_t* p, size_t n) {
  __m256i x0 = _mm256_xor_si256(Load256(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m256i x1 = Load256(p + 32), x2 = Load256(p + 64), x3 = Load256(p + 96);
  p += 128;
  n -= 128;
  const __m256i k1024 = Constants256(kFold1024);
  while (n >= 128) {
    x0 = _mm256_xor_si256(Fold(x0, k1024), Load256(p));
    x1 = _mm256_xor_si256(Fold(x1, k1024), Load256(p + 32));
    x2 = _mm256_xor_si256(Fold(x2, k1024), Load256(p + 64));
    x3 = _mm256_xor_si256(Fold(x3, k1024), Load256(p + 96));
    p += 128;
    n -= 128;
  }
  // Each 16-byte piece of a register lies 256 bits before the same piece of
  // the next register.
  const __m256i k256 = Constants256(kFold256);
  __m256i x = _mm256_xor_si256(Fold(x0, k256), x1);
  x = _mm256_xor_si256(Fold(x, k256), x2);
  x = _mm256_xor_si256(Fold(x, k256), x3);
  return FinishWideFolding(x, p, n);
}

// The same with four 16-byte pieces per 64-byte register and 256 bytes in
// flight, where the processor multiplies whole 512-bit registers: a page's
// data area then takes half the folding steps.
#define KST_WIDEST_CLMUL "avx512f,avx2,vpclmulqdq,pclmul"

[[gnu::target(KST_WIDEST_CLMUL)]] inline __m512i Fold(__m512i x, __m512i k) {
  return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11));
}

[[gnu::target(KST_WIDEST_CLMUL)]] inline __m512i Load512(const uint8_t* p) { return _mm512_loadu_si512(p); }

[[gnu::target(KST_WIDEST_CLMUL)]] inline __m512i Constants512(FoldConstants k) {
  const auto h = static_cast<int64_t>(k.h), l = static_cast<int64_t>(k.l);
  return _mm512_set_epi64(l, h, l, h, l, h, l, h);
}

// The masked extraction: GCC 12 warns that the plain one and the cast read
// an uninitialized value.
template <int kHalf>
[[gnu::target(KST_WIDEST_CLMUL)]] inline __m256i Half(__m512i x) {
  return _mm512_maskz_extracti64x4_epi64(0xFF, x, kHalf);
}

// `n` >= 256.
[[gnu::target(KST_WIDEST_CLMUL)]] uint32_t WidestClmulUpdate(uint32_t crc, const uint8_t* p, size_t n) {
  __m512i x0 = _mm512_xor_si512(Load512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m512i x1 = Load512(p + 64), x2 = Load512(p + 128), x3 = Load512(p + 192);
  p += 256;
  n -= 256;
  const __m512i k2048 = Constants512(kFold2048);
  while (n >= 256) {
    x0 = _mm512_xor_si512(Fold(x0, k2048), Load512(p));
    x1 = _mm512_xor_si512(Fold(x1, k2048), Load512(p + 64));
    x2 = _mm512_xor_si512(Fold(x2, k2048), Load512(p + 128));
    x3 = _mm512_xor_si512(Fold(x3, k2048), Load512(p + 192));
    p += 256;
    n -= 256;
  }
  // Each 16-byte piece of a register lies 512 bits before the same piece of
  // the next register.
  const __m512i k512 = Constants512(kFold512);
  __m512i x = _mm512_xor_si512(Fold(x0, k512), x1);
  x = _mm512_xor_si512(Fold(x, k512), x2);
  x = _mm512_xor_si512(Fold(x, k512), x3);
  while (n >= 64) {
    x = _mm512_xor_si512(Fold(x, k512), Load512(p));
    p += 64;
    n -= 64;
  }
  // The register's lower half lies 256 bits before its upper half.
  const __m256i y = _mm256_xor_si256(Fold(Half<0>(x), Constants256(kFold256)), Half<1>(x));
  return FinishWideFolding(y, p, n);
}

const bool kHasClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
const bool kHasWideClmul = kHasClmul && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
const bool kHasWidestClmul = kHasWideClmul && __builtin_cpu_supports("avx512f");

#endif

}  // namespace

uint32_t CalculateCRC32(uint32_t crc, const void* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return crc;
  const auto* p = static_cast<const uint8_t*>(buffer);
  if (size < kLongRun) return TableUpdate(crc, p, static_cast<size_t>(size));
#if defined(__x86_64__)
  // Every page read of an encrypted database checks a 4 KB data area.
  if (kHasWidestClmul && size >= 256) return WidestClmulUpdate(crc, p, static_cast<size_t>(size));
  if (kHasWideClmul && size >= 128) return WideClmulUpdate(crc, p, static_cast<size_t>(size));
  if (kHasClmul) return ClmulUpdate(crc, p, static_cast<size_t>(size));
#endif
  // zlib's crc32 is the same register update, several times faster than the
  // table, but inverts the register on the way in and out; inverting around
  // it undoes that.
  return ~static_cast<uint32_t>(crc32(~crc & 0xFFFFFFFFu, p, static_cast<uInt>(size)));
}

}  // namespace kst
