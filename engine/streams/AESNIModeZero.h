// `TAESNIModeZero`: the mode-0 decryption of an AES-keyed cipher (Cipher.h)
// on the processor's AES instructions, for page reads.
//
// A page read decrypts a whole data area right after its system call and
// then checks the CRC of the plain bytes. Through the block primitive that
// is a chain of library calls per pass (each pass laying out its feedback
// first), one more for the final piece, and a second pass over the page for
// the CRC; on a machine whose system calls flush the address translations,
// every extra page of code and data the path touches costs again on every
// read. Here the whole buffer is one loop: eight blocks in the AES units at
// a time (the feedback of each block is the running XOR of the ciphertext
// before it, known before any block is decrypted), and, where the processor
// folds 512-bit registers, each 256 bytes of plain output taken into the CRC
// while the next blocks decrypt: the multiplier and the AES units work side
// by side, so the check costs next to nothing beyond the decryption.
//
// The output, the feedback left behind and the work block are exactly what
// TCipher's own passes give (AES-128 and AES-256 keys; tests compare the two
// on every length). Create checks that on one block against the cipher's
// primitive, so a machine or key where they would differ keeps the primitive.
// The round keys are wiped on destruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kst {

class TAESNIModeZero {
 public:
  // Round keys for `key_bytes` (16 or 32) bytes of `key`; nullptr when the
  // processor has no AES instructions or the length is another.
  static std::unique_ptr<TAESNIModeZero> Create(const uint8_t* key, size_t key_bytes);
  ~TAESNIModeZero();
  TAESNIModeZero(const TAESNIModeZero&) = delete;
  TAESNIModeZero& operator=(const TAESNIModeZero&) = delete;

  // One block, encrypted and decrypted in place (the self-check).
  void EncryptBlock(uint8_t* block) const;
  void DecryptBlock(uint8_t* block) const;

  // Mode-0 decryption of `size` bytes from `in` to `out` (may be the same):
  // the whole blocks, then a final piece of size % 16 bytes. `feedback` (16
  // bytes) goes in and comes out advanced; `work` (16 bytes) receives the
  // final piece's keystream when there is one. With `crc`, *crc :=
  // CalculateCRC32(0, out, size).
  void Decrypt(const uint8_t* in, uint8_t* out, size_t size, uint8_t* feedback, uint8_t* work,
               uint32_t* crc) const;

 private:
  TAESNIModeZero() = default;

  int rounds_ = 0;
  // Encryption round keys 0..rounds, then the decryption ones (the
  // equivalent inverse cipher's): 2 x 15 at most.
  alignas(16) uint8_t keys_[2][15][16] = {};
};

}  // namespace kst
