#include "engine/core/MemoryManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;

TEST(EngineErrors, MessageCarriesCode) {
  EKSTException e(30119, "Blank SQL command");
  EXPECT_EQ(e.NativeErrorCode(), 30119);
  EXPECT_STREQ(e.what(), "Blank SQL command - Native error: 30119");
  // Create pads to five digits with zeros, CreateFmt with blanks.
  EXPECT_STREQ(EKSTException(2156, "x").what(), "x - Native error: 02156");
  EXPECT_STREQ(EKSTException(2156, "x %d", {7}).what(), "x 7 - Native error:  2156");
  EXPECT_STREQ(EKSTException(30004, "bad %d", {"text"}).what(),
               "bad %d Arguments are invalid! - Native error: 30004");
}

// A zero byte quoted into a message shows as #0: the message stays whole as
// a C string, its code included.
TEST(EngineErrors, ZeroBytesInAMessageAreShown) {
  const std::string token("a\0b", 3);
  EXPECT_STREQ(EKSTException(30062, "Invalid numeric symbol '%s'", {token}).what(),
               "Invalid numeric symbol 'a#0b' - Native error: 30062");
  EXPECT_STREQ(EKSTException(30119, std::string("x\0\0", 3)).what(), "x#0#0 - Native error: 30119");
}

TEST(MemoryManager, ZeroAndNegativeSizes) {
  EXPECT_EQ(CodeOf([] { MemoryManager().GetMem(0); }), kErrAllocateZeroBytes.code);
  EXPECT_EQ(CodeOf([] { MemoryManager().AllocMem(0); }), kErrAllocateZeroBytes.code);
  EXPECT_EQ(CodeOf([] { MemoryManager().GetMem(-1); }), kErrGetMem.code);
  EXPECT_EQ(CodeOf([] { MemoryManager().GetMem(int64_t{2147483647} - 12); }), kErrGetMem.code);
  EXPECT_EQ(CodeOf([] { MemoryManager().GetMem(int64_t{1} << 40); }), kErrGetMem.code);
}

TEST(MemoryManager, OverrunIsReportedAfterRelease) {
  const int64_t before = MemoryManager().AllocatedBytes();
  void* p = MemoryManager().GetMem(16);
  static_cast<uint8_t*>(p)[16] = 0xAA;  // one past the end: the tail guard
  EXPECT_EQ(CodeOf([&] { MemoryManager().FreeAndNillMem(p); }), kErrMemoryOverrun.code);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

TEST(MemoryManager, BlockReplacedAfterAnOverrunReportsIt) {
  const int64_t before = MemoryManager().AllocatedBytes();
  {
    KSTBlock block(4);
    block.data()[4] = 0x5A;  // the first byte of the tail guard
    EXPECT_EQ(CodeOf([&] { block = KSTBlock(8); }), kErrMemoryOverrun.code);
    EXPECT_EQ(block.data(), nullptr);  // the overrun block is gone, the new one was not taken
  }
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

// Both sides of the inline limit come zeroed even where the stack or the
// heap held other bytes before; only the long one counts as engine memory
// and gives it back with its scope.
TEST(MemoryManager, ScratchBufferIsZeroedInsideAndOutsideItsInlineArea) {
  const int64_t before = MemoryManager().AllocatedBytes();
  for (const int64_t size : {int64_t{0}, int64_t{1}, int64_t{32}, int64_t{33}, int64_t{4000}}) {
    SCOPED_TRACE(size);
    {
      KSTScratchBuffer<32> dirty(32);
      std::memset(dirty.data(), 0xCD, 32);
    }
    KSTScratchBuffer<32> scratch(size);
    ASSERT_NE(scratch.data(), nullptr);
    EXPECT_TRUE(std::all_of(scratch.data(), scratch.data() + size, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(MemoryManager().AllocatedBytes() - before, size > 32 ? size : 0);
    std::memset(scratch.data(), 0xEE, static_cast<size_t>(size));  // the whole size is writable
  }
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

TEST(MemoryManager, ForeignPointers) {
  alignas(8) uint8_t fake[64] = {};
  void* p = fake + 16;
  EXPECT_EQ(CodeOf([&] { MemoryManager().FreeAndNillMem(p); }), kErrFreeInvalidPointer.code);
  EXPECT_EQ(p, fake + 16);
  EXPECT_EQ(CodeOf([&] { MemoryManager().GetMemSize(p); }), kErrGetMemSizeInvalidPointer.code);
  try {
    MemoryManager().ReallocMem(p, 10);
    FAIL();
  } catch (const EKSTException& e) {
    EXPECT_EQ(e.NativeErrorCode(), kErrReallocMem.code);
    EXPECT_NE(std::string(e.what()).find("Invalid pointer - Native error: 30002"), std::string::npos);
  }
  EXPECT_EQ(p, fake + 16);
  void* nil = nullptr;
  EXPECT_NO_THROW(MemoryManager().FreeAndNillMem(nil));
  EXPECT_EQ(MemoryManager().GetMemSize(nullptr), 0);
}

TEST(MemoryManager, ReallocKeepsAndZeroes) {
  uint8_t* p = static_cast<uint8_t*>(MemoryManager().GetMem(10));
  for (int i = 0; i < 10; ++i) p[i] = static_cast<uint8_t>(i + 1);
  MemoryManager().ReallocMem(p, 20, true);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], i + 1);
  for (int i = 10; i < 20; ++i) EXPECT_EQ(p[i], 0);
  MemoryManager().ReallocMem(p, 10);
  EXPECT_EQ(MemoryManager().GetMemSize(p), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], i + 1);
  MemoryManager().FreeAndNillMem(p);
}

// A block grown past a megabyte moves to pages of its own, which later
// resizes remap: contents, counts, guards and the release must come out as
// for a heap block at every step, shrinking and growing again included.
TEST(MemoryManager, ReallocThroughLargeSizesKeepsContents) {
  const int64_t before = MemoryManager().AllocatedBytes();
  auto fill = [](uint8_t* p, int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i) p[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  };
  auto holds = [](const uint8_t* p, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
      if (p[i] != static_cast<uint8_t>(i * 7 + i / 4096)) return false;
    return true;
  };
  const int64_t sizes[] = {100, (1 << 20) - 1, 1 << 20, 3 << 20, (5 << 20) + 3, 2 << 20, 4000, 9 << 20};
  uint8_t* p = static_cast<uint8_t*>(MemoryManager().GetMem(10));
  fill(p, 0, 10);
  int64_t size = 10;
  for (const int64_t next : sizes) {
    SCOPED_TRACE(next);
    MemoryManager().ReallocMem(p, next, true);
    ASSERT_EQ(MemoryManager().GetMemSize(p), next);
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before + next);
    const int64_t kept = std::min(size, next);
    EXPECT_TRUE(holds(p, kept));
    bool zeroed = true;
    for (int64_t i = kept; i < next; ++i) zeroed = zeroed && p[i] == 0;
    EXPECT_TRUE(zeroed);
    fill(p, kept, next);
    size = next;
  }
  MemoryManager().FreeAndNillMem(p);  // raises if a guard moved
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);

  // An overrun of a large block is found on resize and on release alike.
  void* q = MemoryManager().GetMem(16);
  MemoryManager().ReallocMem(q, 2 << 20);
  static_cast<uint8_t*>(q)[2 << 20] ^= 0xFF;
  EXPECT_EQ(CodeOf([&] { MemoryManager().ReallocMem(q, 4 << 20); }), kErrReallocMem.code);
  EXPECT_EQ(q, nullptr);
  q = MemoryManager().GetMem(16);
  MemoryManager().ReallocMem(q, 3 << 20);
  static_cast<uint8_t*>(q)[3 << 20] ^= 0xFF;
  EXPECT_EQ(CodeOf([&] { MemoryManager().FreeAndNillMem(q); }), kErrMemoryOverrun.code);
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

TEST(MemoryManager, ReallocOfOverrunBlockLeaksNothing) {
  const int64_t before = MemoryManager().AllocatedBytes();
  void* p = MemoryManager().GetMem(8);
  static_cast<uint8_t*>(p)[8] = 1;
  EXPECT_EQ(CodeOf([&] { MemoryManager().ReallocMem(p, 32); }), kErrReallocMem.code);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

TEST(MemoryManager, LimitAndCounter) {
  TKSTMemoryManager m;
  m.SetAllocationLimit(100);
  void* a = m.GetMem(60);
  EXPECT_EQ(CodeOf([&] { m.GetMem(41); }), kErrMemoryLimitExceeded.code);
  EXPECT_EQ(m.AllocatedBytes(), 60);
  void* b = m.GetMem(40);  // reaches the limit exactly
  EXPECT_EQ(m.AllocatedBytes(), 100);
  EXPECT_EQ(m.GetFreeMemorySize(), 100);
  // A request far beyond the limit is refused by the limit, not by overflow.
  EXPECT_EQ(CodeOf([&] { m.GetMem(INT64_MAX); }), kErrMemoryLimitExceeded.code);
  m.FreeAndNillMem(a);
  m.FreeAndNillMem(b);
  EXPECT_EQ(m.AllocatedBytes(), 0);
}

// The process-wide manager counts per thread: blocks taken and freed on
// different threads, and by threads that have ended, must still sum up, and
// the limit must see them.
TEST(MemoryManager, CountsBlocksOfEveryThread) {
  TKSTMemoryManager& mm = MemoryManager();
  const int64_t before = mm.AllocatedBytes();
  std::vector<void*> blocks(6, nullptr);
  {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < blocks.size(); ++i)
      threads.emplace_back([&blocks, i] { blocks[i] = MemoryManager().GetMem(100 + static_cast<int64_t>(i)); });
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(mm.AllocatedBytes(), before + 6 * 100 + 15);

  // Freed on threads other than the ones that took them.
  std::thread([&] {
    for (size_t i = 0; i < 3; ++i) MemoryManager().FreeAndNillMem(blocks[i]);
  }).join();
  EXPECT_EQ(mm.AllocatedBytes(), before + 3 * 100 + 3 + 4 + 5);

  // The limit counts what every thread holds.
  mm.SetAllocationLimit(mm.AllocatedBytes() + 50);
  EXPECT_EQ(CodeOf([&] { mm.GetMem(51); }), 30004);
  void* last = mm.GetMem(50);
  mm.SetAllocationLimit(0);
  mm.FreeAndNillMem(last);

  // Threads that come and go while others allocate leave the sum exact.
  std::vector<std::thread> churn;
  for (int t = 0; t < 4; ++t)
    churn.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        void* p = MemoryManager().GetMem(1 + i % 300);
        MemoryManager().FreeAndNillMem(p);
      }
    });
  for (int i = 0; i < 100; ++i) EXPECT_GE(mm.AllocatedBytes(), before);
  for (auto& t : churn) t.join();
  for (size_t i = 3; i < blocks.size(); ++i) mm.FreeAndNillMem(blocks[i]);
  EXPECT_EQ(mm.AllocatedBytes(), before);
}

TEST(MemoryManager, SafeMoveOverlaps) {
  uint8_t buf[8] = {1, 2, 3, 4, 5, 0, 0, 0};
  SafeMove(buf, buf + 1, 5);
  EXPECT_EQ(0, std::memcmp(buf + 1, "\1\2\3\4\5", 5));
  uint8_t down[8] = {0, 0, 1, 2, 3, 4, 5, 0};
  SafeMove(down + 2, down, 5);
  EXPECT_EQ(0, std::memcmp(down, "\1\2\3\4\5", 5));
  SafeMove(down, down + 1, 0);
}

}  // namespace
}  // namespace kst
