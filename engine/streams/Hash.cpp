#include "engine/streams/Hash.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md4.h>
#include <cryptopp/ripemd.h>

#include <algorithm>
#include <cstring>

#include "platform/sys/ByteOrder.h"

namespace kst {

namespace {

// The block compressions take the block as sixteen little-endian words.
void BlockWords(const uint8_t* block, CryptoPP::word32* words) {
  for (int i = 0; i < 16; ++i) words[i] = platform::DecodeFixed32(block + 4 * i);
}

void WipeBytes(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

}  // namespace

// --- THash as a protection ----------------------------------------------

void THash::BeginProcessing(int action) {
  if (action == paCalc && IsActionAllowed(action)) BeginDigest();
  TProtection::BeginProcessing(action);
}

void THash::EndProcessing(int action) {
  if (action == paCalc && IsActionAllowed(action)) FinishDigest();
  TProtection::EndProcessing(action);
}

void THash::ProcessChunk(uint8_t* buffer, int32_t size, int action) {
  if (IsActionAllowed(action) && size > 0) {
    if (action == paCalc) {
      UpdateDigest(buffer, static_cast<size_t>(size));
    } else {
      const uint8_t* digest = DigestBytes();
      const int32_t n = DigestSize();
      for (int32_t i = 0; i < size; ++i) buffer[i] ^= digest[i % n];
    }
  }
  TProtection::ProcessChunk(buffer, size, action);
}

// --- MD4 framing ----------------------------------------------------------

THash_MD4::THash_MD4(std::shared_ptr<TProtection> chained) : THash(std::move(chained)) {
  std::memset(state_, 0, sizeof state_);
  std::memset(buffer_, 0, sizeof buffer_);
  std::memset(digest_, 0, sizeof digest_);
  BeginDigest();
}

THash_MD4::~THash_MD4() {
  WipeBytes(digest_, sizeof digest_);
  WipeBytes(state_, sizeof state_);
  WipeBytes(buffer_, sizeof buffer_);
}

void THash_MD4::InitState(uint32_t* state) const { CryptoPP::Weak1::MD4::InitState(state); }

void THash_MD4::HashBlock(const uint8_t* block) {
  CryptoPP::word32 words[16];
  BlockWords(block, words);
  CryptoPP::Weak1::MD4::Transform(state_, words);
}

void THash_MD4::BeginDigest() {
  std::memset(state_, 0, sizeof state_);
  InitState(state_);
  std::memset(buffer_, 0, sizeof buffer_);
  count_ = 0;
}

void THash_MD4::UpdateDigest(const void* data, size_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  size_t used = static_cast<size_t>(count_ % 64);
  count_ += count;
  if (used != 0) {
    const size_t take = std::min(count, 64 - used);
    std::memcpy(buffer_ + used, p, take);
    p += take;
    count -= take;
    used += take;
    if (used < 64) return;
    HashBlock(buffer_);
  }
  for (; count >= 64; p += 64, count -= 64) HashBlock(p);
  if (count > 0) std::memcpy(buffer_, p, count);
}

void THash_MD4::FinishDigest() {
  // The published padding: 0x80, zeros to 56 bytes into a block, then the
  // message length in bits, 64-bit little endian.
  const uint64_t bits = count_ * 8;
  size_t used = static_cast<size_t>(count_ % 64);
  buffer_[used++] = 0x80;
  if (used > 56) {
    std::memset(buffer_ + used, 0, 64 - used);
    HashBlock(buffer_);
    used = 0;
  }
  std::memset(buffer_ + used, 0, 56 - used);
  platform::EncodeFixed64(buffer_ + 56, bits);
  HashBlock(buffer_);
  std::memset(buffer_, 0, sizeof buffer_);
  const int32_t words = DigestSize() / 4;
  for (int32_t i = 0; i < words; ++i) platform::EncodeFixed32(digest_ + 4 * i, state_[i]);
}

// --- RIPEMD ---------------------------------------------------------------

// The base constructor started an MD4 digest: start again with this class's
// initial state, now that the object is one.
THash_RipeMD128::THash_RipeMD128(std::shared_ptr<TProtection> chained) : THash_MD4(std::move(chained)) {
  BeginDigest();
}

THash_RipeMD256::THash_RipeMD256(std::shared_ptr<TProtection> chained) : THash_MD4(std::move(chained)) {
  BeginDigest();
}

void THash_RipeMD128::InitState(uint32_t* state) const { CryptoPP::RIPEMD128::InitState(state); }

void THash_RipeMD128::HashBlock(const uint8_t* block) {
  CryptoPP::word32 words[16];
  BlockWords(block, words);
  CryptoPP::RIPEMD128::Transform(state_, words);
}

void THash_RipeMD256::InitState(uint32_t* state) const { CryptoPP::RIPEMD256::InitState(state); }

void THash_RipeMD256::HashBlock(const uint8_t* block) {
  CryptoPP::word32 words[16];
  BlockWords(block, words);
  CryptoPP::RIPEMD256::Transform(state_, words);
}

// --- class descriptors ----------------------------------------------------

const THashClass& THash_MD4::Class() {
  static const THashClass kClass{"THash_MD4", 16, [] { return std::unique_ptr<THash>(new THash_MD4()); }};
  return kClass;
}

const THashClass& THash_RipeMD128::Class() {
  static const THashClass kClass{"THash_RipeMD128", 16,
                                 [] { return std::unique_ptr<THash>(new THash_RipeMD128()); }};
  return kClass;
}

const THashClass& THash_RipeMD256::Class() {
  static const THashClass kClass{"THash_RipeMD256", 32,
                                 [] { return std::unique_ptr<THash>(new THash_RipeMD256()); }};
  return kClass;
}

}  // namespace kst
