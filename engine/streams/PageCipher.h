// The page ciphers of encrypted database files.
//
// An encrypted database stores the data area of its pages and its password
// check block encrypted with one of eight ciphers, chosen at creation by the
// `CipherID` byte of the encryption header and repeated in every encrypted
// page header:
//
//   id  name            cipher class       key hash          key bytes  block
//   0   "Rijndael_128"  TCipher_Rijndael   THash_RipeMD128   16         16
//   1   "Rijndael_256"  TCipher_Rijndael   THash_RipeMD256   32         16
//   2   "DES_Single"    TCipher_1DES       THash_RipeMD128    8          8
//   3   "DES_Triple"    TCipher_3TDES      THash_RipeMD128   16 (K3 0)  24
//   4   "Blowfish"      TCipher_Blowfish   THash_RipeMD256   32          8
//   5   "Twofish_128"   TCipher_Twofish    THash_RipeMD128   16         16
//   6   "Twofish_256"   TCipher_Twofish    THash_RipeMD256   32         16
//   7   "Square"        TCipher_Square     THash_RipeMD128   16         16
//
// A buffer is processed as one run of chaining mode 0 (Cipher.h) keyed with
// the first `key bytes` of the id's hash of the password's bytes (ANSI text,
// as stored: cp1250, never UTF-8), starting from the feedback block filled
// with kCipherWipeFill. So the same bytes under the same password and id
// always give the same ciphertext, a page can be decrypted by itself, and the
// output has the input's length (a 4056-byte data area ends in an 8-byte
// piece under the 16-byte ciphers).
//
// An id outside 0 to 7 is refused with EKSTException 30449 wherever one comes
// in: a database must never be marked encrypted while its pages are stored in
// the clear.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/streams/Cipher.h"
#include "engine/streams/Hash.h"

namespace kst {

// The database password as entered and the page cipher it keys. An empty
// password means an unencrypted database.
struct TKSTPassword {
  std::string Password;
  uint8_t CipherID = 0;
};

enum TKSTCryptoAlgorithm : uint8_t {
  caRijndael_128 = 0,
  caRijndael_256 = 1,
  caDES_Single = 2,
  caDES_Triple = 3,
  caBlowfish = 4,
  caTwofish_128 = 5,
  caTwofish_256 = 6,
  caSquare = 7,
};

inline constexpr int kCipherIDCount = 8;

struct TKSTCryptoAlgorithmInfo {
  TKSTCryptoAlgorithm id;
  const char* name;
  const TCipherClass* cipher_class;
  const THashClass* key_hash;
  int32_t key_bytes;    // min(digest size, the class's maximum key size)
  int32_t block_bytes;  // the class's block size
};

bool IsValidCipherID(int cipher_id);
// Raises EKSTException 30449 for an id outside 0 to 7.
void CheckCipherID(int cipher_id);
// The table row of `cipher_id`; 30449 for an id outside the table.
const TKSTCryptoAlgorithmInfo& CryptoAlgorithm(int cipher_id);

// The page-cipher operation: a fresh cipher of the id's class, keyed from
// `password` with the id's key hash and the fixed start vector, run over
// `size` bytes of `buffer` in place, then wiped. An id outside the table
// raises 30449; any other failure leaves false (a wrong decryption shows in
// the caller's CRC check).
bool EncryptPageData(int cipher_id, void* buffer, int32_t size, const std::string& password);
bool DecryptPageData(int cipher_id, void* buffer, int32_t size, const std::string& password);

// The page-cipher operation for one password, keyed once per cipher id and
// reused for every buffer: the same output as EncryptPageData /
// DecryptPageData without a hash and key schedule per page. Holds the
// password and the key schedules, and wipes them on destruction. Not
// thread-safe: one owner (a page manager) uses it under its own lock.
class TKSTPageCipher {
 public:
  explicit TKSTPageCipher(std::string password);
  ~TKSTPageCipher();
  TKSTPageCipher(const TKSTPageCipher&) = delete;
  TKSTPageCipher& operator=(const TKSTPageCipher&) = delete;

  // As EncryptPageData / DecryptPageData with this object's password.
  bool Encrypt(int cipher_id, void* buffer, int32_t size);
  bool Decrypt(int cipher_id, void* buffer, int32_t size);

 private:
  bool Run(int cipher_id, void* buffer, int32_t size, bool encrypt);

  std::string password_;
  std::unique_ptr<TCipher> keyed_[kCipherIDCount];
};

}  // namespace kst
