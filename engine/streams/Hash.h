// `THash`: the message digests used to turn a password into a cipher key.
//
// THash_MD4 is MD4 (RFC 1320); THash_RipeMD128 and THash_RipeMD256 are
// RIPEMD-128 and RIPEMD-256 with their published initial values. All three
// share the MD4 framing kept here: a 64-byte block buffer, a byte count and
// the state words; the compression of one 64-byte block is the published one
// from Crypto++. FinishDigest pads with 0x80, zeros and the 64-bit
// little-endian bit length, and the digest is the state words in
// little-endian order. The digest bytes stay readable until the next
// BeginDigest; destroying the object zeroes them.
//
// As a protection, a hash digests the chunks of a paCalc run (Begin starts a
// digest, End finishes it) and, for the other allowed actions, XORs each
// chunk with its last finished digest, repeated; then the chunk goes on to
// the chained protection.
//
// A new hash object is ready to digest (as after BeginDigest).
//
// A hash class is named by its `THashClass` descriptor, which the ciphers use
// to make their key hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/streams/Protection.h"

namespace kst {

class THash;

struct THashClass {
  const char* name;
  int32_t digest_size;
  std::unique_ptr<THash> (*create)();
};

class THash : public TProtection {
 public:
  using TProtection::TProtection;

  virtual void BeginDigest() = 0;
  virtual void UpdateDigest(const void* data, size_t count) = 0;
  virtual void FinishDigest() = 0;
  // DigestSize bytes, valid after FinishDigest.
  virtual const uint8_t* DigestBytes() const = 0;
  // The same bytes, for a caller that scrambles them once it has used them.
  virtual uint8_t* MutableDigestBytes() = 0;
  virtual int32_t DigestSize() const = 0;

  void BeginProcessing(int action) override;
  void EndProcessing(int action) override;
  void ProcessChunk(uint8_t* buffer, int32_t size, int action) override;
};

class THash_MD4 : public THash {
 public:
  explicit THash_MD4(std::shared_ptr<TProtection> chained = nullptr);
  ~THash_MD4() override;
  static const THashClass& Class();
  const char* ClassName() const override { return "THash_MD4"; }

  void BeginDigest() override;
  void UpdateDigest(const void* data, size_t count) override;
  void FinishDigest() override;
  const uint8_t* DigestBytes() const override { return digest_; }
  uint8_t* MutableDigestBytes() override { return digest_; }
  int32_t DigestSize() const override { return 16; }

 protected:
  // The initial state words of the algorithm.
  virtual void InitState(uint32_t* state) const;
  // Compresses one 64-byte block into the state.
  virtual void HashBlock(const uint8_t* block);

  uint32_t state_[10];

 private:
  uint8_t buffer_[64];
  uint64_t count_ = 0;  // bytes digested since BeginDigest
  uint8_t digest_[40];
};

class THash_RipeMD128 : public THash_MD4 {
 public:
  explicit THash_RipeMD128(std::shared_ptr<TProtection> chained = nullptr);
  static const THashClass& Class();
  const char* ClassName() const override { return "THash_RipeMD128"; }
  int32_t DigestSize() const override { return 16; }

 protected:
  void InitState(uint32_t* state) const override;
  void HashBlock(const uint8_t* block) override;
};

class THash_RipeMD256 : public THash_MD4 {
 public:
  explicit THash_RipeMD256(std::shared_ptr<TProtection> chained = nullptr);
  static const THashClass& Class();
  const char* ClassName() const override { return "THash_RipeMD256"; }
  int32_t DigestSize() const override { return 32; }

 protected:
  void InitState(uint32_t* state) const override;
  void HashBlock(const uint8_t* block) override;
};

}  // namespace kst
