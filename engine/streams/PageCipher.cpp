#include "engine/streams/PageCipher.h"

#include <cstring>

#include "engine/core/EngineErrors.h"
#include "engine/streams/BlockCiphers.h"
#include "engine/streams/DESCiphers.h"
#include "engine/streams/StreamErrors.h"

namespace kst {

namespace {

const TKSTCryptoAlgorithmInfo* Table() {
  static const TKSTCryptoAlgorithmInfo kTable[kCipherIDCount] = {
      {caRijndael_128, "Rijndael_128", &TCipher_Rijndael::Class(), &THash_RipeMD128::Class(), 16, 16},
      {caRijndael_256, "Rijndael_256", &TCipher_Rijndael::Class(), &THash_RipeMD256::Class(), 32, 16},
      {caDES_Single, "DES_Single", &TCipher_1DES::Class(), &THash_RipeMD128::Class(), 8, 8},
      {caDES_Triple, "DES_Triple", &TCipher_3TDES::Class(), &THash_RipeMD128::Class(), 16, 24},
      {caBlowfish, "Blowfish", &TCipher_Blowfish::Class(), &THash_RipeMD256::Class(), 32, 8},
      {caTwofish_128, "Twofish_128", &TCipher_Twofish::Class(), &THash_RipeMD128::Class(), 16, 16},
      {caTwofish_256, "Twofish_256", &TCipher_Twofish::Class(), &THash_RipeMD256::Class(), 32, 16},
      {caSquare, "Square", &TCipher_Square::Class(), &THash_RipeMD128::Class(), 16, 16},
  };
  return kTable;
}

// A cipher of the id's class keyed for page buffers: the key hash of the
// id, and as start vector the block that Wipe leaves in the vector. (The
// keying that creating a cipher with a password does under the default hash
// would be replaced completely by this one, so it is not done at all.)
std::unique_ptr<TCipher> KeyedPageCipher(const TKSTCryptoAlgorithmInfo& algorithm, const std::string& password) {
  std::unique_ptr<TCipher> cipher = algorithm.cipher_class->create(nullptr);
  cipher->SelectKeyHash(algorithm.key_hash);
  cipher->InitKey(password, cipher->Vector());
  return cipher;
}

void Process(TCipher& cipher, void* buffer, int32_t size, bool encrypt) {
  if (encrypt) {
    cipher.EncryptBuffer(buffer, buffer, size);
  } else {
    cipher.DecryptBuffer(buffer, buffer, size);
  }
}

bool RunFresh(int cipher_id, void* buffer, int32_t size, const std::string& password, bool encrypt) {
  const TKSTCryptoAlgorithmInfo& algorithm = CryptoAlgorithm(cipher_id);
  // Failures inside are reported as false, not raised: the callers check the
  // page CRC, which a failed decryption cannot match.
  try {
    std::unique_ptr<TCipher> cipher = KeyedPageCipher(algorithm, password);
    Process(*cipher, buffer, size, encrypt);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool IsValidCipherID(int cipher_id) { return cipher_id >= 0 && cipher_id < kCipherIDCount; }

void CheckCipherID(int cipher_id) {
  if (!IsValidCipherID(cipher_id)) {
    throw EKSTException(kErrUnknownCipherID, {cipher_id});
  }
}

const TKSTCryptoAlgorithmInfo& CryptoAlgorithm(int cipher_id) {
  CheckCipherID(cipher_id);
  return Table()[cipher_id];
}

bool EncryptPageData(int cipher_id, void* buffer, int32_t size, const std::string& password) {
  return RunFresh(cipher_id, buffer, size, password, true);
}

bool DecryptPageData(int cipher_id, void* buffer, int32_t size, const std::string& password) {
  return RunFresh(cipher_id, buffer, size, password, false);
}

// --- TKSTPageCipher -------------------------------------------------------------

TKSTPageCipher::TKSTPageCipher(std::string password) : password_(std::move(password)) {}

TKSTPageCipher::~TKSTPageCipher() {
  volatile char* p = password_.data();
  for (size_t i = 0; i < password_.size(); ++i) p[i] = 0;
}

bool TKSTPageCipher::Encrypt(int cipher_id, void* buffer, int32_t size) {
  return Run(cipher_id, buffer, size, true);
}

bool TKSTPageCipher::Decrypt(int cipher_id, void* buffer, int32_t size) {
  return Run(cipher_id, buffer, size, false);
}

bool TKSTPageCipher::Run(int cipher_id, void* buffer, int32_t size, bool encrypt) {
  const TKSTCryptoAlgorithmInfo& algorithm = CryptoAlgorithm(cipher_id);
  std::unique_ptr<TCipher>& cipher = keyed_[cipher_id];
  try {
    if (!cipher) cipher = KeyedPageCipher(algorithm, password_);
    // A freshly keyed cipher starts at its vector; so does this one.
    cipher->ResetFeedback();
    Process(*cipher, buffer, size, encrypt);
    return true;
  } catch (const std::exception&) {
    cipher.reset();
    return false;
  }
}

}  // namespace kst
