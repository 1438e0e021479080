#include "engine/streams/DESCiphers.h"

#include <cryptopp/des.h>
#include <cryptopp/secblock.h>

#include <algorithm>
#include <cstring>


namespace kst {

// Six DES schedules: encrypt K1, decrypt K2, encrypt K3 (encryption) and
// decrypt K3, encrypt K2, decrypt K1 (decryption). Single DES uses only the
// K1 pair. Crypto++ wipes them on destruction.
struct DESSchedules {
  CryptoPP::DES::Encryption e1, e2, e3;
  CryptoPP::DES::Decryption d1, d2, d3;
};

namespace {

// Exchanges the second and third 32-bit words of a 24-byte block.
inline void ExchangeMiddleWords(uint8_t* block) {
  uint8_t t[4];
  std::memcpy(t, block + 4, 4);
  std::memcpy(block + 4, block + 8, 4);
  std::memcpy(block + 8, t, 4);
}

inline void EachDESBlock(const CryptoPP::BlockTransformation& des, uint8_t* block) {
  des.ProcessBlock(block);
  des.ProcessBlock(block + 8);
  des.ProcessBlock(block + 16);
}

}  // namespace

// --- single DES ---------------------------------------------------------------

const TCipherClass& TCipher_1DES::Class() {
  static const TCipherClass kClass{"TCipher_1DES", 8, 8, 256, &MakeCipherObject<TCipher_1DES>};
  return kClass;
}

TCipher_1DES::TCipher_1DES(std::shared_ptr<TProtection> chained) : TCipher_1DES(Class(), std::move(chained)) {}

TCipher_1DES::TCipher_1DES(const TCipherClass& cls, std::shared_ptr<TProtection> chained)
    : TCipher(cls, std::move(chained)) {}

TCipher_1DES::~TCipher_1DES() = default;

void TCipher_1DES::ClearKey() { schedules_.reset(); }

void TCipher_1DES::SetupKey(const uint8_t* key, int32_t length) {
  CryptoPP::SecByteBlock k(8);
  PadKey(key, length, k.data(), 8);
  auto s = std::make_unique<DESSchedules>();
  s->e1.SetKey(k.data(), 8);
  s->d1.SetKey(k.data(), 8);
  schedules_ = std::move(s);
}

// The block operations run only on an initialised cipher (TCipher checks),
// and Init keys the schedules before it sets that state.
void TCipher_1DES::EncryptBlock(uint8_t* block) { schedules_->e1.ProcessBlock(block); }

void TCipher_1DES::DecryptBlock(uint8_t* block) { schedules_->d1.ProcessBlock(block); }

void TCipher_1DES::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t count, uint8_t* f) {
  const CryptoPP::DES::Encryption& e1 = schedules_->e1;
  ChainEncryptBlocks<8>(in, out, count, f, [&e1](uint8_t* block) { e1.ProcessBlock(block); });
}

void TCipher_1DES::DecryptBlocks(const uint8_t* in, const uint8_t* x, uint8_t* out, size_t count) {
  schedules_->d1.AdvancedProcessBlocks(in, x, out, count * 8, CryptoPP::BlockTransformation::BT_AllowParallel);
}

// --- triple DES -----------------------------------------------------------------

const TCipherClass& TCipher_3DES::Class() {
  static const TCipherClass kClass{"TCipher_3DES", 8, 24, 768, &MakeCipherObject<TCipher_3DES>};
  return kClass;
}

TCipher_3DES::TCipher_3DES(std::shared_ptr<TProtection> chained) : TCipher_3DES(Class(), std::move(chained)) {}

TCipher_3DES::TCipher_3DES(const TCipherClass& cls, std::shared_ptr<TProtection> chained)
    : TCipher_1DES(cls, std::move(chained)) {}

void TCipher_3DES::SetupKey(const uint8_t* key, int32_t length) {
  CryptoPP::SecByteBlock k(24);
  PadKey(key, length, k.data(), 24);
  auto s = std::make_unique<DESSchedules>();
  s->e1.SetKey(k.data(), 8);
  s->d2.SetKey(k.data() + 8, 8);
  s->e3.SetKey(k.data() + 16, 8);
  s->d3.SetKey(k.data() + 16, 8);
  s->e2.SetKey(k.data() + 8, 8);
  s->d1.SetKey(k.data(), 8);
  schedules_ = std::move(s);
}

void TCipher_3DES::EncryptBlock(uint8_t* block) {
  schedules_->e1.ProcessBlock(block);
  schedules_->d2.ProcessBlock(block);
  schedules_->e3.ProcessBlock(block);
}

void TCipher_3DES::DecryptBlock(uint8_t* block) {
  schedules_->d3.ProcessBlock(block);
  schedules_->e2.ProcessBlock(block);
  schedules_->d1.ProcessBlock(block);
}

// Back from the single-DES shortcuts to the general loops over this class's
// block operations (which TCipher_3TDES replaces in turn).
void TCipher_3DES::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t count, uint8_t* f) {
  TCipher::EncryptBlocks(in, out, count, f);
}

void TCipher_3DES::DecryptBlocks(const uint8_t* in, const uint8_t* x, uint8_t* out, size_t count) {
  TCipher::DecryptBlocks(in, x, out, count);
}

// --- the 24-byte layering -------------------------------------------------------

const TCipherClass& TCipher_3TDES::Class() {
  static const TCipherClass kClass{"TCipher_3TDES", 24, 24, 768, &MakeCipherObject<TCipher_3TDES>};
  return kClass;
}

TCipher_3TDES::TCipher_3TDES(std::shared_ptr<TProtection> chained) : TCipher_3DES(Class(), std::move(chained)) {}

void TCipher_3TDES::EncryptBlock(uint8_t* block) {
  EachDESBlock(schedules_->e1, block);
  ExchangeMiddleWords(block);
  EachDESBlock(schedules_->d2, block);
  ExchangeMiddleWords(block);
  EachDESBlock(schedules_->e3, block);
}

void TCipher_3TDES::DecryptBlock(uint8_t* block) {
  EachDESBlock(schedules_->d3, block);
  ExchangeMiddleWords(block);
  EachDESBlock(schedules_->e2, block);
  ExchangeMiddleWords(block);
  EachDESBlock(schedules_->d1, block);
}

}  // namespace kst
