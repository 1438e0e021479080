/*
 * Checks THash_MD4, THash_RipeMD128 and THash_RipeMD256 against known digests of fixed messages
 * and of a million 'a' bytes. Each digest runs BeginDigest, UpdateDigest and FinishDigest, then
 * reads DigestBytes as hex. Further tests show that uneven or byte-by-byte feeding matches
 * one-shot feeding. They also show that class descriptors create matching objects, and that
 * ProcessBuffer digests data under paCalc and XORs it under other actions.
 */
#include "engine/streams/Hash.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/Hex.h"

namespace kst {
namespace {

using test::Hex;

// BeginDigest restarts the state, so one hash object can serve every message in turn.
std::string Digest(THash& hash, const std::string& message) {
  hash.BeginDigest();
  hash.UpdateDigest(message.data(), message.size());
  hash.FinishDigest();
  return Hex(hash.DigestBytes(), static_cast<size_t>(hash.DigestSize()));
}

// A null md4 entry means that message is not checked against MD4.
struct Vector {
  const char* message;
  const char* md4;
  const char* ripemd128;
  const char* ripemd256;
};

// RFC 1320 and the published RIPEMD-128 / RIPEMD-256 test vectors.
const Vector kVectors[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0", "cdf26213a150dc3ecb610f18f6b38b46",
     "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24", "86be7afa339d0fc7cfc785e72f578d33",
     "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d", "c14a12199c66e4ba84636b0f69144c77",
     "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
    {"message digest", "d9130a8164549fe818874806e1c7014b", "9e327b3d6e523062afc1132d7df9d1b8",
     "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9", "fd2aa607f71dc8f510714922b371834e",
     "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", nullptr, "a1aa0689d0fafa2ddc22e88b49133a06",
     "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4",
     "d1e959eb179c911faea4624c60c5c702", "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "e33b4ddc9c38f2199c3e7b164fcc0536", "3f45ef194732c2dbb2c4a2c769795fa3",
     "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
};

TEST(Hash, PublishedVectors) {
  THash_MD4 md4;
  THash_RipeMD128 r128;
  THash_RipeMD256 r256;
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.message);
    if (v.md4 != nullptr) {
      EXPECT_EQ(Digest(md4, v.message), v.md4);
    }
    EXPECT_EQ(Digest(r128, v.message), v.ripemd128);
    EXPECT_EQ(Digest(r256, v.message), v.ripemd256);
  }
}

TEST(Hash, MillionAs) {
  // Fed in uneven pieces, so the block buffering is crossed at every offset.
  const std::string chunk(997, 'a');
  THash_RipeMD128 r128;
  THash_RipeMD256 r256;
  for (THash* h : {static_cast<THash*>(&r128), static_cast<THash*>(&r256)}) {
    h->BeginDigest();
    size_t left = 1000000;
    // Piece sizes run 1, 2, …, 997, then start again at 1. The first cycle alone feeds 997 * 998 /
    // 2 = 497503 bytes, and min() trims the last piece so the total is exactly 1000000.
    for (size_t piece = 1; left > 0; piece = piece % 997 + 1) {
      const size_t n = std::min(piece, left);
      h->UpdateDigest(chunk.data(), n);
      left -= n;
    }
    h->FinishDigest();
  }
  EXPECT_EQ(Hex(r128.DigestBytes(), 16), "4a7f5723f954eba1216c9d8f6320431f");
  EXPECT_EQ(Hex(r256.DigestBytes(), 32), "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978");
}

TEST(Hash, PaddingBoundaries) {
  // Messages whose padding just fits, or needs one more block, must give
  // the same digest however they are fed.
  for (size_t len : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u}) {
    const std::string m(len, 'x');
    THash_RipeMD256 whole;
    const std::string expected = Digest(whole, m);
    THash_RipeMD256 bytewise;
    bytewise.BeginDigest();
    for (char c : m) bytewise.UpdateDigest(&c, 1);
    bytewise.FinishDigest();
    EXPECT_EQ(Hex(bytewise.DigestBytes(), 32), expected) << len;
  }
}

TEST(Hash, ClassDescriptorsMakeTheirClass) {
  // Each descriptor's create must yield an object whose ClassName and DigestSize match the
  // descriptor's name and digest_size.
  for (const THashClass* cls : {&THash_MD4::Class(), &THash_RipeMD128::Class(), &THash_RipeMD256::Class()}) {
    std::unique_ptr<THash> h = cls->create();
    EXPECT_STREQ(h->ClassName(), cls->name);
    EXPECT_EQ(h->DigestSize(), cls->digest_size);
  }
  // A new object is ready to digest without BeginDigest.
  THash_RipeMD128 fresh;
  // No BeginDigest call comes first, yet the result equals the "abc" digest computed after an
  // explicit BeginDigest.
  fresh.UpdateDigest("abc", 3);
  fresh.FinishDigest();
  EXPECT_EQ(Hex(fresh.DigestBytes(), 16), "c14a12199c66e4ba84636b0f69144c77");
}

TEST(Hash, AsProtectionDigestsCalcRuns) {
  auto hash = std::make_shared<THash_RipeMD128>();
  std::string data = "abc";
  // paCalc digests the buffer without changing it.
  hash->ProcessBuffer(data.data(), 3, paCalc);
  EXPECT_EQ(data, "abc");
  EXPECT_EQ(Hex(hash->DigestBytes(), 16), "c14a12199c66e4ba84636b0f69144c77");
  // Other actions XOR with the digest; twice gives the data back.
  hash->ProcessBuffer(data.data(), 3, paEncode);
  EXPECT_NE(data, "abc");
  // Getting the data back shows that paEncode XORs with the digest it already holds and does not
  // re-digest the data in between.
  hash->ProcessBuffer(data.data(), 3, paEncode);
  EXPECT_EQ(data, "abc");
}

}  // namespace
}  // namespace kst
