#include "engine/streams/AESNIModeZero.h"

#include "engine/streams/Crc32.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "engine/streams/Crc32Fold.h"
#endif

namespace kst {

#if defined(__x86_64__)

namespace {

// Built with the AVX encoding: the older one of 128-bit instructions runs at
// half speed, or worse, while other code has left the upper halves of the
// vector registers holding data.
#define KST_AES_TARGET "aes,avx"
#define KST_AES_FOLD_TARGET "aes,avx," KST_CRC32_FOLD_TARGET

const bool kHasAES = __builtin_cpu_supports("aes") && __builtin_cpu_supports("avx");

using Block = __m128i;

[[gnu::target(KST_AES_TARGET)]] inline Block Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const Block*>(p));
}
[[gnu::target(KST_AES_TARGET)]] inline void Store(uint8_t* p, Block b) {
  _mm_storeu_si128(reinterpret_cast<Block*>(p), b);
}

// One step of the published key expansion: the previous round key with each
// word XORed into the next, XOR the broadcast word of the assist.
[[gnu::target(KST_AES_TARGET)]] inline Block ExpandStep(Block k, Block assist) {
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  return _mm_xor_si128(k, assist);
}

template <int kRcon>
[[gnu::target(KST_AES_TARGET)]] inline Block Next128(Block k) {
  return ExpandStep(k, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k, kRcon), 0xFF));
}

[[gnu::target(KST_AES_TARGET)]] void Expand128(const uint8_t* key, Block* e) {
  e[0] = Load(key);
  e[1] = Next128<0x01>(e[0]);
  e[2] = Next128<0x02>(e[1]);
  e[3] = Next128<0x04>(e[2]);
  e[4] = Next128<0x08>(e[3]);
  e[5] = Next128<0x10>(e[4]);
  e[6] = Next128<0x20>(e[5]);
  e[7] = Next128<0x40>(e[6]);
  e[8] = Next128<0x80>(e[7]);
  e[9] = Next128<0x1B>(e[8]);
  e[10] = Next128<0x36>(e[9]);
}

// AES-256: the even round keys from the two before with the round constant,
// the odd ones with the substituted (not rotated) word and no constant.
template <int kRcon>
[[gnu::target(KST_AES_TARGET)]] inline void Next256(Block* e, int i) {
  e[i] = ExpandStep(e[i - 2], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(e[i - 1], kRcon), 0xFF));
  if (i + 1 <= 14) e[i + 1] = ExpandStep(e[i - 1], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(e[i], 0), 0xAA));
}

[[gnu::target(KST_AES_TARGET)]] void Expand256(const uint8_t* key, Block* e) {
  e[0] = Load(key);
  e[1] = Load(key + 16);
  Next256<0x01>(e, 2);
  Next256<0x02>(e, 4);
  Next256<0x04>(e, 6);
  Next256<0x08>(e, 8);
  Next256<0x10>(e, 10);
  Next256<0x20>(e, 12);
  Next256<0x40>(e, 14);
}

// The equivalent inverse cipher's keys: reversed, the inner ones through
// InvMixColumns.
[[gnu::target(KST_AES_TARGET)]] void InverseKeys(const Block* e, int rounds, Block* d) {
  d[0] = e[rounds];
  for (int i = 1; i < rounds; ++i) d[i] = _mm_aesimc_si128(e[rounds - i]);
  d[rounds] = e[0];
}

template <int kRounds>
[[gnu::target(KST_AES_TARGET)]] inline Block EncryptOne(const Block* e, Block x) {
  x = _mm_xor_si128(x, e[0]);
  for (int r = 1; r < kRounds; ++r) x = _mm_aesenc_si128(x, e[r]);
  return _mm_aesenclast_si128(x, e[kRounds]);
}

template <int kRounds>
[[gnu::target(KST_AES_TARGET)]] inline Block DecryptOne(const Block* d, Block x) {
  x = _mm_xor_si128(x, d[0]);
  for (int r = 1; r < kRounds; ++r) x = _mm_aesdec_si128(x, d[r]);
  return _mm_aesdeclast_si128(x, d[kRounds]);
}

// kN blocks side by side: P := D(C) xor F; F := F xor C, block by block.
// Each ciphertext block is read again for the feedback rather than kept:
// eight blocks in flight and the round key fill the registers already.
template <int kRounds, int kN>
[[gnu::target(KST_AES_TARGET), gnu::always_inline]] inline Block DecryptSteps(const Block* d, const uint8_t* in,
                                                                              uint8_t* out, Block f) {
  Block x[kN];
  for (int j = 0; j < kN; ++j) x[j] = _mm_xor_si128(Load(in + 16 * j), d[0]);
  for (int r = 1; r < kRounds; ++r)
    for (int j = 0; j < kN; ++j) x[j] = _mm_aesdec_si128(x[j], d[r]);
  for (int j = 0; j < kN; ++j) {
    const Block c = Load(in + 16 * j);
    Store(out + 16 * j, _mm_xor_si128(_mm_aesdeclast_si128(x[j], d[kRounds]), f));
    f = _mm_xor_si128(f, c);
  }
  return f;
}

// Fewer than 16 blocks, at most four steps.
template <int kRounds>
[[gnu::target(KST_AES_TARGET), gnu::always_inline]] inline Block DecryptTail(const Block* d, const uint8_t* in,
                                                                             uint8_t* out, size_t n, Block f) {
  for (; n >= 8; n -= 8, in += 128, out += 128) f = DecryptSteps<kRounds, 8>(d, in, out, f);
  if (n >= 4) f = DecryptSteps<kRounds, 4>(d, in, out, f), n -= 4, in += 64, out += 64;
  if (n >= 2) f = DecryptSteps<kRounds, 2>(d, in, out, f), n -= 2, in += 32, out += 32;
  if (n >= 1) f = DecryptSteps<kRounds, 1>(d, in, out, f);
  return f;
}

// The final piece of n < 16 bytes: keystream K := E(F); out := in xor K;
// F := F xor K.
template <int kRounds>
[[gnu::target(KST_AES_TARGET)]] inline void FinalPiece(const Block* e, const uint8_t* in, uint8_t* out, size_t n,
                                                     Block& f, uint8_t* work) {
  const Block k = EncryptOne<kRounds>(e, f);
  Store(work, k);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] ^ work[i]);
  f = _mm_xor_si128(f, k);
}

template <int kRounds>
[[gnu::target(KST_AES_TARGET)]] void Run(const Block* e, const Block* d, const uint8_t* in, uint8_t* out,
                                         size_t size, uint8_t* feedback, uint8_t* work) {
  Block f = Load(feedback);
  const size_t blocks = size / 16;
  f = DecryptTail<kRounds>(d, in, out, blocks, f);
  if (size % 16 != 0) FinalPiece<kRounds>(e, in + blocks * 16, out + blocks * 16, size % 16, f, work);
  Store(feedback, f);
}

// The same with the CRC: 256-byte groups of 16 blocks, each group folded in
// while the next one decrypts (its bytes are stored by then), the rest
// taken in by crc32fold::Finish.
template <int kRounds>
[[gnu::target(KST_AES_FOLD_TARGET)]] uint32_t RunFolding(const Block* e, const Block* d, const uint8_t* in,
                                                       uint8_t* out, size_t size, uint8_t* feedback,
                                                       uint8_t* work) {
  Block f = Load(feedback);
  const size_t groups = size / 256;
  const __m512i k = crc32fold::GroupConstants();
  __m512i acc[4];
  for (size_t g = 0; g < groups; ++g) {
    f = DecryptSteps<kRounds, 8>(d, in + 256 * g, out + 256 * g, f);
    f = DecryptSteps<kRounds, 8>(d, in + 256 * g + 128, out + 256 * g + 128, f);
    if (g == 1) {
      for (int i = 0; i < 4; ++i) acc[i] = _mm512_loadu_si512(out + 64 * i);
    } else if (g > 1) {
      const uint8_t* p = out + 256 * (g - 1);
      for (int i = 0; i < 4; ++i) acc[i] = crc32fold::FoldGroup(acc[i], k, _mm512_loadu_si512(p + 64 * i));
    }
  }
  const uint8_t* last = out + 256 * (groups - 1);
  if (groups == 1) {
    for (int i = 0; i < 4; ++i) acc[i] = _mm512_loadu_si512(last + 64 * i);
  } else {
    for (int i = 0; i < 4; ++i) acc[i] = crc32fold::FoldGroup(acc[i], k, _mm512_loadu_si512(last + 64 * i));
  }
  const size_t done = 256 * groups;
  const size_t blocks = (size - done) / 16;
  f = DecryptTail<kRounds>(d, in + done, out + done, blocks, f);
  const size_t whole = done + blocks * 16;
  if (size % 16 != 0) FinalPiece<kRounds>(e, in + whole, out + whole, size % 16, f, work);
  Store(feedback, f);
  return crc32fold::Finish(acc, out + done, size - done);
}

}  // namespace

std::unique_ptr<TAESNIModeZero> TAESNIModeZero::Create(const uint8_t* key, size_t key_bytes) {
  if (!kHasAES || (key_bytes != 16 && key_bytes != 32)) return nullptr;
  std::unique_ptr<TAESNIModeZero> aes(new TAESNIModeZero());
  auto* e = reinterpret_cast<Block*>(aes->keys_[0]);
  auto* d = reinterpret_cast<Block*>(aes->keys_[1]);
  aes->rounds_ = key_bytes == 16 ? 10 : 14;
  if (key_bytes == 16) {
    Expand128(key, e);
  } else {
    Expand256(key, e);
  }
  InverseKeys(e, aes->rounds_, d);
  return aes;
}

void TAESNIModeZero::EncryptBlock(uint8_t* block) const {
  const auto* e = reinterpret_cast<const Block*>(keys_[0]);
  Store(block, rounds_ == 10 ? EncryptOne<10>(e, Load(block)) : EncryptOne<14>(e, Load(block)));
}

void TAESNIModeZero::DecryptBlock(uint8_t* block) const {
  const auto* d = reinterpret_cast<const Block*>(keys_[1]);
  Store(block, rounds_ == 10 ? DecryptOne<10>(d, Load(block)) : DecryptOne<14>(d, Load(block)));
}

void TAESNIModeZero::Decrypt(const uint8_t* in, uint8_t* out, size_t size, uint8_t* feedback, uint8_t* work,
                             uint32_t* crc) const {
  const auto* e = reinterpret_cast<const Block*>(keys_[0]);
  const auto* d = reinterpret_cast<const Block*>(keys_[1]);
  if (crc != nullptr && size >= 256 && crc32fold::Available()) {
    *crc = rounds_ == 10 ? RunFolding<10>(e, d, in, out, size, feedback, work)
                         : RunFolding<14>(e, d, in, out, size, feedback, work);
    return;
  }
  if (rounds_ == 10) {
    Run<10>(e, d, in, out, size, feedback, work);
  } else {
    Run<14>(e, d, in, out, size, feedback, work);
  }
  if (crc != nullptr) *crc = CalculateCRC32(0, out, static_cast<int32_t>(size));
}

#else  // no AES instructions to use

std::unique_ptr<TAESNIModeZero> TAESNIModeZero::Create(const uint8_t*, size_t) { return nullptr; }
void TAESNIModeZero::EncryptBlock(uint8_t*) const {}
void TAESNIModeZero::DecryptBlock(uint8_t*) const {}
void TAESNIModeZero::Decrypt(const uint8_t*, uint8_t*, size_t, uint8_t*, uint8_t*, uint32_t*) const {}

#endif

TAESNIModeZero::~TAESNIModeZero() {
  volatile uint8_t* p = &keys_[0][0][0];
  for (size_t i = 0; i < sizeof(keys_); ++i) p[i] = 0;
}

}  // namespace kst
