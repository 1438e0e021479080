// Integer array, bitmap, block-header array and raw buffer bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/BitsArray.h"
#include "engine/core/BufferBits.h"
#include "engine/core/CompressedStreamBlockHeadersArray.h"
#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/LimitedStream.h"
#include "engine/core/IntegerArray.h"
#include "engine/streams/MemoryStream.h"
#include "platform/rtl/Exception.h"
#include "platform/sys/ByteOrder.h"

namespace kst {
namespace {

using test::CodeOf;

// The shared limited stream, with its bytes at hand.
class LimitedStream : public test::LimitedStream {
 public:
  // Copies every byte the stream holds, from the start of its memory up to GetSize(), whatever the
  // current position, so a test can compare the whole stored form after a save.
  std::vector<uint8_t> Bytes() { return {Memory(), Memory() + GetSize()}; }
};

// A stream positioned at 0 holding `bytes`.
void Fill(TKSTMemoryStream& s, const std::vector<uint8_t>& bytes) {
  // An empty vector skips Write, so its data pointer is never passed on; the position returns to 0
  // either way so that a following load reads from the first byte.
  if (!bytes.empty()) s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s.SetPosition(0);
}

// ---------------------------------------------------------------- int array

TEST(IntegerArray, CapacityFollowsTheDoublingDeltas) {
  // The expected capacities show growth steps of 20, 40 and 80, then 100 each time: the step stops
  // doubling at 100, so 140 grows to 240. Nine steps of 100 after 140 reach 1040, the first
  // capacity that holds 1000 items.
  TKSTIntegerArray a(0, 10, 100);
  std::vector<int32_t> steps;
  for (int i = 0; i < 1000; ++i) {
    int32_t before = a.Capacity();
    a.Append(i * 3);
    if (a.Capacity() != before) steps.push_back(a.Capacity());
  }
  std::vector<int32_t> want = {20, 60, 140, 240, 340, 440, 540, 640, 740, 840, 940, 1040};
  EXPECT_EQ(steps, want);
  EXPECT_EQ(a.Count(), 1000);
  EXPECT_EQ(a[999], 2997);
  // Items are 0, 3, ..., 2997, so 1500 (item 500) is found, and 1501, not a multiple of 3, is not.
  EXPECT_TRUE(a.Contains(1500));
  EXPECT_FALSE(a.Contains(1501));
}

TEST(IntegerArray, CutsReleaseOnlyBeyondTheShrinkDelta) {
  TKSTIntegerArray a(0, 1, 100);
  a.SetCount(50);  // grow delta 2, capacity 50
  EXPECT_EQ(a.Capacity(), 50);
  a.SetCount(49);  // 1 spare item: not more than the shrink delta 1
  EXPECT_EQ(a.Capacity(), 50);
  a.SetCount(40);  // 10 spare: cut, the shrink delta doubles
  EXPECT_EQ(a.Capacity(), 40);
  EXPECT_EQ(a.ShrinkDelta(), 2);
  // Cutting to zero items releases all of the capacity.
  a.SetCount(0);
  EXPECT_EQ(a.Capacity(), 0);
  EXPECT_EQ(a.Count(), 0);
}

TEST(IntegerArray, GrownItemsReadAsZeroAfterACut) {
  TKSTIntegerArray a(0, 10, 100);
  for (int i = 1; i <= 5; ++i) a.Append(i);
  a.SetCount(2);  // the capacity stays, stale items remain behind the count
  a.SetCount(5);
  // Items 2 to 4 held 3, 4 and 5 before the cut; growing again within the kept capacity must show
  // zeros, not those stale values.
  EXPECT_EQ(a[2], 0);
  EXPECT_EQ(a[4], 0);
}

TEST(IntegerArray, DeleteClosesTheGapAndChecksTheIndex) {
  TKSTIntegerArray a(0, 10, 100);
  for (int i = 0; i < 5; ++i) a.Append(i);
  // Delete(1) removes value 1, giving {0, 2, 3, 4}; Delete(3) then removes the item at index 3,
  // value 4, leaving {0, 2, 3}.
  a.Delete(1);
  a.Delete(3);
  EXPECT_EQ(a.Count(), 3);
  EXPECT_EQ((std::vector<int32_t>{a[0], a[1], a[2]}), (std::vector<int32_t>{0, 2, 3}));
  // With three items, index 3 is one past the end; bad item indexes raise EListError, while a
  // negative count raises ERangeError instead.
  EXPECT_THROW(a.Delete(3), platform::EListError);
  EXPECT_THROW(a.Delete(-1), platform::EListError);
  EXPECT_THROW(a.SetCount(-1), platform::ERangeError);
}

// ---------------------------------------------------------------- bitmap

// The Part's example: 10 bits, bits 2 and 7 set.
class TenBits : public ::testing::Test {
 protected:
  // Ten bits span two bytes, so bit 7 is the last bit of byte 0 and bits 8 and 9 sit in byte 1.
  void SetUp() override {
    bits.SetSize(10);
    bits.SetBit(2, true);
    bits.SetBit(7, true);
  }
  TKSTBitsArray bits;
};

TEST_F(TenBits, OrdinalsAndPositions) {
  EXPECT_EQ(bits.NumberOfSetBits(), 2);
  EXPECT_EQ(bits.GetSetBitPosition(0), 2);
  EXPECT_EQ(bits.GetSetBitPosition(1), 7);
  // A clear bit's ordinal is that of the nearest set bit before it: bit 5 gives 0 (bit 2), bit 9
  // gives 1 (bit 7), and bit 1, with no set bit before it, gives -1.
  EXPECT_EQ(bits.GetSetBitOrdinal(7), 1);
  EXPECT_EQ(bits.GetSetBitOrdinal(5), 0);
  EXPECT_EQ(bits.GetSetBitOrdinal(1), -1);
  EXPECT_EQ(bits.GetSetBitOrdinal(9), 1);
  // Only ordinals 0 and 1 exist and bit indexes run 0 to 9; each out-of-range call raises its own
  // error code, read through CodeOf.
  EXPECT_EQ(CodeOf([&] { bits.GetSetBitPosition(2); }), kErrSetBitPositionOutOfRange.code);
  EXPECT_EQ(CodeOf([&] { bits.GetSetBitPosition(-1); }), kErrSetBitPositionOutOfRange.code);
  EXPECT_EQ(CodeOf([&] { bits.GetSetBitOrdinal(10); }), kErrSetBitOrdinalOutOfRange.code);
  EXPECT_EQ(CodeOf([&] { bits.GetBit(10); }), kErrGetBitOutOfRange.code);
  EXPECT_EQ(CodeOf([&] { bits.SetBit(-1, true); }), kErrSetBitOutOfRange.code);
}

TEST_F(TenBits, Searches) {
  int32_t pos = -1;
  // With the first argument true the search starts at an end of the bitmap and ignores the start:
  // forward finds the first set bit 2, backward the last set bit 7.
  ASSERT_TRUE(bits.FindSetBit(true, true, pos, 0));
  EXPECT_EQ(pos, 2);
  ASSERT_TRUE(bits.FindSetBit(true, false, pos, 0));
  EXPECT_EQ(pos, 7);
  // With it false the search begins next to the start bit and excludes it: forward from 2 finds 7,
  // backward from 7 finds 2, and neither goes on past the last or before the first set bit.
  ASSERT_TRUE(bits.FindSetBit(false, true, pos, 2));
  EXPECT_EQ(pos, 7);
  ASSERT_TRUE(bits.FindSetBit(false, false, pos, 7));
  EXPECT_EQ(pos, 2);
  EXPECT_FALSE(bits.FindSetBit(false, true, pos, 7));
  EXPECT_FALSE(bits.FindSetBit(false, false, pos, 2));
  ASSERT_TRUE(bits.FindFirstBit(true, pos));
  EXPECT_EQ(pos, 2);
  // FindFirstBit(false) looks for a clear bit, and bit 0 is the first one.
  ASSERT_TRUE(bits.FindFirstBit(false, pos));
  EXPECT_EQ(pos, 0);
  // A bitmap of size zero finds nothing by either search.
  TKSTBitsArray empty;
  EXPECT_FALSE(empty.FindFirstBit(false, pos));
  EXPECT_FALSE(empty.FindSetBit(true, true, pos, 0));
}

TEST_F(TenBits, SetBitKeepsTheCountExact) {
  bits.SetBit(2, true);  // already set: no change
  EXPECT_EQ(bits.NumberOfSetBits(), 2);
  bits.SetBit(2, false);
  // Clearing bit 2 and setting bit 9 leaves two set bits; the kept count and CountSetBits must
  // both say so.
  bits.SetBit(9, true);
  EXPECT_EQ(bits.NumberOfSetBits(), 2);
  EXPECT_EQ(bits.CountSetBits(), 2);
}

TEST(BitsArray, SetAllBitsFillsWholeBytes) {
  TKSTBitsArray bits;
  bits.SetSize(10);
  bits.SetAllBits();
  EXPECT_EQ(bits.NumberOfSetBits(), 10);
  // SetAllBits fills whole bytes, so byte 1 is 0xFF although only its two lowest bits, 8 and 9,
  // belong to the bitmap; the count of 10 shows the six spare bits are not counted.
  EXPECT_EQ(bits.Buffer()[1], 0xFF);
  for (int n = 0; n < 10; ++n) EXPECT_EQ(bits.GetSetBitPosition(n), n);
  EXPECT_EQ(bits.GetSetBitOrdinal(9), 9);
  int32_t pos;
  EXPECT_FALSE(bits.FindFirstBit(false, pos));
}

TEST(BitsArray, GrowingAfterSetAllBitsAddsOnlyClearBits) {
  TKSTBitsArray bits;
  bits.SetSize(10);
  bits.SetAllBits();
  bits.SetSize(13);  // bits 10..12 lie in the old last byte
  // Had the grow not cleared them, the three new bits would come up set from the 0xFF byte and the
  // count would read 13.
  EXPECT_EQ(bits.NumberOfSetBits(), 10);
  EXPECT_EQ(bits.CountSetBits(), 10);
  for (int n = 10; n < 13; ++n) EXPECT_FALSE(bits.GetBit(n)) << n;
  int32_t pos;
  // The first clear bit is 10, just past the old size, and the last set bit is still 9.
  ASSERT_TRUE(bits.FindFirstBit(false, pos));
  EXPECT_EQ(pos, 10);
  ASSERT_TRUE(bits.FindSetBit(true, false, pos, 0));
  EXPECT_EQ(pos, 9);
  EXPECT_EQ(bits.GetSetBitPosition(9), 9);
  bits.SetSize(40);  // a new byte too
  EXPECT_EQ(bits.CountSetBits(), 10);
  EXPECT_FALSE(bits.GetBit(39));
}

TEST(BitsArray, ShrinkRecountsAndRegrowIsClear) {
  TKSTBitsArray bits;
  bits.SetSize(16);
  for (int n : {1, 11, 14}) bits.SetBit(n, true);
  // Bit 14 lies beyond the cut to 12 bits, so only bits 1 and 11 stay counted.
  bits.SetSize(12);
  EXPECT_EQ(bits.NumberOfSetBits(), 2);
  bits.SetSize(16);  // bit 14 was cut off and must not come back
  EXPECT_FALSE(bits.GetBit(14));
  EXPECT_EQ(bits.NumberOfSetBits(), 2);
  // Size zero frees the buffer, leaving a null pointer, and a negative size raises ERangeError.
  bits.SetSize(0);
  EXPECT_EQ(bits.NumberOfSetBits(), 0);
  EXPECT_EQ(bits.Buffer(), nullptr);
  EXPECT_THROW(bits.SetSize(-1), platform::ERangeError);
}

TEST(BitsArray, PositionAndOrdinalAgreeOverAPattern) {
  TKSTBitsArray bits;
  bits.SetSize(1000);
  std::vector<int32_t> set;
  for (int n = 0; n < 1000; ++n)
    if ((n * 7919) % 13 < 4) {
      bits.SetBit(n, true);
      set.push_back(n);
    }
  ASSERT_EQ(bits.NumberOfSetBits(), static_cast<int32_t>(set.size()));
  // Position and ordinal are inverses on set bits: the k-th set bit sits at set[k] and reports
  // ordinal k.
  for (size_t k = 0; k < set.size(); ++k) {
    EXPECT_EQ(bits.GetSetBitPosition(static_cast<int32_t>(k)), set[k]);
    EXPECT_EQ(bits.GetSetBitOrdinal(set[k]), static_cast<int32_t>(k));
  }
  int32_t pos = -1, walked = 0;
  // The walk starts with a search from the front, then searches forward from each bit found, so it
  // must visit every set bit in order and stop after the last.
  for (bool found = bits.FindSetBit(true, true, pos, 0); found;
       found = bits.FindSetBit(false, true, pos, pos))
    EXPECT_EQ(pos, set[static_cast<size_t>(walked++)]);
  EXPECT_EQ(walked, static_cast<int32_t>(set.size()));
}

// The searches read whole words; a walk bit by bit is the reference, over
// sizes around word edges, sparse and dense patterns, and spare bits left
// set in the old last byte by SetAllBits before the bitmap grew.
TEST(BitsArray, WordSearchesAgreeWithABitByBitWalk) {
  // A fixed seed keeps the patterns, and any failing case, the same on each run; the sizes sit on
  // and around the 8, 64 and 128-bit edges.
  std::mt19937 rng(7);
  for (const int32_t size : {1, 7, 8, 9, 63, 64, 65, 127, 128, 129, 200, 1000, 4099}) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      TKSTBitsArray bits;
      // Pattern 3 sets every bit of a bitmap of size / 2 + 1 bits and then grows it, so spare bits
      // left set in the old last byte must be cleared by the grow; a few bits are then toggled.
      if (pattern == 3) {
        bits.SetSize(size / 2 + 1);
        bits.SetAllBits();
      }
      bits.SetSize(size);
      for (int32_t n = 0; n < size; ++n) {
        const uint32_t r = rng() % 100;
        if (pattern == 0 && r < 2) bits.SetBit(n, true);  // sparse
        if (pattern == 1 && r < 50) bits.SetBit(n, true);
        if (pattern == 2 && r >= 3) bits.SetBit(n, true);  // nearly full
        if (pattern == 3 && r < 5 && n < bits.NumberOfBits()) bits.SetBit(n, !bits.GetBit(n));
      }
      // The reference answers come from GetBit alone: the set bits in order and the first clear
      // bit, or -1 when every bit is set.
      std::vector<int32_t> set;
      int32_t first_clear = -1;
      for (int32_t n = 0; n < size; ++n) {
        if (bits.GetBit(n)) set.push_back(n);
        else if (first_clear < 0) first_clear = n;
      }
      const std::string where = "size " + std::to_string(size) + " pattern " + std::to_string(pattern);
      ASSERT_EQ(bits.CountSetBits(), static_cast<int32_t>(set.size())) << where;
      ASSERT_EQ(bits.NumberOfSetBits(), static_cast<int32_t>(set.size())) << where;
      for (size_t k = 0; k < set.size(); ++k)
        ASSERT_EQ(bits.GetSetBitPosition(static_cast<int32_t>(k)), set[k]) << where;
      // Each search's answer, -1 for none.
      const auto first = [&](bool value) {
        int32_t pos = -1;
        return bits.FindFirstBit(value, pos) ? pos : -1;
      };
      const auto search = [&](bool from_end, bool forward, int32_t start) {
        int32_t pos = -1;
        return bits.FindSetBit(from_end, forward, pos, start) ? pos : -1;
      };
      EXPECT_EQ(first(true), set.empty() ? -1 : set.front()) << where;
      EXPECT_EQ(first(false), first_clear) << where;
      EXPECT_EQ(search(true, true, 0), set.empty() ? -1 : set.front()) << where;
      EXPECT_EQ(search(true, false, 0), set.empty() ? -1 : set.back()) << where;
      // Starts run from -2 to size + 1, so the searches are tried from outside the bitmap too.
      for (int32_t start = -2; start <= size + 1; ++start) {
        // A start whose neighbour lies outside the bitmap finds nothing.
        const auto next = std::upper_bound(set.begin(), set.end(), start);
        const auto prior = std::lower_bound(set.begin(), set.end(), start);
        // For example, start -1 searches forward from bit 0 and may find a bit, while start size -
        // 1 has its forward neighbour at size, outside the bitmap, so the answer is -1.
        const bool forward_inside = start + 1 >= 0 && start + 1 < size;
        const bool backward_inside = start - 1 >= 0 && start - 1 < size;
        ASSERT_EQ(search(false, true, start), forward_inside && next != set.end() ? *next : -1)
            << where << " from " << start;
        ASSERT_EQ(search(false, false, start), backward_inside && prior != set.begin() ? *(prior - 1) : -1)
            << where << " from " << start;
      }
    }
  }
}

TEST(BitsArray, StreamFormRoundTrips) {
  TKSTBitsArray bits;
  bits.SetSize(10);
  bits.SetBit(2, true);
  bits.SetBit(9, true);
  LimitedStream s;
  bits.SaveToStream(s);
  // The stored form is the bit count and the set-bit count as 4-byte values, low byte first, then
  // the ten bits in two bytes: bit 2 gives 0x04 in byte 0 and bit 9 gives 0x02 in byte 1.
  EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{10, 0, 0, 0, 2, 0, 0, 0, 0x04, 0x02}));

  s.SetPosition(0);
  TKSTBitsArray loaded;
  loaded.LoadFromStream(s);
  EXPECT_EQ(loaded.NumberOfBits(), 10);
  EXPECT_EQ(loaded.NumberOfSetBits(), 2);
  EXPECT_TRUE(loaded.GetBit(9));

  TKSTBitsArray empty;
  LimitedStream e;
  empty.SaveToStream(e);
  // An empty bitmap stores only its two counts, 8 bytes, and loading it back leaves the loaded
  // bitmap without a buffer.
  EXPECT_EQ(e.Bytes().size(), 8u);
  e.SetPosition(0);
  loaded.LoadFromStream(e);
  EXPECT_EQ(loaded.NumberOfBits(), 0);
  EXPECT_EQ(loaded.Buffer(), nullptr);
}

TEST(BitsArray, SetAllBitsFormLoadsBack) {
  TKSTBitsArray bits;
  bits.SetSize(10);
  bits.SetAllBits();
  LimitedStream s;
  bits.SaveToStream(s);
  s.SetPosition(0);
  TKSTBitsArray loaded;
  loaded.LoadFromStream(s);  // spare bits set in the stored bytes are fine
  EXPECT_EQ(loaded.NumberOfSetBits(), 10);
}

TEST(BitsArray, ShortTransfersRaiseTheirOwnCodes) {
  TKSTBitsArray bits;
  bits.SetSize(20);
  bits.SetBit(3, true);
  // limit -> expected code on write
  for (auto [limit, code] : std::vector<std::pair<int64_t, int>>{{0, kErrBitCountWrite.code}, {6, kErrSetBitCountWrite.code}, {9, kErrBitsWrite.code}}) {
    LimitedStream s;
    s.room = limit;
    EXPECT_EQ(CodeOf([&] { bits.SaveToStream(s); }), code) << limit;
  }
  LimitedStream full;
  bits.SaveToStream(full);
  const std::vector<uint8_t> stored = full.Bytes();
  // Reading, 2 bytes cut the bit count short, 7 the set-bit count, and 10 leave one of the three
  // bit bytes missing; each short read has its own code, and the fresh bitmap keeps size 0.
  for (auto [limit, code] : std::vector<std::pair<int64_t, int>>{{2, kErrBitCountRead.code}, {7, kErrSetBitCountRead.code}, {10, kErrBitsRead.code}}) {
    TKSTMemoryStream s;  // the stored form cut short
    Fill(s, std::vector<uint8_t>(stored.begin(), stored.begin() + limit));
    TKSTBitsArray loaded;
    EXPECT_EQ(CodeOf([&] { loaded.LoadFromStream(s); }), code) << limit;
    EXPECT_EQ(loaded.NumberOfBits(), 0);
  }
}

TEST(BitsArray, DamagedCountsAreRejected) {
  struct Case {
    int32_t bits, set_bits;
    std::vector<uint8_t> buffer;
    int code;
  };
  // Each case writes a header of two counts and the bytes behind it: for 10 bits with 3 claimed,
  // the bytes 0x01, 0x00 hold only one set bit, so the counts disagree; 1 << 30 bits needs 2^27
  // bytes, and three present fail as a short read.
  const std::vector<Case> cases = {
      {-1, 0, {}, kErrBitCountInvalid.code},                 // negative bit count
      {10, 11, {0xFF, 0x03}, kErrSetBitCountInvalid.code},   // more set bits than bits
      {10, -1, {0, 0}, kErrSetBitCountInvalid.code},         // negative set-bit count
      {10, 3, {0x01, 0x00}, kErrSetBitCountMismatch.code},   // count does not match the bytes
      {0, 1, {}, kErrSetBitCountInvalid.code},               // set bits in an empty bitmap
      {1 << 30, 0, {0, 0, 0}, kErrBitsRead.code},            // a huge count with no bytes behind it
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> stored(8);
    platform::EncodeInt32(stored.data(), c.bits);
    platform::EncodeInt32(stored.data() + 4, c.set_bits);
    stored.insert(stored.end(), c.buffer.begin(), c.buffer.end());
    TKSTMemoryStream s;
    Fill(s, stored);
    TKSTBitsArray loaded;
    // The bitmap gets 5 bits with bit 4 set first, so the checks after the load show whether a
    // rejected stream changed it.
    loaded.SetSize(5);
    loaded.SetBit(4, true);
    EXPECT_EQ(CodeOf([&] { loaded.LoadFromStream(s); }), c.code) << c.bits << "/" << c.set_bits;
    // A failed load leaves the bitmap as it was.
    EXPECT_EQ(loaded.NumberOfBits(), 5);
    EXPECT_TRUE(loaded.GetBit(4));
  }
}

// ---------------------------------------------------------------- headers

TEST(BlockHeadersArray, FindBlockBoundaries) {
  TKSTCompressedStreamBlockHeadersArray a;
  // An array with no headers answers block 0.
  EXPECT_EQ(a.FindBlock(50), 0);
  for (int64_t p : {0, 100, 200}) a.AppendHeader(TKSTCompressedBlockHeader{}, p);
  // position -> block
  for (auto [pos, block] : std::vector<std::pair<int64_t, int64_t>>{
           {-1, 0}, {0, 0}, {99, 0}, {100, 1}, {199, 1}, {200, 2}, {1000, 2}})
    EXPECT_EQ(a.FindBlock(pos), block) << pos;
  TKSTCompressedStreamBlockHeadersArray one;
  one.AppendHeader(TKSTCompressedBlockHeader{}, 40);
  // With a single block, every position maps to block 0, before or after its start of 40.
  EXPECT_EQ(one.FindBlock(0), 0);
  EXPECT_EQ(one.FindBlock(41), 0);
}

TEST(BlockHeadersArray, GrowsKeepingHeadersAndPositionsParallel) {
  TKSTCompressedStreamBlockHeadersArray a;
  for (int i = 0; i < 25; ++i)
    a.AppendHeader(TKSTCompressedBlockHeader{i, i * 2, static_cast<uint32_t>(i * 3), 20 + i}, i * 1000);
  EXPECT_EQ(a.Count(), 25);
  EXPECT_EQ(a.Capacity(), 60);  // 20, then 20 + 40
  EXPECT_EQ(a.Header(24).UncompSize, 48);
  EXPECT_EQ(a.Position(24), 24000);
  EXPECT_EQ(a.FindBlock(13500), 13);
  // Cutting to 3 releases capacity down to 3, and growing back to 4 gives a zeroed header and
  // position 0 rather than the old block 3.
  a.SetCount(3);
  EXPECT_EQ(a.Capacity(), 3);
  a.SetCount(4);
  EXPECT_EQ(a.Header(3), TKSTCompressedBlockHeader{});
  EXPECT_EQ(a.Position(3), 0);
  EXPECT_EQ(a.Header(2).CompSize, 2);
}

TEST(BlockHeadersArray, HeaderCodecIsLittleEndian) {
  // Each field is written low byte first: 0x01020304 as 4, 3, 2, 1, and -2 as 0xFE followed by
  // three 0xFF bytes, for 20 bytes in all.
  TKSTCompressedBlockHeader h{0x01020304, -2, 0xA1B2C3D4u, int64_t{0x0102030405060708}};
  uint8_t bytes[TKSTCompressedBlockHeader::kEncodedLength];
  h.EncodeTo(bytes);
  const uint8_t want[] = {4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0xD4, 0xC3,
                          0xB2, 0xA1, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(0, std::memcmp(bytes, want, sizeof want));
  TKSTCompressedBlockHeader back;
  back.DecodeFrom(bytes);
  EXPECT_EQ(back, h);
}

// ---------------------------------------------------------------- raw bits

TEST(BufferBits, LeastSignificantFirst) {
  // Bit n lives in byte n / 8 at bit n % 8, lowest first: bit 9 is 0x02 in byte 1, and clearing
  // bit 17 in 0xFF gives 0xFD while bit 23 stays set.
  uint8_t buf[3] = {0, 0, 0xFF};
  SetBufferBit(true, 0, buf);
  SetBufferBit(true, 9, buf);
  SetBufferBit(false, 17, buf);
  EXPECT_EQ(buf[0], 0x01);
  EXPECT_EQ(buf[1], 0x02);
  EXPECT_EQ(buf[2], 0xFD);
  EXPECT_TRUE(GetBufferBit(9, buf));
  EXPECT_FALSE(GetBufferBit(8, buf));
  EXPECT_FALSE(GetBufferBit(17, buf));
  EXPECT_TRUE(GetBufferBit(23, buf));
}

}  // namespace
}  // namespace kst
