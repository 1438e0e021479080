#include "engine/streams/Cipher.h"

#include <gtest/gtest.h>

#include <cryptopp/des.h>

#include <cstring>
#include <vector>

#include "engine/streams/BlockCiphers.h"
#include "engine/streams/DESCiphers.h"
#include "tests/support/Hex.h"

namespace kst {
namespace {

using test::Hex;
using test::Pattern;
using test::Unhex;

// One block through a class: keyed with `key` and an all-zero start vector,
// the first block of a buffer is the plain block cipher (P xor 0).
std::string EncryptOneBlock(const TCipherClass& cls, const std::string& key_hex, const std::string& plain_hex) {
  std::unique_ptr<TCipher> c = cls.create(nullptr);
  const std::vector<uint8_t> key = Unhex(key_hex);
  std::vector<uint8_t> block = Unhex(plain_hex);
  const std::vector<uint8_t> zero(static_cast<size_t>(c->CipherBlockSize()), 0);
  c->Init(key.data(), static_cast<int32_t>(key.size()), zero.data());
  c->EncryptBuffer(block.data(), block.data(), static_cast<int32_t>(block.size()));
  // And back again with a fresh start.
  std::vector<uint8_t> back = block;
  c->ResetFeedback();
  c->DecryptBuffer(back.data(), back.data(), static_cast<int32_t>(back.size()));
  EXPECT_EQ(Hex(back), Hex(Unhex(plain_hex)));
  return Hex(block);
}

struct BlockVector {
  const TCipherClass& cls;
  const char* key;
  const char* plain;
  const char* cipher;
};

TEST(Cipher, PublishedBlockVectors) {
  const BlockVector vectors[] = {
      // FIPS-197 appendix C.
      {TCipher_Rijndael::Class(), "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {TCipher_Rijndael::Class(), "000102030405060708090a0b0c0d0e0f1011121314151617",
       "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {TCipher_Rijndael::Class(), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      // FIPS 46-3 / FIPS 81.
      {TCipher_1DES::Class(), "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {TCipher_1DES::Class(), "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
      // NIST SP 800-67 triple DES example, first block.
      {TCipher_3DES::Class(), "0123456789abcdef23456789abcdef01456789abcdef0123", "5468652071756663",
       "a826fd8ce53b855f"},
      // Blowfish (Schneier / Eric Young), including keys shorter than four
      // bytes, which the schedule takes cyclically.
      {TCipher_Blowfish::Class(), "0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {TCipher_Blowfish::Class(), "f0", "fedcba9876543210", "f9ad597c49db005e"},
      {TCipher_Blowfish::Class(), "f0e1", "fedcba9876543210", "e91d21c1d961a6d6"},
      {TCipher_Blowfish::Class(), "f0e1d2", "fedcba9876543210", "e9c2b70a1bc65cf3"},
      {TCipher_Blowfish::Class(), "f0e1d2c3", "fedcba9876543210", "be1e639408640f05"},
      {TCipher_Blowfish::Class(), "f0e1d2c3b4a59687", "fedcba9876543210", "e87a244e2cc85e82"},
      // Twofish (the paper's known-answer tests).
      {TCipher_Twofish::Class(), "00000000000000000000000000000000", "00000000000000000000000000000000",
       "9f589f5cf6122c32b6bfec2f2ae8c35a"},
      {TCipher_Twofish::Class(), "0123456789abcdeffedcba98765432100011223344556677",
       "00000000000000000000000000000000", "cfd1d2e5a9be9cdf501f13b892bd2248"},
      {TCipher_Twofish::Class(), "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
       "00000000000000000000000000000000", "37527be0052334b89f0cfccae87cfa20"},
      {TCipher_Twofish::Class(), "0000000000000000000000000000000000000000000000000000000000000000",
       "00000000000000000000000000000000", "57ff739d4dc92c1bd7fc01700cc8216f"},
      // Square (the reference test vector).
      {TCipher_Square::Class(), "000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f",
       "7c3491d94994e70f0ec2e7a5ccb5a14f"},
  };
  for (const BlockVector& v : vectors) {
    SCOPED_TRACE(std::string(v.cls.name) + " key " + v.key);
    EXPECT_EQ(EncryptOneBlock(v.cls, v.key, v.plain), v.cipher);
  }
}

TEST(Cipher, KeyLengthsMapOntoThePrimitive) {
  // A key longer than KeySize is cut without an error.
  EXPECT_EQ(EncryptOneBlock(TCipher_1DES::Class(), "0123456789abcdefffffffff", "4e6f772069732074"),
            "3fa40e8a984d4815");
  // Short keys are zero-padded: AES up to 16 bytes is AES-128.
  EXPECT_EQ(EncryptOneBlock(TCipher_Rijndael::Class(), "0001", "00112233445566778899aabbccddeeff"),
            EncryptOneBlock(TCipher_Rijndael::Class(), "00010000000000000000000000000000",
                            "00112233445566778899aabbccddeeff"));
  // Twofish lengths other than 16, 24 and 32 take the 32-byte path.
  EXPECT_EQ(EncryptOneBlock(TCipher_Twofish::Class(), "01", "00000000000000000000000000000000"),
            EncryptOneBlock(TCipher_Twofish::Class(),
                            "0100000000000000000000000000000000000000000000000000000000000000",
                            "00000000000000000000000000000000"));
  // A 16-byte triple-DES key has an all-zero K3 (a weak key, accepted).
  EXPECT_EQ(EncryptOneBlock(TCipher_3DES::Class(), "0123456789abcdef23456789abcdef01", "5468652071756663"),
            EncryptOneBlock(TCipher_3DES::Class(), "0123456789abcdef23456789abcdef010000000000000000",
                            "5468652071756663"));
  // K1 = K2 = K3 reduces triple DES to single DES.
  EXPECT_EQ(EncryptOneBlock(TCipher_3DES::Class(), "0123456789abcdef0123456789abcdef0123456789abcdef",
                            "4e6f772069732074"),
            "3fa40e8a984d4815");
}

// The 24-byte layering, built step by step from plain DES.
std::vector<uint8_t> LayeredTripleDES(const std::vector<uint8_t>& key24, std::vector<uint8_t> block) {
  CryptoPP::DES::Encryption e1(key24.data(), 8), e3(key24.data() + 16, 8);
  CryptoPP::DES::Decryption d2(key24.data() + 8, 8);
  auto each = [&](const CryptoPP::BlockTransformation& t) {
    for (int i = 0; i < 3; ++i) t.ProcessBlock(block.data() + 8 * i);
  };
  auto exchange = [&] {
    for (int i = 0; i < 4; ++i) std::swap(block[4 + i], block[8 + i]);
  };
  each(e1);
  exchange();
  each(d2);
  exchange();
  each(e3);
  return block;
}

TEST(Cipher, TripleDESLayeringOf24ByteBlocks) {
  const std::vector<uint8_t> key = Unhex("0123456789abcdef23456789abcdef01");  // K3 zero
  std::vector<uint8_t> key24 = key;
  key24.resize(24, 0);
  const std::vector<uint8_t> plain = Pattern(24, 7);
  const std::vector<uint8_t> zero(24, 0);
  TCipher_3TDES c;
  EXPECT_EQ(c.CipherBlockSize(), 24);
  EXPECT_EQ(c.KeySize(), 24);
  c.Init(key.data(), 16, zero.data());
  std::vector<uint8_t> out = plain;
  c.EncryptBuffer(out.data(), out.data(), 24);
  EXPECT_EQ(Hex(out), Hex(LayeredTripleDES(key24, plain)));
  c.ResetFeedback();
  c.DecryptBuffer(out.data(), out.data(), 24);
  EXPECT_EQ(Hex(out), Hex(plain));
}

TEST(Cipher, Mode0FlippedBitTellsItselfFromCBC) {
  // 4056 bytes under AES: 253 full blocks and an 8-byte final piece.
  TCipher_Rijndael c;
  const std::vector<uint8_t> key = Pattern(16, 3);
  c.Init(key.data(), 16, nullptr);
  const std::vector<uint8_t> plain = Pattern(4056, 9);
  std::vector<uint8_t> cipher = plain;
  c.EncryptBuffer(cipher.data(), cipher.data(), 4056);
  c.ResetFeedback();

  const size_t flipped_block = 10;
  cipher[flipped_block * 16 + 5] ^= 0x04;
  std::vector<uint8_t> back = cipher;
  c.DecryptBuffer(back.data(), back.data(), 4056);

  for (size_t b = 0; b < 253; ++b) {
    int differing_bytes = 0;
    for (size_t i = 0; i < 16; ++i) differing_bytes += back[b * 16 + i] != plain[b * 16 + i];
    if (b < flipped_block) {
      EXPECT_EQ(differing_bytes, 0) << b;
    } else if (b == flipped_block) {
      EXPECT_GT(differing_bytes, 8) << "the flipped block is garbled";
    } else {
      // Under CBC only the next block would show the flip; here every later
      // full block carries it, and nothing else.
      ASSERT_EQ(differing_bytes, 1) << b;
      EXPECT_EQ(back[b * 16 + 5] ^ plain[b * 16 + 5], 0x04) << b;
    }
  }
  EXPECT_NE(Hex(back.data() + 4048, 8), Hex(plain.data() + 4048, 8)) << "the final piece is garbled";
}

TEST(Cipher, FinalPieceIsAKeystream) {
  TCipher_Rijndael c;
  const std::vector<uint8_t> key = Pattern(32, 5);
  c.Init(key.data(), 32, nullptr);
  const std::vector<uint8_t> plain = Pattern(4056, 2);
  std::vector<uint8_t> cipher = plain;
  c.EncryptBuffer(cipher.data(), cipher.data(), 4056);
  // A bit flipped in the last 8 bytes flips only that plaintext bit.
  cipher[4052] ^= 0x80;
  c.ResetFeedback();
  c.DecryptBuffer(cipher.data(), cipher.data(), 4056);
  std::vector<uint8_t> expected = plain;
  expected[4052] ^= 0x80;
  EXPECT_EQ(Hex(cipher), Hex(expected));

  // A buffer shorter than one block is the final-piece rule alone:
  // E(F) xor piece, with F the start vector.
  TCipher_Blowfish b;
  b.Init(key.data(), 16, nullptr);
  uint8_t keystream[8];
  std::memcpy(keystream, b.Vector(), 8);
  TCipher_Blowfish ecb;
  const std::vector<uint8_t> zero(8, 0);
  ecb.Init(key.data(), 16, zero.data());
  ecb.EncryptBuffer(keystream, keystream, 8);  // E(vector xor 0)
  uint8_t five[5] = {1, 2, 3, 4, 5};
  b.EncryptBuffer(five, five, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(five[i], (i + 1) ^ keystream[i]) << i;
}

TEST(Cipher, BuffersMayBeSplitAnywhereAtBlockBoundaries) {
  // The feedback carries across calls: two calls over consecutive whole
  // blocks give what one call over both gives, also in place or not.
  for (const TCipherClass* cls : {&TCipher_Rijndael::Class(), &TCipher_3TDES::Class(), &TCipher_1DES::Class()}) {
    SCOPED_TRACE(cls->name);
    std::unique_ptr<TCipher> c = CreateCipher(*cls, "secret");
    const size_t b = static_cast<size_t>(c->CipherBlockSize());
    const std::vector<uint8_t> plain = Pattern(b * 7 + 3, 4);
    std::vector<uint8_t> whole(plain.size());
    c->EncryptBuffer(plain.data(), whole.data(), static_cast<int32_t>(plain.size()));
    c->ResetFeedback();
    std::vector<uint8_t> split = plain;
    c->EncryptBuffer(split.data(), split.data(), static_cast<int32_t>(b * 3));
    c->EncryptBuffer(split.data() + b * 3, split.data() + b * 3, static_cast<int32_t>(plain.size() - b * 3));
    EXPECT_EQ(Hex(split), Hex(whole));
    c->ResetFeedback();
    c->DecryptBuffer(whole.data(), whole.data(), static_cast<int32_t>(whole.size()));
    EXPECT_EQ(Hex(whole), Hex(plain));
  }
}

TEST(Cipher, WipeLeavesTheFixedFill) {
  TCipher_Twofish c;
  const std::vector<uint8_t> fill(16, kCipherWipeFill);
  EXPECT_EQ(Hex(c.Vector(), 16), Hex(fill));
  EXPECT_EQ(Hex(c.Feedback(), 16), Hex(fill));
  c.InitKey("password", nullptr);
  EXPECT_TRUE(c.IsInitialized());
  EXPECT_TRUE(c.IsKeySet());
  EXPECT_NE(Hex(c.Vector(), 16), Hex(fill));  // the encrypted fill
  c.Wipe();
  EXPECT_FALSE(c.IsInitialized());
  EXPECT_FALSE(c.IsKeySet());
  EXPECT_EQ(Hex(c.Vector(), 16), Hex(fill));
  EXPECT_EQ(Hex(c.Feedback(), 16), Hex(fill));
  // The fill is part of the file format of encrypted databases.
  EXPECT_EQ(kCipherWipeFill, 0xFF);
}

TEST(Cipher, UnkeyedCipherRefusesToWork) {
  std::unique_ptr<TCipher> c = CreateCipher(TCipher_Square::Class(), "");
  uint8_t data[16] = {};
  try {
    c->EncryptBuffer(data, data, 16);
    FAIL() << "no exception";
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.ErrorCode(), 3);
    EXPECT_STREQ(e.what(), "TCipher_Square is not initialized call Init() or InitKey() before.");
  }
  EXPECT_THROW(c->DecryptBuffer(data, data, 16), ECipherException);
  EXPECT_THROW(c->ProcessBuffer(data, 16, paEncode), ECipherException);
}

TEST(Cipher, InitKeyHashesThePasswordBytes) {
  // InitKey keys with the first min(DigestSize, KeySize) digest bytes: DES
  // with the first 8 bytes of RIPEMD-128("abc").
  TCipher_1DES by_password;
  by_password.SelectKeyHash(&THash_RipeMD128::Class());
  const std::vector<uint8_t> iv(8, 0x11);
  by_password.InitKey("abc", iv.data());
  TCipher_1DES by_key;
  const std::vector<uint8_t> digest = Unhex("c14a12199c66e4ba84636b0f69144c77");
  by_key.Init(digest.data(), 8, iv.data());
  std::vector<uint8_t> a = Pattern(40, 1), b = a;
  by_password.EncryptBuffer(a.data(), a.data(), 40);
  by_key.EncryptBuffer(b.data(), b.data(), 40);
  EXPECT_EQ(Hex(a), Hex(b));
  // The digest no longer holds the key once InitKey is done: it was
  // encrypted in place (and the feedback reset afterwards, as shown above).
  EXPECT_EQ(by_password.KeyHashClass().name, std::string("THash_RipeMD128"));
  by_password.SelectKeyHash(nullptr);
  EXPECT_EQ(by_password.KeyHashClass().name, std::string("THash_RipeMD256"));
}

TEST(Cipher, AsProtectionEncryptsChunksAfterTheChain) {
  // A hash chained behind a cipher sees the plain bytes in both directions.
  auto hash = std::make_shared<THash_RipeMD128>();
  std::unique_ptr<TCipher> c = CreateCipher(TCipher_Rijndael::Class(), "pw", hash);
  std::vector<uint8_t> data = Pattern(100, 8);
  const std::vector<uint8_t> plain = data;
  c->ProcessBuffer(data.data(), 100, paEncode);
  EXPECT_NE(Hex(data), Hex(plain));
  // The same as EncryptBuffer from the vector.
  std::vector<uint8_t> direct = plain;
  c->EncryptBuffer(direct.data(), direct.data(), 100);
  EXPECT_EQ(Hex(direct), Hex(data));
  c->ResetFeedback();
  c->ProcessBuffer(data.data(), 100, paDecode);
  EXPECT_EQ(Hex(data), Hex(plain));
  // An action outside the allowed set passes through untouched.
  c->SetAllowedActions(1u << paDecode);
  hash->SetAllowedActions(0);
  c->ProcessBuffer(data.data(), 100, paEncode);
  EXPECT_EQ(Hex(data), Hex(plain));
}

}  // namespace
}  // namespace kst
