// The page ciphers with a single published block primitive: AES
// (`TCipher_Rijndael`), Blowfish, Twofish and Square. The DES family is in
// DESCiphers.h.
//
// Each class maps the key bytes it is given (0 to KeySize) onto what its
// primitive accepts, so that every length keys deterministically:
//   Rijndael  zero-padded to 32; AES-128 for up to 16 bytes, AES-192 up to
//             24, else AES-256.
//   Blowfish  the key bytes taken cyclically (the published schedule); an
//             empty key XORs nothing into the P-array.
//   Twofish   16, 24 and 32 bytes as published; other lengths zero-padded
//             to 32.
//   Square    zero-padded to 16.
// Blocks are the published byte order (Blowfish big-endian halves).
#pragma once

#include <memory>

#include "engine/streams/Cipher.h"

namespace kst {

// One block primitive from Crypto++ behind a cipher class.
struct BlockPrimitive;

class TBlockPrimitiveCipher : public TCipher {
 public:
  ~TBlockPrimitiveCipher() override;

 protected:
  TBlockPrimitiveCipher(const TCipherClass& cls, std::shared_ptr<TProtection> chained);
  void EncryptBlock(uint8_t* block) override;
  void DecryptBlock(uint8_t* block) override;
  void EncryptBlocks(const uint8_t* in, uint8_t* out, size_t count, uint8_t* f) override;
  void DecryptBlocks(const uint8_t* in, const uint8_t* x, uint8_t* out, size_t count) override;
  void ClearKey() override;
  // Keys the primitive with exactly the bytes it accepts.
  void KeyPrimitive(std::unique_ptr<BlockPrimitive> primitive);

 private:
  std::unique_ptr<BlockPrimitive> primitive_;
};

class TCipher_Rijndael : public TBlockPrimitiveCipher {
 public:
  explicit TCipher_Rijndael(std::shared_ptr<TProtection> chained = nullptr);
  static const TCipherClass& Class();
  const char* ClassName() const override { return "TCipher_Rijndael"; }

 protected:
  void SetupKey(const uint8_t* key, int32_t length) override;
};

class TCipher_Blowfish : public TBlockPrimitiveCipher {
 public:
  explicit TCipher_Blowfish(std::shared_ptr<TProtection> chained = nullptr);
  static const TCipherClass& Class();
  const char* ClassName() const override { return "TCipher_Blowfish"; }

 protected:
  void SetupKey(const uint8_t* key, int32_t length) override;
};

class TCipher_Twofish : public TBlockPrimitiveCipher {
 public:
  explicit TCipher_Twofish(std::shared_ptr<TProtection> chained = nullptr);
  static const TCipherClass& Class();
  const char* ClassName() const override { return "TCipher_Twofish"; }

 protected:
  void SetupKey(const uint8_t* key, int32_t length) override;
};

class TCipher_Square : public TBlockPrimitiveCipher {
 public:
  explicit TCipher_Square(std::shared_ptr<TProtection> chained = nullptr);
  static const TCipherClass& Class();
  const char* ClassName() const override { return "TCipher_Square"; }

 protected:
  void SetupKey(const uint8_t* key, int32_t length) override;
};

}  // namespace kst
