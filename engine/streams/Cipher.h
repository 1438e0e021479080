// `TCipher`: a block cipher run over buffers of any length.
//
// A cipher object is created wiped and uninitialised; Init (key bytes) or
// InitKey (a password, hashed with the key hash) keys it; EncryptBuffer and
// DecryptBuffer then process buffers in the chaining mode below, advancing
// the running feedback; ResetFeedback returns to the starting vector. Every
// Init wipes first, so re-keying forgets everything.
//
// Chaining mode 0 (the only one), block size B, F the running feedback:
//   a full block P:  C := E(P xor F);  F := C xor F.
//   decryption:      P := D(C) xor F;  F := C xor F.
//   a final piece of n < B bytes, either direction: K := E(F);
//                    out := piece xor K[0..n);  F := K xor F.
// The output always has the input's length; nothing is padded. Note that F
// after a block is the XOR of the start vector and all earlier ciphertext,
// so a flipped ciphertext bit garbles its own block and flips the same bit of
// every later full block; a final piece is a keystream of F and is garbled.
//
// Wipe leaves the key schedule, the work buffer and the state flags cleared
// and the vector and feedback filled with kCipherWipeFill. That fill is the
// starting feedback of every encrypted page of a database file (pages are
// keyed with that very vector), so it is part of the file format and must
// never change.
//
// The block primitives of the concrete classes are the published algorithms
// from Crypto++; the chaining, key setup frame and key derivation are here.
// Not thread-safe: a cipher object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/streams/Hash.h"
#include "engine/streams/Protection.h"
#include "platform/rtl/Exception.h"

namespace kst {

// Mode-0 encryption of whole blocks with any one-block function `encrypt`
// (in place): the loop shared by TCipher and the classes that override
// EncryptBlocks.
template <size_t B, class EncryptFn>
inline void ChainEncryptBlocks(const uint8_t* in, uint8_t* out, size_t count, uint8_t* f, EncryptFn&& encrypt) {
  uint8_t fb[B];
  for (size_t i = 0; i < B; ++i) fb[i] = f[i];
  for (size_t n = 0; n < count; ++n, in += B, out += B) {
    uint8_t c[B];
    for (size_t i = 0; i < B; ++i) c[i] = in[i] ^ fb[i];
    encrypt(c);
    for (size_t i = 0; i < B; ++i) {
      out[i] = c[i];
      fb[i] ^= c[i];
    }
  }
  for (size_t i = 0; i < B; ++i) f[i] = fb[i];
}

// The byte every vector and feedback block holds after Wipe: the starting
// feedback of every page buffer ever encrypted. Changing it makes every
// encrypted database unreadable.
inline constexpr uint8_t kCipherWipeFill = 0xFF;

// Raised by the cipher family; code 3: used before Init or InitKey.
class ECipherException : public platform::Exception {
 public:
  ECipherException(int32_t code, std::string message) : platform::Exception(std::move(message)), code_(code) {}
  int32_t ErrorCode() const noexcept { return code_; }

 private:
  int32_t code_;
};

class TCipher;

// A cipher class: its name, its sizes and a maker of an unkeyed object.
struct TCipherClass {
  const char* name;
  int32_t block_size;
  int32_t max_key_size;
  int32_t context_size;
  std::unique_ptr<TCipher> (*create)(std::shared_ptr<TProtection> chained);
};

class TCipher : public TProtection {
 public:
  // The largest block of any cipher class (TCipher_3TDES).
  static constexpr int32_t kMaxBlockSize = 24;

  ~TCipher() override;

  // The chaining mode; always 0.
  uint8_t CipherMode() const { return 0; }
  int32_t KeySize() const { return key_size_; }
  int32_t CipherBlockSize() const { return block_size_; }
  int32_t ContextSize() const { return context_size_; }
  const uint8_t* Vector() const { return vector_; }
  const uint8_t* Feedback() const { return feedback_; }
  // Keyed with a vector in place: buffers may be processed.
  bool IsInitialized() const { return (flags_ & kInitialized) != 0; }
  // InitKey has completed.
  bool IsKeySet() const { return (flags_ & kKeySet) != 0; }

  // The hash InitKey uses; nullptr selects THash_RipeMD256 (the default).
  void SelectKeyHash(const THashClass* hash_class);
  const THashClass& KeyHashClass() const { return *key_hash_class_; }

  // Keys the cipher with the first min(DigestSize, KeySize) bytes of the key
  // hash of `password`'s bytes (no terminator, no salt), with `iv` (the
  // block's bytes) or, when nullptr, the encrypted vector as start vector.
  // The digest is encrypted in place afterwards so that it no longer holds
  // the key, and the feedback is reset.
  void InitKey(std::string_view password, const void* iv);

  // Wipes, cuts a length above KeySize to KeySize (a negative one to 0), runs
  // the class's key schedule and sets the vector: `iv` when given, else the
  // encryption of the wiped vector. The feedback starts as the vector.
  void Init(const void* key, int32_t length, const void* iv);

  // `size` bytes from `source` to `destination` (may be the same) in mode 0.
  // ECipherException 3 when the cipher is not initialised.
  void EncryptBuffer(const void* source, void* destination, int32_t size);
  void DecryptBuffer(const void* source, void* destination, int32_t size);

  // When the feedback has moved: it becomes the work buffer and the feedback
  // returns to the vector.
  void ResetFeedback();

  // Clears the flags and the key schedule, zeroes the work buffer and sets
  // the vector and feedback to kCipherWipeFill.
  void Wipe();

  // As a protection: paDecode decrypts a chunk before the chained protection
  // sees it, the other allowed actions encrypt it after. Processing starts
  // and ends at the vector, except that paCalc leaves the feedback alone and
  // paWipe ends by overwriting it with pseudo-random bytes.
  void BeginProcessing(int action) override;
  void EndProcessing(int action) override;
  void ProcessChunk(uint8_t* buffer, int32_t size, int action) override;

 protected:
  TCipher(const TCipherClass& cls, std::shared_ptr<TProtection> chained);

  // One block in place.
  virtual void EncryptBlock(uint8_t* block) = 0;
  virtual void DecryptBlock(uint8_t* block) = 0;
  // The chained encryption of `count` whole blocks, f the running feedback:
  // out[i] := E(in[i] xor f); f := out[i] xor f. `out` may be `in`. The
  // default runs EncryptBlock; a class overrides it to reach its primitive
  // without a virtual call per block.
  virtual void EncryptBlocks(const uint8_t* in, uint8_t* out, size_t count, uint8_t* f);
  // out[i] := D(in[i]) xor x[i] for `count` blocks; `out` may be `in`. The
  // default runs DecryptBlock; a class with a faster many-block path
  // overrides it.
  virtual void DecryptBlocks(const uint8_t* in, const uint8_t* x, uint8_t* out, size_t count);
  // The key schedule from `length` (0..KeySize) key bytes.
  virtual void SetupKey(const uint8_t* key, int32_t length) = 0;
  // Forgets the key schedule.
  virtual void ClearKey() = 0;

  // The key bytes zero-padded (or cut) to `padded` bytes in `out`.
  static void PadKey(const uint8_t* key, int32_t length, uint8_t* out, size_t padded);

 private:
  static constexpr uint32_t kKeySet = 1;
  static constexpr uint32_t kInitialized = 2;

  void RequireInitialized() const;
  void WipeBlocks();
  template <size_t B>
  void DecryptRun(const uint8_t* src, uint8_t* dst, int32_t size);
  void FinalPiece(const uint8_t* src, uint8_t* dst, size_t n);

  const int32_t key_size_;
  const int32_t block_size_;
  const int32_t context_size_;
  const THashClass* key_hash_class_;
  std::shared_ptr<THash> key_hash_;
  uint32_t flags_ = 0;
  uint8_t vector_[kMaxBlockSize];
  uint8_t feedback_[kMaxBlockSize];
  uint8_t buffer_[kMaxBlockSize];
};

// The maker of an unkeyed object of a cipher class, for its TCipherClass.
template <class T>
std::unique_ptr<TCipher> MakeCipherObject(std::shared_ptr<TProtection> chained) {
  return std::make_unique<T>(std::move(chained));
}

// Makes an object of `cls` and, when `password` is not empty, keys it with
// InitKey(password, nullptr) under the default key hash.
std::unique_ptr<TCipher> CreateCipher(const TCipherClass& cls, std::string_view password,
                                      std::shared_ptr<TProtection> chained = nullptr);

}  // namespace kst
