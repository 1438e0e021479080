#include "engine/streams/Protection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/streams/ByteUtils.h"
#include "engine/streams/MemoryStream.h"
#include "engine/streams/StringFormat.h"
#include "tests/support/Hex.h"

namespace kst {
namespace {

// Adds a constant to every byte going forward, subtracts it for paDecode,
// and records the calls it sees.
class AddProtection : public TProtection {
 public:
  AddProtection(uint8_t delta, std::shared_ptr<TProtection> chained = nullptr)
      : TProtection(std::move(chained)), delta_(delta) {}
  void BeginProcessing(int action) override {
    log += "B" + std::to_string(action);
    TProtection::BeginProcessing(action);
  }
  void EndProcessing(int action) override {
    log += "E" + std::to_string(action);
    TProtection::EndProcessing(action);
  }
  void ProcessChunk(uint8_t* buffer, int32_t size, int action) override {
    log += "C" + std::to_string(size);
    if (IsActionAllowed(action) && action != paCalc) {
      for (int32_t i = 0; i < size; ++i) buffer[i] += action == paDecode ? -delta_ : delta_;
    }
    if (fail_at_chunk && log.size() > fail_at_chunk) throw EProtection("chunk failed");
    TProtection::ProcessChunk(buffer, size, action);
  }
  std::string log;
  size_t fail_at_chunk = 0;

 private:
  uint8_t delta_;
};

TEST(Protection, ChainsMustNotLoop) {
  auto a = std::make_shared<AddProtection>(1);
  auto b = std::make_shared<AddProtection>(2, a);
  auto c = std::make_shared<AddProtection>(3, b);
  EXPECT_THROW(a->SetProtection(a), EProtection);
  try {
    a->SetProtection(c);  // c -> b -> a
    FAIL();
  } catch (const EProtection& e) {
    EXPECT_STREQ(e.what(), "Circular Protection detected, Protection Object is invalid.");
  }
  EXPECT_EQ(a->Protection(), nullptr);
  // A chained object lives while a chain refers to it.
  std::weak_ptr<AddProtection> weak_a = a;
  a.reset();
  EXPECT_FALSE(weak_a.expired());
  b->SetProtection(nullptr);
  EXPECT_TRUE(weak_a.expired());
}

TEST(Protection, BufferRunsThroughTheChain) {
  auto tail = std::make_shared<AddProtection>(10);
  AddProtection head(1, tail);
  uint8_t data[3] = {0, 1, 2};
  EXPECT_EQ(head.ProcessBuffer(data, 3, paEncode), 3);
  EXPECT_EQ(data[0], 11);
  EXPECT_EQ(head.log, "B0C3E0");
  EXPECT_EQ(tail->log, "B0C3E0");
  // An action outside the allowed set, or above 7, leaves this object out.
  head.SetAllowedActions(1u << paDecode);
  head.ProcessBuffer(data, 3, paEncode);
  EXPECT_EQ(data[0], 21);
  head.ProcessBuffer(data, 3, 9);  // no one's action
  EXPECT_EQ(data[0], 21);
}

TEST(Protection, StreamsInPlaceAndInChunks) {
  const std::vector<uint8_t> pattern = test::Pattern(10000, 5);
  TKSTMemoryStream stream;
  stream.WriteBuffer(pattern.data(), 10000);
  AddProtection p(7);
  std::vector<std::pair<int64_t, int64_t>> progress;
  SetProgressHook([&](const TProtection&, int64_t cur, int64_t max) { progress.emplace_back(cur, max); });
  p.ProcessStream(&stream, nullptr, paEncode, -1);  // whole stream, in place
  SetProgressHook(nullptr);
  EXPECT_EQ(p.log, "B0C4096C4096C1808E0");
  ASSERT_EQ(progress.size(), 5u);
  EXPECT_EQ(progress[0], std::make_pair(int64_t{0}, int64_t{10000}));
  EXPECT_EQ(progress[3], std::make_pair(int64_t{10000}, int64_t{10000}));
  EXPECT_EQ(progress[4], std::make_pair(int64_t{0}, int64_t{0}));
  EXPECT_EQ(stream.GetSize(), 10000);
  std::vector<uint8_t> back(10000);
  stream.SetPosition(0);
  stream.ReadBuffer(back.data(), 10000);
  for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], static_cast<uint8_t>(pattern[i] + 7)) << i;

  // A counted run from the current position into another stream.
  TKSTMemoryStream out;
  stream.SetPosition(100);
  p.ProcessStream(&stream, &out, paDecode, 50);
  EXPECT_EQ(out.GetSize(), 50);
  out.SetPosition(0);
  out.ReadBuffer(back.data(), 50);
  EXPECT_EQ(0, std::memcmp(back.data(), pattern.data() + 100, 50));
}

TEST(Protection, EndRunsWhenAChunkFails) {
  TKSTMemoryStream stream;
  std::vector<uint8_t> zeros(9000, 0);
  stream.WriteBuffer(zeros.data(), 9000);
  AddProtection p(1);
  p.fail_at_chunk = 8;  // the second chunk
  EXPECT_THROW(p.ProcessStream(&stream, nullptr, paEncode, -1), EProtection);
  EXPECT_EQ(p.log.substr(p.log.size() - 2), "E0");
}

TEST(Protection, FilesToANewFileOrInPlace) {
  const std::string dir = ::testing::TempDir();
  const std::string src = dir + "kst_protection_src.bin";
  const std::string dst = dir + "kst_protection_dst.bin";
  {
    std::ofstream f(src, std::ios::binary);
    f << "hello";
  }
  {
    std::ofstream f(dst, std::ios::binary);
    f << "a much longer earlier content";  // cut to the new length
  }
  AddProtection p(1);
  p.ProcessFile(src, dst, paEncode);
  auto read = [](const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  EXPECT_EQ(read(dst), "ifmmp");
  EXPECT_EQ(read(src), "hello");
  p.ProcessFile(dst, "", paDecode);  // in place
  EXPECT_EQ(read(dst), "hello");
  p.ProcessFile(dst, dst, paEncode);  // the same file: in place
  EXPECT_EQ(read(dst), "ifmmp");
  std::remove(src.c_str());
  std::remove(dst.c_str());
}

TEST(Protection, StringsTravelAsText) {
  AddProtection p(1);
  EXPECT_EQ(p.ProcessString("abc", paEncode, 16), "626364");
  EXPECT_EQ(p.ProcessString("626364", paDecode, 16), "abc");
  EXPECT_EQ(p.ProcessString("", paEncode, 16), "");
}

TEST(ByteUtils, Basics) {
  EXPECT_EQ(RotateLeft32(0x80000001u, 1), 0x00000003u);
  EXPECT_EQ(RotateRight32(0x00000003u, 1), 0x80000001u);
  EXPECT_EQ(RotateLeft32(0x12345678u, 32), 0x12345678u);
  EXPECT_EQ(ByteSwap32(0x11223344u), 0x44332211u);
  uint8_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ByteSwapWords(words, words, 2);
  EXPECT_EQ(test::Hex(words, 8), "0403020108070605");

  const uint8_t a[3] = {1, 2, 3}, b[3] = {1, 2, 250};
  EXPECT_EQ(CompareBytes(a, a, 3), 0);
  EXPECT_EQ(CompareBytes(a, b, 3), 3 - 250);
  EXPECT_EQ(CompareBytes(b, a, 2), 0);
  uint8_t x[3] = {0xF0, 0x0F, 0xFF};
  XorBuffers(x, a, 3, x);  // in place
  EXPECT_EQ(test::Hex(x, 3), "f10dfc");

  uint8_t r1[16] = {}, r2[16] = {};
  EXPECT_EQ(RandomOverwrite(42, r1, 16), RandomOverwrite(42, r2, 16));
  EXPECT_EQ(test::Hex(r1, 16), test::Hex(r2, 16));
  EXPECT_NE(test::Hex(r1, 16), std::string(32, '0'));

  struct Base {
    virtual ~Base() = default;
  };
  struct Derived : Base {};
  Derived d;
  const Base* none = nullptr;
  EXPECT_TRUE(ObjectIsA<Derived>(static_cast<const Base*>(&d)));
  EXPECT_FALSE(ObjectIsA<Derived>(none));
}

}  // namespace
}  // namespace kst
