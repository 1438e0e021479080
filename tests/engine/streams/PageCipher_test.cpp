#include "engine/streams/PageCipher.h"

#include <gtest/gtest.h>

#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/streams/StreamErrors.h"
#include "tests/support/Hex.h"

namespace kst {
namespace {

using test::Hex;
using test::Pattern;

// --- an independent model of the page-cipher operation --------------------------
//
// Built straight from Crypto++'s whole-message hashes and block ciphers and
// the written rules: key = the first n bytes of the id's RIPEMD digest of the
// password, start feedback = a block of 0xFF, chaining mode 0.

using BlockFn = std::function<void(uint8_t*)>;

struct ModelCipher {
  size_t block;
  BlockFn encrypt;
};

template <class Hash>
std::vector<uint8_t> FullDigest(const std::string& password) {
  Hash h;
  std::vector<uint8_t> d(h.DigestSize());
  h.CalculateDigest(d.data(), reinterpret_cast<const uint8_t*>(password.data()), password.size());
  return d;
}

template <class C>
ModelCipher Primitive(std::vector<uint8_t> key, size_t block) {
  auto e = std::make_shared<typename C::Encryption>(key.data(), key.size());
  return {block, [e](uint8_t* b) { e->ProcessBlock(b); }};
}

ModelCipher ModelFor(int id, const std::string& password) {
  const std::vector<uint8_t> d128 = FullDigest<CryptoPP::RIPEMD128>(password);
  const std::vector<uint8_t> d256 = FullDigest<CryptoPP::RIPEMD256>(password);
  switch (id) {
    case 0: return Primitive<CryptoPP::AES>(d128, 16);
    case 1: return Primitive<CryptoPP::AES>(d256, 16);
    case 2: return Primitive<CryptoPP::DES>({d128.begin(), d128.begin() + 8}, 8);
    case 3: {
      std::vector<uint8_t> k = d128;
      k.resize(24, 0);
      auto e1 = std::make_shared<CryptoPP::DES::Encryption>(k.data(), 8);
      auto d2 = std::make_shared<CryptoPP::DES::Decryption>(k.data() + 8, 8);
      auto e3 = std::make_shared<CryptoPP::DES::Encryption>(k.data() + 16, 8);
      return {24, [=](uint8_t* b) {
                for (int i = 0; i < 3; ++i) e1->ProcessBlock(b + 8 * i);
                for (int i = 0; i < 4; ++i) std::swap(b[4 + i], b[8 + i]);
                for (int i = 0; i < 3; ++i) d2->ProcessBlock(b + 8 * i);
                for (int i = 0; i < 4; ++i) std::swap(b[4 + i], b[8 + i]);
                for (int i = 0; i < 3; ++i) e3->ProcessBlock(b + 8 * i);
              }};
    }
    case 4: return Primitive<CryptoPP::Blowfish>(d256, 8);
    case 5: return Primitive<CryptoPP::Twofish>(d128, 16);
    case 6: return Primitive<CryptoPP::Twofish>(d256, 16);
    default: return Primitive<CryptoPP::Square>(d128, 16);
  }
}

std::vector<uint8_t> ModelEncrypt(int id, const std::string& password, std::vector<uint8_t> data) {
  const ModelCipher m = ModelFor(id, password);
  std::vector<uint8_t> f(m.block, 0xFF);
  size_t pos = 0;
  for (; pos + m.block <= data.size(); pos += m.block) {
    for (size_t i = 0; i < m.block; ++i) data[pos + i] ^= f[i];
    m.encrypt(&data[pos]);
    for (size_t i = 0; i < m.block; ++i) f[i] ^= data[pos + i];
  }
  if (pos < data.size()) {
    std::vector<uint8_t> k = f;
    m.encrypt(k.data());
    for (size_t i = 0; pos + i < data.size(); ++i) data[pos + i] ^= k[i];
  }
  return data;
}

// ----------------------------------------------------------------------------------

TEST(PageCipher, AlgorithmTable) {
  const char* names[] = {"Rijndael_128", "Rijndael_256", "DES_Single", "DES_Triple",
                         "Blowfish",     "Twofish_128",  "Twofish_256", "Square"};
  const int key_bytes[] = {16, 32, 8, 16, 32, 16, 32, 16};
  const int blocks[] = {16, 16, 8, 24, 8, 16, 16, 16};
  for (int id = 0; id < kCipherIDCount; ++id) {
    const TKSTCryptoAlgorithmInfo& a = CryptoAlgorithm(id);
    EXPECT_EQ(a.id, id);
    EXPECT_STREQ(a.name, names[id]);
    EXPECT_EQ(a.key_bytes, key_bytes[id]) << id;
    EXPECT_EQ(a.block_bytes, blocks[id]) << id;
    EXPECT_EQ(a.block_bytes, a.cipher_class->block_size) << id;
    EXPECT_EQ(a.key_bytes, std::min(a.key_hash->digest_size, a.cipher_class->max_key_size)) << id;
  }
}

TEST(PageCipher, MatchesTheModelForEveryCipher) {
  for (int id = 0; id < kCipherIDCount; ++id) {
    for (size_t size : {1u, 5u, 8u, 15u, 16u, 17u, 24u, 40u, 256u, 4056u}) {
      SCOPED_TRACE("id " + std::to_string(id) + " size " + std::to_string(size));
      const std::vector<uint8_t> plain = Pattern(size, static_cast<uint32_t>(size));
      std::vector<uint8_t> data = plain;
      ASSERT_TRUE(EncryptPageData(id, data.data(), static_cast<int32_t>(size), "Jelsz\xF3"));
      EXPECT_EQ(Hex(data), Hex(ModelEncrypt(id, "Jelsz\xF3", plain)));
      ASSERT_TRUE(DecryptPageData(id, data.data(), static_cast<int32_t>(size), "Jelsz\xF3"));
      EXPECT_EQ(Hex(data), Hex(plain));
    }
  }
}

TEST(PageCipher, FollowsTheCipherObjectSteps) {
  // Create with the password (keyed under RIPEMD-256), select the id's key
  // hash, InitKey again with the cipher's own vector: the second keying
  // replaces the first completely.
  for (int id = 0; id < kCipherIDCount; ++id) {
    const TKSTCryptoAlgorithmInfo& a = CryptoAlgorithm(id);
    std::unique_ptr<TCipher> c = CreateCipher(*a.cipher_class, "pass word");
    c->SelectKeyHash(a.key_hash);
    c->InitKey("pass word", c->Vector());
    std::vector<uint8_t> by_steps = Pattern(300, 5), by_operation = by_steps;
    c->EncryptBuffer(by_steps.data(), by_steps.data(), 300);
    ASSERT_TRUE(EncryptPageData(id, by_operation.data(), 300, "pass word"));
    EXPECT_EQ(Hex(by_steps), Hex(by_operation)) << id;
  }
}

TEST(PageCipher, RoundTripsOfEveryLength) {
  // Every length from 1 to 5000 under every cipher (so every kind of final
  // piece), with the keyed-once object; a sample of lengths with the fresh
  // operation and other passwords.
  const std::vector<uint8_t> plain = Pattern(5000, 77);
  for (int id = 0; id < kCipherIDCount; ++id) {
    TKSTPageCipher pages("Brumi");
    std::vector<uint8_t> data(plain.size());
    for (int32_t size = 1; size <= 5000; ++size) {
      std::copy(plain.begin(), plain.begin() + size, data.begin());
      ASSERT_TRUE(pages.Encrypt(id, data.data(), size));
      ASSERT_NE(0, std::memcmp(data.data(), plain.data(), static_cast<size_t>(size)))
          << "id " << id << " size " << size;
      ASSERT_TRUE(pages.Decrypt(id, data.data(), size));
      ASSERT_EQ(0, std::memcmp(data.data(), plain.data(), static_cast<size_t>(size)))
          << "id " << id << " size " << size;
    }
  }
  for (const std::string& password : std::vector<std::string>{"a", "\xE1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p",
                                     std::string(300, 'p')}) {
    for (int id = 0; id < kCipherIDCount; ++id) {
      for (int32_t size : {1, 7, 8, 9, 23, 24, 25, 256, 4056, 4999}) {
        std::vector<uint8_t> data(plain.begin(), plain.begin() + size);
        ASSERT_TRUE(EncryptPageData(id, data.data(), size, password));
        ASSERT_TRUE(DecryptPageData(id, data.data(), size, password));
        ASSERT_EQ(Hex(data), Hex(plain.data(), static_cast<size_t>(size))) << id << " " << size;
      }
    }
  }
}

TEST(PageCipher, KeyedOnceGivesTheFreshOutput) {
  TKSTPageCipher pages("sz\xE1m\xEDt\xF3g\xE9p");
  for (int round = 0; round < 3; ++round) {
    for (int id = kCipherIDCount - 1; id >= 0; --id) {
      for (int32_t size : {256, 4056, 13}) {
        std::vector<uint8_t> fresh = Pattern(static_cast<size_t>(size), static_cast<uint32_t>(round * 100 + id));
        std::vector<uint8_t> cached = fresh;
        ASSERT_TRUE(EncryptPageData(id, fresh.data(), size, "sz\xE1m\xEDt\xF3g\xE9p"));
        ASSERT_TRUE(pages.Encrypt(id, cached.data(), size));
        ASSERT_EQ(Hex(cached), Hex(fresh)) << id << " " << size;
        ASSERT_TRUE(pages.Decrypt(id, cached.data(), size));
        ASSERT_TRUE(DecryptPageData(id, fresh.data(), size, "sz\xE1m\xEDt\xF3g\xE9p"));
        ASSERT_EQ(Hex(cached), Hex(fresh));
      }
    }
  }
}

TEST(PageCipher, PageAreaAndCheckBlock) {
  for (int id = 0; id < kCipherIDCount; ++id) {
    SCOPED_TRACE(id);
    // The 4056-byte data area of a 4096-byte page: deterministic, so a
    // page can be decrypted by itself, and the same on every write.
    const std::vector<uint8_t> page = Pattern(4056, 1);
    std::vector<uint8_t> a = page, b = page;
    EncryptPageData(id, a.data(), 4056, "pw");
    EncryptPageData(id, b.data(), 4056, "pw");
    EXPECT_EQ(Hex(a), Hex(b));
    EXPECT_NE(Hex(a), Hex(page));

    // The 256-byte password check block (random bytes 0..254): the right
    // password gives it back, a wrong one gives other bytes, which the
    // caller's CRC check turns into "incorrect password".
    std::vector<uint8_t> check(256);
    for (size_t i = 0; i < 256; ++i) check[i] = static_cast<uint8_t>((i * 131 + 7) % 255);
    std::vector<uint8_t> stored = check;
    EncryptPageData(id, stored.data(), 256, "right");
    std::vector<uint8_t> wrong = stored, right = stored;
    DecryptPageData(id, wrong.data(), 256, "wrong");
    DecryptPageData(id, right.data(), 256, "right");
    EXPECT_EQ(Hex(right), Hex(check));
    EXPECT_NE(Hex(wrong), Hex(check));
    std::vector<uint8_t> other = check;
    EncryptPageData(id, other.data(), 256, "Right");
    EXPECT_NE(Hex(other), Hex(stored));
  }
}

TEST(PageCipher, GoldenBuffersNeverChange) {
  // Encrypted databases on disk hold exactly these bytes: if this test
  // fails, files written before the change can no longer be read. A 40-byte
  // buffer (a final piece under every block size but 8) in full, and the
  // RIPEMD-128 of an encrypted 4056-byte page area.
  struct Golden {
    const char* short_buffer;
    const char* page_digest;
  };
  const Golden golden[kCipherIDCount] = {
      {"88ab0685ac9b1042e4541c7927a875705980a246862eb3ea73951a58c76adaf846282f4375e3f151",
       "adb296be9672bd62ed7568028f7bf78a"},
      {"2c3114ef15146aa74110d7a0f2c9414b95b749cd14f6770fabfbcd079ddb16be1e9dd1545fbf2ea6",
       "e1f584d51768251cf03da683546dcb78"},
      {"4e756b0725d8a2e91565934e5a86b2d62d4e84874c10c387e5b508825ebfd96bb41d5ba93c089f87",
       "6d311eaa86f5b6b70d8aee445ceb2020"},
      {"d5363efd50431899e0fc8c60f48d1b506d41307d1fd47ef66f57a97ce647b956fbaa533c6e6661d1",
       "a32b7be1defd39a09c0a58b119f93cc0"},
      {"9692cdd1158d33c0abb2af9d99cae1444ae7c013663d53db3b829dead9f56ee5b2742a652905bca7",
       "22c59a77e7a7c982f992b43230042aea"},
      {"3cbe0ac9d6cf89ccf6d7275eab47f24f9a3362a09d06ac817bfe7de55e11bf099e05e71a4264d845",
       "4ce7cc4fab982576f2b2623a4356e689"},
      {"1a0baed96f61237d15ed635b51c52db4c60230c5f551c97ef5c27a629c31f485498c1acf4776c2f6",
       "292e4da079d1a01d9bb512991c8d8279"},
      {"dfbe8a7795962c7f983079a64db76f65958a6eddc8b6e5b636ef61388f93195b1780806903d6fc57",
       "562b3703dbe06d177c8739d4c668c484"},
  };
  for (int id = 0; id < kCipherIDCount; ++id) {
    std::vector<uint8_t> small = Pattern(40, 40);
    ASSERT_TRUE(EncryptPageData(id, small.data(), 40, "Kestrel"));
    EXPECT_EQ(Hex(small), golden[id].short_buffer) << "id " << id;
    std::vector<uint8_t> page = Pattern(4056, 4056);
    ASSERT_TRUE(EncryptPageData(id, page.data(), 4056, "Kestrel"));
    EXPECT_EQ(Hex(FullDigest<CryptoPP::RIPEMD128>(std::string(page.begin(), page.end()))),
              golden[id].page_digest)
        << "id " << id;
  }
}

TEST(PageCipher, UnknownCipherIdsAreRefused) {
  for (int id : {-1, 8, 9, 255, 256}) {
    uint8_t data[32] = {1, 2, 3};
    for (auto op : {&EncryptPageData, &DecryptPageData}) {
      try {
        op(id, data, 32, "pw");
        FAIL() << "id " << id << " accepted";
      } catch (const EKSTException& e) {
        EXPECT_EQ(e.NativeErrorCode(), kErrUnknownCipherID.code);
      }
    }
    TKSTPageCipher pages("pw");
    EXPECT_THROW(pages.Encrypt(id, data, 32), EKSTException);
    EXPECT_THROW(pages.Decrypt(id, data, 32), EKSTException);
    EXPECT_THROW(CryptoAlgorithm(id), EKSTException);
    EXPECT_FALSE(IsValidCipherID(id));
    EXPECT_EQ(data[0], 1);  // untouched, and never reported as encrypted
  }
  EXPECT_THROW(CheckCipherID(8), EKSTException);
  EXPECT_NO_THROW(CheckCipherID(7));
}

}  // namespace
}  // namespace kst
