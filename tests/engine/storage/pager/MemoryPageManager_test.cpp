// The memory engine's page store: header-less 4096-byte pages that are the
// stored bytes themselves.
#include "engine/storage/pager/MemoryPageManager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/streams/MemoryStream.h"
#include "platform/sys/ByteOrder.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;

// Page type passed to every AddPage and GetPage below, so each fetch asks for the same type its
// page was added with.
constexpr uint16_t kIndexPage = 12;

TEST(MemoryPageManager, PagesAreHeaderlessAndTheStoredBytesThemselves) {
  TKSTMemoryPageManager m;
  EXPECT_EQ(m.PageSize(), 4096);
  EXPECT_EQ(m.HeaderSize(), 0);
  EXPECT_EQ(m.DataSize(), 4096);
  // The first page of an empty store gets number 0, and the store reserves a whole step of
  // kPageGrowth numbers at once rather than one.
  TKSTPage* p = m.AddPage(0, kIndexPage);
  EXPECT_EQ(p->PageNo(), 0);
  EXPECT_EQ(m.GetPageCount(), 1);
  EXPECT_EQ(m.Capacity(), TKSTMemoryPageManager::kPageGrowth);
  // A new page starts zero-filled across all 4096 bytes, since the data area is the whole page.
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(p->Data()[i], 0) << i;
  p->Data()[7] = 0x5A;
  // The change reaches the shared store only after the page is put back and session 0 commits;
  // session 1 then reads the committed bytes.
  m.PutPage(p);
  m.ApplyChanges(0);

  // Another session sees the change through the store.
  TKSTPageRef q(m.GetPage(1, 0, false, kIndexPage));
  EXPECT_EQ(q->Data()[7], 0x5A);
}

TEST(MemoryPageManager, ReleasedNumbersAreHandedOutBeforeNewOnes) {
  TKSTMemoryPageManager m;
  for (int i = 0; i < 3; ++i) m.PutPage(m.AddPage(0, kIndexPage));
  m.ApplyChanges(0);
  // RemovePage only queues the release; number 1 stays allocated until the next ApplyChanges.
  m.RemovePage(0, 1);
  m.ApplyChanges(0);
  EXPECT_FALSE(m.IsAllocated(1));
  EXPECT_EQ(m.GetPageCount(), 2);
  // A freed number is reused before the next new one: 1 comes back first, and only then 3, one
  // past the highest page 2.
  TKSTPageRef p(m.AddPage(0, kIndexPage));
  EXPECT_EQ(p->PageNo(), 1);
  TKSTPageRef q(m.AddPage(0, kIndexPage));
  EXPECT_EQ(q->PageNo(), 3);
  // Both pages are put back before the commit, which refuses pages that are still held.
  p.Reset();
  q.Reset();
  m.ApplyChanges(0);
}

TEST(MemoryPageManager, GrowsBeyondOneStepOfNumbers) {
  TKSTMemoryPageManager m;
  for (int i = 0; i < 120; ++i) {
    TKSTPageRef p(m.AddPage(0, kIndexPage));
    ASSERT_EQ(p->PageNo(), i);
    p->Data()[0] = static_cast<uint8_t>(i);
  }
  m.ApplyChanges(0);
  // Capacity grows in whole steps: 120 pages need three steps, so 150 numbers, while the highest
  // page is 119.
  EXPECT_EQ(m.Capacity(), 150);
  EXPECT_EQ(m.HighestPage(), 119);
  TKSTPageRef p(m.GetPage(0, 77, false, kIndexPage));
  EXPECT_EQ(p->Data()[0], 77);
}

TEST(MemoryPageManager, UnallocatedNumbersAreRefused) {
  TKSTMemoryPageManager m;
  m.PutPage(m.AddPage(0, kIndexPage));
  m.ApplyChanges(0);
  // -1 is negative, 1 and 49 lie inside the first step of numbers but were never allocated, and 50
  // and 1 << 30 lie beyond the capacity; every one gives 10392.
  for (int32_t n : {-1, 1, 49, 50, 1 << 30})
    EXPECT_EQ(CodeOf([&] { m.GetPage(0, n, false, kIndexPage); }), 10392) << n;
  // A page object built directly for number 5 was never added to the store, so writing it gives
  // 10393.
  TKSTPage stray(&m, 5);
  stray.AllocateBuffer();
  EXPECT_EQ(CodeOf([&] { m.WritePage(&stray); }), 10393);
}

TEST(MemoryPageManager, AnEnlargedPageIsCopiedBackAtCommit) {
  TKSTMemoryPageManager m;
  TKSTPage* p = m.AddPage(0, kIndexPage);
  // The enlarged buffer is larger than the page; the commit copies back its first 4096 bytes, so
  // byte 4095, the last stored one, must survive.
  p->ReallocBuffer(4096 + 11);  // an insert that overflows takes a buffer of its own
  p->Data()[4095] = 0x33;
  m.PutPage(p);
  m.ApplyChanges(0);
  TKSTPageRef q(m.GetPage(0, 0, false, kIndexPage));
  EXPECT_EQ(q->Data()[4095], 0x33);
}

TEST(MemoryPageManager, SavedPagesLoadBackTheSame) {
  TKSTMemoryPageManager m;
  for (int i = 0; i < 60; ++i) {
    TKSTPageRef p(m.AddPage(0, kIndexPage));
    std::memset(p->Data(), i + 1, 4096);
  }
  m.ApplyChanges(0);
  m.RemovePage(0, 10);
  m.ApplyChanges(0);
  TKSTMemoryStream s;
  m.SaveToStream(s);
  // The image part is 100 * 4096 because every number within the capacity is saved, allocated or
  // not, the freed number 10 included.
  EXPECT_EQ(s.GetSize(), 4 + 4 + 4 + 2 + 2 + 4 + (8 + 13) + 100 * 4096);

  TKSTMemoryPageManager n;
  s.Seek(0, 0);
  n.LoadFromStream(s);
  // 60 pages less the removed one leaves 59, and the highest page stays 59 because only number 10
  // was freed.
  EXPECT_EQ(n.GetPageCount(), 59);
  EXPECT_EQ(n.Capacity(), 100);
  EXPECT_EQ(n.HighestPage(), 59);
  EXPECT_FALSE(n.IsAllocated(10));
  TKSTPageRef p(n.GetPage(0, 42, false, kIndexPage));
  // Page i was filled with i + 1, so page 42 holds 43 in every byte.
  EXPECT_EQ(p->Data()[4095], 43);
  p.Reset();
  TKSTPageRef reused(n.AddPage(0, kIndexPage));
  // The free state survives the load: the freed number 10 is handed out before any new one.
  EXPECT_EQ(reused->PageNo(), 10);
  reused.Reset();
  n.ApplyChanges(0);
}

TEST(MemoryPageManager, ShortOrDamagedStreamsAreRefusedWithTheirCodes) {
  TKSTMemoryPageManager m;
  m.PutPage(m.AddPage(0, kIndexPage));
  m.ApplyChanges(0);
  TKSTMemoryStream good;
  m.SaveToStream(good);
  const int64_t size = good.GetSize();

  // Loads only the first n bytes of the good stream; each cut below falls inside a different
  // field, and each field has its own code, from 10369 for the first to 10375 for the page images.
  auto load_prefix = [&](int64_t n) {
    TKSTMemoryStream s;
    s.Write(good.Memory(), static_cast<int32_t>(n));
    s.Seek(0, 0);
    TKSTMemoryPageManager target;
    return CodeOf([&] { target.LoadFromStream(s); });
  };
  EXPECT_EQ(load_prefix(2), 10369);
  EXPECT_EQ(load_prefix(6), 10370);
  EXPECT_EQ(load_prefix(10), 10371);
  EXPECT_EQ(load_prefix(13), 10372);
  EXPECT_EQ(load_prefix(15), 10373);
  EXPECT_EQ(load_prefix(18), 10374);
  EXPECT_EQ(load_prefix(size - 1), 10375);

  // Overwrites one 4-byte field of a full good stream with a value encoded by
  // platform::EncodeInt32. Every inconsistent header value gives the same code, 10580.
  auto load_patched = [&](int offset, int32_t value) {
    TKSTMemoryStream s;
    s.Write(good.Memory(), static_cast<int32_t>(size));
    uint8_t field[4];
    platform::EncodeInt32(field, value);
    std::memcpy(s.Memory() + offset, field, 4);
    s.Seek(0, 0);
    TKSTMemoryPageManager target;
    return CodeOf([&] { target.LoadFromStream(s); });
  };
  EXPECT_EQ(load_patched(0, -5), 10580);       // capacity
  EXPECT_EQ(load_patched(0, 1 << 30), 10580);  // capacity beyond the bitmap
  // With one page the capacity is one step of 50, numbers 0 to 49, so a highest page of 50 lies
  // outside it.
  EXPECT_EQ(load_patched(4, 50), 10580);       // highest page outside the capacity
  EXPECT_EQ(load_patched(16, 7), 10580);       // page count against the bitmap

}

}  // namespace
}  // namespace kst
