#include "platform/sys/ZeroedPages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {
namespace {

TEST(ZeroedPages, HoldsZeroBytesThatCanAllBeWritten) {
  for (size_t size : {size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{3} << 20}) {
    TZeroedPages block;
    ASSERT_TRUE(block.Reserve(size)) << size;
    ASSERT_EQ(block.size(), size);
    EXPECT_TRUE(std::all_of(block.data(), block.data() + size, [](uint8_t b) { return b == 0; })) << size;
    std::memset(block.data(), 0xA5, size);
    EXPECT_EQ(block.data()[size - 1], 0xA5);
  }
}

TEST(ZeroedPages, ReservingAgainGivesFreshZeroBytes) {
  TZeroedPages block;
  ASSERT_TRUE(block.Reserve(100));
  std::memset(block.data(), 1, 100);
  ASSERT_TRUE(block.Reserve(100));
  EXPECT_EQ(block.data()[0], 0);
  EXPECT_FALSE(block.Reserve(0));
  EXPECT_EQ(block.data(), nullptr);
  EXPECT_EQ(block.size(), 0u);
}

TEST(ZeroedPages, MovesOwnership) {
  TZeroedPages a;
  ASSERT_TRUE(a.Reserve(10));
  a.data()[9] = 7;
  TZeroedPages b(std::move(a));
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(b.data()[9], 7);
  TZeroedPages c;
  c = std::move(b);
  EXPECT_EQ(c.size(), 10u);
  c.Release();
  EXPECT_EQ(c.data(), nullptr);
}

// A block given back is kept by the thread and handed out again for the next
// block of its size, zero whatever the last user wrote: a few touched pages
// (cleared in place), many (given back to the system) and a scattered
// pattern of them.
TEST(ZeroedPages, AKeptBlockComesBackZero) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  struct Case {
    const char* what;
    size_t pages;
    size_t stride;  // every stride-th page written
  };
  const Case cases[] = {
      {"one page", 37, 1000},
      {"every page of a small block", 38, 1},
      {"every page of a large block", (size_t{16} << 20) / 4096 + 1, 1},
      {"every other page", 1001, 2},
      // Runs that start and end on either side of the 8- and 32-page steps
      // in which untouched pages are skipped.
      {"every 31st page", 1500, 31},
      {"every 33rd page", 1500, 33},
      {"every 8th page", 500, 8},
  };
  for (const Case& c : cases) {
    const size_t size = c.pages * page - 17;
    uint8_t* first = nullptr;
    for (int round = 0; round < 3; ++round) {
      TZeroedPages block;
      ASSERT_TRUE(block.Reserve(size)) << c.what;
      if (round == 0) first = block.data();
      EXPECT_EQ(block.data(), first) << c.what << ": the kept block is handed out again";
      EXPECT_TRUE(std::all_of(block.data(), block.data() + size, [](uint8_t b) { return b == 0; }))
          << c.what << ", round " << round;
      for (size_t p = 0; p < c.pages; p += c.stride) std::memset(block.data() + p * page, 0x5A, page - 17);
      block.data()[size - 1] = 0x5A;
    }
  }
}

// A model that ran off either end of its memory must stop at once.
TEST(ZeroedPagesDeathTest, AnAccessJustPastEitherEndFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TZeroedPages block;
  ASSERT_TRUE(block.Reserve(5000));
  volatile uint8_t* p = block.data();
  EXPECT_DEATH(p[5000] = 1, "");
  // The block ends at a page boundary, so the leading guard begins where the
  // first page of the block does.
  const ptrdiff_t page = ::sysconf(_SC_PAGESIZE);
  const ptrdiff_t lead = (5000 + page - 1) / page * page - 5000;
  p[-lead] = 1;  // still the block's own page
  EXPECT_DEATH(p[-lead - 1] = 1, "");
}

}  // namespace
}  // namespace platform
