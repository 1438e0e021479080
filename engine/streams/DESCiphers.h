// The DES family of page ciphers: single DES, triple DES (EDE) and the
// system's own 24-byte layering of triple DES.
//
// Keys are zero-padded: to 8 bytes for TCipher_1DES, to 24 for the other two,
// which split them into K1 (bytes 0-7), K2 (8-15) and K3 (16-23). DES keys
// are used as given: parity bits are ignored and weak keys (the all-zero K3
// of a 16-byte key among them) are accepted. The DES primitive is FIPS 46-3
// from Crypto++, blocks in big-endian order.
//
// TCipher_3DES encrypts an 8-byte block as E(K3, D(K2, E(K1, block))) and
// decrypts the other way round.
//
// TCipher_3TDES works on 24-byte blocks, seen as the six 32-bit words
// w0..w5 in memory order, i.e. three DES blocks w0w1, w2w3, w4w5:
//   1. DES-encrypt each of the three blocks with K1;
//   2. exchange w1 and w2 (bytes 4-7 with bytes 8-11);
//   3. DES-decrypt each block with K2;
//   4. exchange w1 and w2 again;
//   5. DES-encrypt each block with K3.
// Decryption runs the steps backwards (decrypt with K3, exchange, encrypt
// with K2, exchange, decrypt with K1). The format of encrypted databases
// depends on this exact layering.
#pragma once

#include <memory>

#include "engine/streams/Cipher.h"

namespace kst {

struct DESSchedules;

class TCipher_1DES : public TCipher {
 public:
  explicit TCipher_1DES(std::shared_ptr<TProtection> chained = nullptr);
  ~TCipher_1DES() override;
  static const TCipherClass& Class();
  const char* ClassName() const override { return "TCipher_1DES"; }

 protected:
  TCipher_1DES(const TCipherClass& cls, std::shared_ptr<TProtection> chained);
  void EncryptBlock(uint8_t* block) override;
  void DecryptBlock(uint8_t* block) override;
  void EncryptBlocks(const uint8_t* in, uint8_t* out, size_t count, uint8_t* f) override;
  void DecryptBlocks(const uint8_t* in, const uint8_t* x, uint8_t* out, size_t count) override;
  void SetupKey(const uint8_t* key, int32_t length) override;
  void ClearKey() override;

  // The DES schedules in use: one key for TCipher_1DES, three for the others.
  std::unique_ptr<DESSchedules> schedules_;
};

class TCipher_3DES : public TCipher_1DES {
 public:
  explicit TCipher_3DES(std::shared_ptr<TProtection> chained = nullptr);
  static const TCipherClass& Class();
  const char* ClassName() const override { return "TCipher_3DES"; }

 protected:
  TCipher_3DES(const TCipherClass& cls, std::shared_ptr<TProtection> chained);
  void EncryptBlock(uint8_t* block) override;
  void DecryptBlock(uint8_t* block) override;
  void EncryptBlocks(const uint8_t* in, uint8_t* out, size_t count, uint8_t* f) override;
  void DecryptBlocks(const uint8_t* in, const uint8_t* x, uint8_t* out, size_t count) override;
  void SetupKey(const uint8_t* key, int32_t length) override;
};

class TCipher_3TDES : public TCipher_3DES {
 public:
  explicit TCipher_3TDES(std::shared_ptr<TProtection> chained = nullptr);
  static const TCipherClass& Class();
  const char* ClassName() const override { return "TCipher_3TDES"; }

 protected:
  void EncryptBlock(uint8_t* block) override;
  void DecryptBlock(uint8_t* block) override;
};

}  // namespace kst
