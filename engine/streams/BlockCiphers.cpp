#include "engine/streams/BlockCiphers.h"

#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/rijndael.h>
#include <cryptopp/secblock.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>

#include <algorithm>
#include <cstring>

namespace kst {

// The encryption and decryption schedules of one primitive. Crypto++ keeps
// them in secure blocks that zero themselves on destruction.
struct BlockPrimitive {
  virtual ~BlockPrimitive() = default;
  virtual const CryptoPP::BlockTransformation& Encryption() const = 0;
  virtual const CryptoPP::BlockTransformation& Decryption() const = 0;
};

namespace {

template <class Cipher>
struct Primitive final : BlockPrimitive {
  Primitive(const uint8_t* key, size_t length) {
    enc.SetKey(key, length);
    dec.SetKey(key, length);
  }
  const CryptoPP::BlockTransformation& Encryption() const override { return enc; }
  const CryptoPP::BlockTransformation& Decryption() const override { return dec; }
  typename Cipher::Encryption enc;
  typename Cipher::Decryption dec;
};

}  // namespace

TBlockPrimitiveCipher::TBlockPrimitiveCipher(const TCipherClass& cls, std::shared_ptr<TProtection> chained)
    : TCipher(cls, std::move(chained)) {}

TBlockPrimitiveCipher::~TBlockPrimitiveCipher() = default;

void TBlockPrimitiveCipher::ClearKey() { primitive_.reset(); }

void TBlockPrimitiveCipher::KeyPrimitive(std::unique_ptr<BlockPrimitive> primitive) {
  primitive_ = std::move(primitive);
}

// The block operations run only on an initialised cipher (TCipher checks),
// and Init keys the primitive before it sets that state.
void TBlockPrimitiveCipher::EncryptBlock(uint8_t* block) {
  primitive_->Encryption().ProcessBlock(block);
}

void TBlockPrimitiveCipher::DecryptBlock(uint8_t* block) {
  primitive_->Decryption().ProcessBlock(block);
}

void TBlockPrimitiveCipher::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t count, uint8_t* f) {
  const CryptoPP::BlockTransformation& e = primitive_->Encryption();
  auto one = [&e](uint8_t* block) { e.ProcessBlock(block); };
  if (CipherBlockSize() == 8) {
    ChainEncryptBlocks<8>(in, out, count, f, one);
  } else {
    ChainEncryptBlocks<16>(in, out, count, f, one);
  }
}

void TBlockPrimitiveCipher::DecryptBlocks(const uint8_t* in, const uint8_t* x, uint8_t* out, size_t count) {
  primitive_->Decryption().AdvancedProcessBlocks(in, x, out, count * static_cast<size_t>(CipherBlockSize()),
                                                 CryptoPP::BlockTransformation::BT_AllowParallel);
}

// --- Rijndael (AES) ---------------------------------------------------------

const TCipherClass& TCipher_Rijndael::Class() {
  static const TCipherClass kClass{"TCipher_Rijndael", 16, 32, 480, &MakeCipherObject<TCipher_Rijndael>};
  return kClass;
}

TCipher_Rijndael::TCipher_Rijndael(std::shared_ptr<TProtection> chained)
    : TBlockPrimitiveCipher(Class(), std::move(chained)) {}

void TCipher_Rijndael::SetupKey(const uint8_t* key, int32_t length) {
  const size_t used = length <= 16 ? 16 : length <= 24 ? 24 : 32;
  CryptoPP::SecByteBlock k(32);
  PadKey(key, length, k.data(), 32);
  KeyPrimitive(std::make_unique<Primitive<CryptoPP::AES>>(k.data(), used));
}

// --- Blowfish ---------------------------------------------------------------

const TCipherClass& TCipher_Blowfish::Class() {
  static const TCipherClass kClass{"TCipher_Blowfish", 8, 56, 4168, &MakeCipherObject<TCipher_Blowfish>};
  return kClass;
}

TCipher_Blowfish::TCipher_Blowfish(std::shared_ptr<TProtection> chained)
    : TBlockPrimitiveCipher(Class(), std::move(chained)) {}

void TCipher_Blowfish::SetupKey(const uint8_t* key, int32_t length) {
  // The schedule takes the key bytes cyclically, so a key repeated until it
  // is at least four bytes long (the least Crypto++ takes) is the same key;
  // an empty key is four zero bytes, which XOR nothing into the P-array.
  CryptoPP::SecByteBlock k(8);
  size_t used = 0;
  if (length == 0) {
    std::memset(k.data(), 0, 4);
    used = 4;
  } else {
    const size_t n = static_cast<size_t>(length);
    const size_t copies = n >= 4 ? 1 : (4 + n - 1) / n;
    k.CleanNew(n * copies);
    for (size_t c = 0; c < copies; ++c) std::memcpy(k.data() + c * n, key, n);
    used = n * copies;
  }
  KeyPrimitive(std::make_unique<Primitive<CryptoPP::Blowfish>>(k.data(), used));
}

// --- Twofish ----------------------------------------------------------------

const TCipherClass& TCipher_Twofish::Class() {
  static const TCipherClass kClass{"TCipher_Twofish", 16, 32, 4256, &MakeCipherObject<TCipher_Twofish>};
  return kClass;
}

TCipher_Twofish::TCipher_Twofish(std::shared_ptr<TProtection> chained)
    : TBlockPrimitiveCipher(Class(), std::move(chained)) {}

void TCipher_Twofish::SetupKey(const uint8_t* key, int32_t length) {
  const size_t used = length == 16 || length == 24 ? static_cast<size_t>(length) : 32;
  CryptoPP::SecByteBlock k(32);
  PadKey(key, length, k.data(), 32);
  KeyPrimitive(std::make_unique<Primitive<CryptoPP::Twofish>>(k.data(), used));
}

// --- Square -----------------------------------------------------------------

const TCipherClass& TCipher_Square::Class() {
  static const TCipherClass kClass{"TCipher_Square", 16, 16, 288, &MakeCipherObject<TCipher_Square>};
  return kClass;
}

TCipher_Square::TCipher_Square(std::shared_ptr<TProtection> chained)
    : TBlockPrimitiveCipher(Class(), std::move(chained)) {}

void TCipher_Square::SetupKey(const uint8_t* key, int32_t length) {
  CryptoPP::SecByteBlock k(16);
  PadKey(key, length, k.data(), 16);
  KeyPrimitive(std::make_unique<Primitive<CryptoPP::Square>>(k.data(), 16));
}

}  // namespace kst
