// BLOB pages and the disk BLOB manager, on a real database file.
#include "engine/storage/disk/DiskBlobManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>

#include "engine/storage/disk/BlobErrors.h"
#include "engine/storage/file/FileErrors.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/streams/MemoryStream.h"
#include "engine/streams/StreamErrors.h"
#include "platform/rtl/Random.h"
#include "platform/sys/Clock.h"
#include "tests/engine/storage/disk/DiskTableFixture.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;
using test::DiskTable;
using test::kSession;
using test::kTableID;
using test::MessageOf;

constexpr int32_t kBlob = 1;  // the BLOB field
constexpr int32_t D = 4056;

std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  std::mt19937 gen(seed);
  // Text-like bytes: compressible, but not trivially.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + gen() % 7 + (i % 97 == 0 ? 20 : 0));
  return s;
}

class BlobTable : public ::testing::Test {
 protected:
  explicit BlobTable(uint16_t page_size = 4096) : t({{fkInteger}, {fkBlob}}, page_size) {}

  TKSTDiskBlobManager& B() { return t.Blobs(); }
  const TKSTFieldDef& Field() { return t.Field(kBlob); }
  TKSTBlobRef Ref(const std::vector<uint8_t>& r) { return TKSTBlobRef::DecodeFrom(r.data() + Field().MemoryOffset); }
  // A fresh buffer holding only the stored reference (no cache handle), as a
  // record read from its page would.
  std::vector<uint8_t> Fresh(const std::vector<uint8_t>& r) {
    auto copy = t.NewRecord();
    std::memcpy(copy.data(), r.data(), static_cast<size_t>(Field().MemoryOffset) + TKSTBlobRef::kEncodedLength);
    return copy;
  }

  // A value written through a stream, then stored as a record's post does.
  std::vector<uint8_t> StoreThroughStream(const std::string& bytes) {
    auto r = t.NewRecord();
    WriteStream(r, bytes);
    B().StoreRecordBlobs(kSession, r.data());
    return r;
  }
  void WriteStream(std::vector<uint8_t>& r, const std::string& bytes) {
    std::unique_ptr<TKSTTableBlob> blob = B().OpenBlob(kSession, r.data(), 0, kBlob, true);
    if (!bytes.empty()) blob->Stream().WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    blob->Stream().SetModified(true);
    B().SetBlobFromStream(r.data(), kBlob, *blob);
  }
  // A stored form of exactly `length` bytes, handed over raw.
  std::vector<uint8_t> StoreRaw(int64_t length, uint8_t fill = 0x5A) {
    auto r = t.NewRecord();
    std::vector<uint8_t> data(static_cast<size_t>(length), fill);
    for (size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<uint8_t>(i / 7);
    B().SetBlobData(r.data(), data.data(), TKSTBlobInfo{0, length, length}, kBlob);
    B().StoreRecordBlobs(kSession, r.data());
    return r;
  }
  std::string Read(std::vector<uint8_t>& r) {
    std::unique_ptr<TKSTTableBlob> blob = B().OpenBlob(kSession, r.data(), 1, kBlob, false);
    std::string bytes(static_cast<size_t>(blob->Stream().GetSize()), '\0');
    blob->Stream().SetPosition(0);
    for (size_t done = 0; done < bytes.size();) {
      const auto n = static_cast<int32_t>(std::min<size_t>(bytes.size() - done, size_t{1} << 26));
      blob->Stream().ReadBuffer(bytes.data() + done, n);
      done += static_cast<size_t>(n);
    }
    blob.reset();
    B().ReleaseFieldCache(r.data(), kBlob, false);
    return bytes;
  }
  std::vector<uint8_t> RawOf(std::vector<uint8_t>& r) {
    TKSTBlobInfo info;
    const uint8_t* data = B().GetBlobData(kSession, r.data(), info, kBlob);
    std::vector<uint8_t> bytes(data, data + info.StoredSize);
    B().ReleaseFieldCache(r.data(), kBlob, false);
    return bytes;
  }
  // As the table commits: the change, then the frees it queued as a commit
  // of their own.
  void Commit() {
    t.Commit();
    B().ApplyDeferredFrees(kSession);
    t.Commit();
  }
  // Frees the record's values in the session's pages at once.
  void FreeNow(std::vector<uint8_t>& r) {
    B().FreeRecordBlobs(kSession, r.data());
    B().ApplyDeferredFrees(kSession);
  }

  DiskTable t;
};

TEST_F(BlobTable, A4031ByteStoredFormSharesAPageAndA4032ByteOneDoesNot) {
  auto shared = StoreRaw(4031);
  auto large = StoreRaw(4032, 0x33);
  Commit();
  const TKSTBlobRef s = Ref(shared), l = Ref(large);
  EXPECT_EQ(s.ID, 0);
  EXPECT_EQ(l.ID, TKSTBlobRef::kLargeID);
  EXPECT_EQ(B().BlobPageIndex().UsedBytes(kSession, s.PageNo), 4031 + 22);

  const auto page = t.StoredPage(s.PageNo);
  EXPECT_EQ(DiskTable::StoredType(page), kPageTypeTableBlob);
  EXPECT_EQ(DiskTable::StoredOwner(page), kTableID);
  const uint8_t* d = page.data() + kPageHeaderLength;
  EXPECT_EQ(platform::DecodeFixed16(d), 1);       // entries
  EXPECT_EQ(platform::DecodeFixed16(d + 2), 0);   // id
  EXPECT_EQ(platform::DecodeInt64(d + 8), 4031);  // stored length
  EXPECT_EQ(platform::DecodeInt64(d + 16), 4031);
  EXPECT_EQ(d[24], 0);  // the stored form begins behind the head
  EXPECT_EQ(d[24 + 7], 1);

  // 4032 bytes: 4024 on the first page, 8 on a second, the list behind them.
  const auto first = t.StoredPage(l.PageNo);
  EXPECT_EQ(DiskTable::StoredOwner(first), kTableID);
  const uint8_t* f = first.data() + kPageHeaderLength;
  EXPECT_EQ(platform::DecodeInt64(f + 6), 4032);
  const int32_t list_page = platform::DecodeInt32(f + 22);
  EXPECT_EQ(platform::DecodeFixed16(f + 26), 8);
  EXPECT_EQ(platform::DecodeInt32(f + 28), 2);
  const auto list = t.StoredPage(list_page);
  EXPECT_EQ(DiskTable::StoredOwner(list), kTableID);
  EXPECT_EQ(platform::DecodeInt32(list.data() + kPageHeaderLength + 8), l.PageNo);
  EXPECT_EQ(platform::DecodeInt32(list.data() + kPageHeaderLength + 12), list_page);

  auto again = Fresh(large);
  EXPECT_EQ(RawOf(again), std::vector<uint8_t>(RawOf(large)));
  auto shared_again = Fresh(shared);
  EXPECT_EQ(RawOf(shared_again).size(), 4031u);
}

TEST_F(BlobTable, SharedIdsStartAtTheEntryCountAndFreeingTheLastEntryFreesThePage) {
  auto a = StoreRaw(100);
  auto b = StoreRaw(200);
  EXPECT_EQ(Ref(a).ID, 0);
  EXPECT_EQ(Ref(b).ID, 1);
  EXPECT_EQ(Ref(b).PageNo, Ref(a).PageNo);
  const int32_t page = Ref(a).PageNo;
  FreeNow(a);
  EXPECT_FALSE(Ref(a).HasValue());
  auto c = StoreRaw(50);
  EXPECT_EQ(Ref(c).PageNo, page);
  EXPECT_EQ(Ref(c).ID, 2);  // the search starts at the count, 1, which is taken
  EXPECT_EQ(B().BlobPageIndex().UsedBytes(kSession, page), 200 + 50 + 44);
  auto b_again = Fresh(b);
  EXPECT_EQ(RawOf(b_again).size(), 200u);
  Commit();

  FreeNow(b);
  FreeNow(c);
  EXPECT_EQ(B().BlobPageIndex().UsedBytes(kSession, page), -1);
  TKSTPageRef(t.Pages().AddPage(kSession, kPageTypeTableBlob));  // keeps the file from shrinking
  Commit();
  EXPECT_FALSE(t.Pages().FreeSpaceManager()->IsPageUsed(page));
  EXPECT_EQ(DiskTable::StoredVersion(t.StoredPage(page)), kFreedPageVersion);
}

// Reading a shared page's entries one after the other walks the page once;
// what that walk learned must follow every committed change of the page and
// never hide damage that a walk from the first entry would meet.
TEST_F(BlobTable, ReadsThroughASharedPageFollowItsChangesAndItsDamage) {
  std::vector<std::vector<uint8_t>> records;
  std::vector<std::vector<uint8_t>> values;
  for (int i = 0; i < 6; ++i) {
    records.push_back(StoreRaw(40 + 30 * i, static_cast<uint8_t>(0x10 + i)));
    values.push_back(RawOf(records.back()));
  }
  Commit();
  const int32_t page = Ref(records[0]).PageNo;
  for (const auto& r : records) ASSERT_EQ(Ref(r).PageNo, page);
  auto read_all = [&](const std::vector<size_t>& order) {
    for (const size_t i : order) {
      auto fresh = Fresh(records[i]);
      EXPECT_EQ(RawOf(fresh), values[i]) << "value " << i;
    }
  };
  read_all({0, 1, 2, 3, 4, 5});
  read_all({5, 3, 1, 4, 0, 2});

  // A freed entry moves the ones behind it; a new one takes a free id. Both
  // are read before (the page is the session's change) and after the commit.
  FreeNow(records[1]);
  records[1] = StoreRaw(77, 0x77);
  values[1] = RawOf(records[1]);
  EXPECT_EQ(Ref(records[1]).PageNo, page);
  read_all({0, 2, 4, 1, 3, 5});
  Commit();
  read_all({0, 1, 2, 3, 4, 5});
  read_all({5, 4, 3, 2, 1, 0});

  // Damage behind an entry does not keep that entry from being read; an
  // entry from the damaged one on is refused, also after the ones before it
  // were read. The damaged page is committed: a clean image, as a file
  // holds it.
  constexpr int32_t kDamaged = 3;  // in page order
  std::vector<size_t> before;
  std::vector<size_t> behind;
  {
    TKSTPageRef p(t.Pages().GetPage(kSession, page, true, kPageTypeTableBlob));
    const TKSTSmallBlobPage view(p.get());
    for (size_t i = 0; i < records.size(); ++i) {
      const int32_t index = view.FindEntry(Ref(records[i]).ID);
      (index < kDamaged ? before : behind).push_back(i);
    }
    platform::EncodeInt64(p->Data() + view.EntryOffset(kDamaged) + 6, 5000);
    p->SetDirty(true);
  }
  t.Commit();
  ASSERT_FALSE(before.empty());
  ASSERT_FALSE(behind.empty());
  for (int round = 0; round < 2; ++round) {
    for (const size_t i : behind) {
      auto fresh = Fresh(records[i]);
      EXPECT_EQ(CodeOf([&] { RawOf(fresh); }), kErrSharedBlobPageDamaged.code) << "value " << i;
      B().ReleaseFieldCache(fresh.data(), kBlob, true);
    }
    read_all(before);
  }
  EXPECT_EQ(B().CacheCount(), 0u);
  t.Pages().CancelChanges(kSession);
}

class BlobTable16K : public BlobTable {
 protected:
  BlobTable16K() : BlobTable(16384) {}
};

TEST_F(BlobTable16K, ASharedPageNeverHandsOutId255) {
  std::vector<std::vector<uint8_t>> records;
  for (int i = 0; i < 256; ++i) records.push_back(StoreRaw(1));
  const int32_t first_page = Ref(records[0]).PageNo;
  for (int i = 0; i < 255; ++i) {
    EXPECT_EQ(Ref(records[static_cast<size_t>(i)]).PageNo, first_page);
    EXPECT_EQ(Ref(records[static_cast<size_t>(i)]).ID, i);
  }
  // The page has room but no id left: the next entry opens a page.
  EXPECT_NE(Ref(records[255]).PageNo, first_page);
  EXPECT_EQ(Ref(records[255]).ID, 0);
  auto last = Fresh(records[254]);
  EXPECT_EQ(RawOf(last).size(), 1u);
}

TEST_F(BlobTable, AnId255EntryOnASharedPageReadsAsShared) {
  auto r = StoreRaw(300);
  const TKSTBlobRef ref = Ref(r);
  auto fresh = Fresh(r);
  const auto expected = RawOf(fresh);
  {
    TKSTPageRef page(t.Pages().GetPage(kSession, ref.PageNo, true, kPageTypeTableBlob));
    platform::EncodeFixed16(page->Data() + 2, 255);
    page->SetDirty(true);
  }
  auto old = t.NewRecord();
  TKSTBlobRef{ref.PageNo, 255}.EncodeTo(old.data() + Field().MemoryOffset);
  SetBufferBit(false, kBlob, old.data());
  EXPECT_EQ(expected.size(), 300u);
  EXPECT_EQ(RawOf(old), expected);
  FreeNow(old);
  EXPECT_EQ(B().BlobPageIndex().UsedBytes(kSession, ref.PageNo), -1);
}

// Where a large BLOB's page list goes, by the bytes its last data page holds.
TEST_F(BlobTable, TheLargePageListFollowsTheDataAndSpillsIntoLinkedPages) {
  struct Case {
    int64_t length;
    int32_t pages;          // data pages N
    bool list_on_new_page;  // the last data page is full
    int32_t list_offset;
    int32_t entries_there;  // list entries on the first list page
  };
  const Case cases[] = {
      {4032, 2, false, 8, 2},
      {4024 + D, 2, true, 0, 2},                        // data fills the last page exactly
      {4024 + D - 2, 2, false, D - 2, 0},               // 2 bytes free: no entry fits
      {4024 + int64_t{1100} * D + 100, 1102, false, 100, (D - 100) / 4},  // spills
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    auto r = StoreRaw(c.length);
    Commit();
    const TKSTBlobRef ref = Ref(r);
    ASSERT_EQ(ref.ID, TKSTBlobRef::kLargeID);
    const auto first = t.StoredPage(ref.PageNo);
    const uint8_t* f = first.data() + kPageHeaderLength;
    const int32_t list_page = platform::DecodeInt32(f + 22);
    const int32_t offset = platform::DecodeFixed16(f + 26);
    EXPECT_EQ(platform::DecodeInt32(f + 28), c.pages);
    EXPECT_EQ(offset, c.list_offset);
    // Walk the list as stored: N page numbers, the first page first.
    std::vector<int32_t> list;
    int32_t page_no = list_page;
    int32_t at = offset;
    std::set<int32_t> list_pages;
    while (static_cast<int32_t>(list.size()) < c.pages) {
      ASSERT_TRUE(list_pages.insert(page_no).second);
      const auto page = t.StoredPage(page_no);
      ASSERT_FALSE(page.empty());
      EXPECT_EQ(DiskTable::StoredType(page), kPageTypeTableBlob);
      EXPECT_EQ(DiskTable::StoredOwner(page), kTableID);
      const int32_t take = std::min<int32_t>((D - at) / 4, c.pages - static_cast<int32_t>(list.size()));
      if (page_no == list_page) {
        EXPECT_EQ(take, c.entries_there);
      }
      for (int32_t k = 0; k < take; ++k)
        list.push_back(platform::DecodeInt32(page.data() + kPageHeaderLength + at + 4 * k));
      page_no = DiskTable::StoredNext(page);
      at = 0;
    }
    EXPECT_EQ(list.front(), ref.PageNo);
    if (c.list_on_new_page)
      EXPECT_EQ(list_pages.count(list.back()), 0u);
    else
      EXPECT_EQ(list_page, list.back());
    // Data pages hold the stored form in order.
    auto fresh = Fresh(r);
    const auto stored = RawOf(fresh);
    ASSERT_EQ(static_cast<int64_t>(stored.size()), c.length);
    EXPECT_EQ(stored, RawOf(r));
    const auto second = t.StoredPage(list[1]);
    EXPECT_EQ(0, std::memcmp(second.data() + kPageHeaderLength, stored.data() + 4024,
                             static_cast<size_t>(std::min<int64_t>(D, c.length - 4024))));

    // Freeing gives back every data and list page at the commit.
    B().FreeRecordBlobs(kSession, r.data());
    TKSTPageRef(t.Pages().AddPage(kSession, kPageTypeTableBlob));
    Commit();
    for (const int32_t p : list) EXPECT_FALSE(t.Pages().FreeSpaceManager()->IsPageUsed(p)) << p;
    for (const int32_t p : list_pages) EXPECT_FALSE(t.Pages().FreeSpaceManager()->IsPageUsed(p)) << p;
  }
}

TEST_F(BlobTable, EveryAlgorithmAndModeRoundTripsThroughThePages) {
  t.Field(kBlob).BlobBlockSize = 4096;
  struct Setting {
    uint8_t alg, mode;
  };
  std::vector<Setting> settings{{0, 0}};
  for (uint8_t alg = 1; alg <= 3; ++alg)
    for (uint8_t mode = 1; mode <= 9; ++mode) settings.push_back({alg, mode});
  for (const Setting s : settings) {
    t.Field(kBlob).BlobCompressionAlgorithm = s.alg;
    t.Field(kBlob).BlobCompressionMode = s.mode;
    for (const size_t size : {size_t{0}, size_t{1}, size_t{3000}, size_t{20000}}) {
      SCOPED_TRACE(testing::Message() << "alg " << int{s.alg} << " mode " << int{s.mode} << " size " << size);
      const std::string bytes = Pattern(size, s.alg * 100 + s.mode);
      auto r = StoreThroughStream(bytes);
      Commit();
      // An empty value is stored as no value: the field is null.
      EXPECT_EQ(GetBufferBit(kBlob, r.data()), size == 0);
      EXPECT_EQ(Ref(r).HasValue(), size != 0);
      auto fresh = Fresh(r);
      SetBufferBit(size == 0, kBlob, fresh.data());
      EXPECT_EQ(Read(fresh), bytes);
      B().FreeRecordBlobs(kSession, fresh.data());
      Commit();
    }
  }
  EXPECT_EQ(B().CacheCount(), 0u);
}

TEST_F(BlobTable, AnEmptyValueIsStoredAsNoValueAndFreesTheOldOne) {
  auto r = StoreThroughStream(Pattern(10000, 1));
  const TKSTBlobRef old = Ref(r);
  ASSERT_TRUE(old.HasValue());
  Commit();
  WriteStream(r, "");
  EXPECT_TRUE(GetBufferBit(kBlob, r.data()));
  // Until the post the old value stays valid.
  EXPECT_TRUE(t.Pages().FreeSpaceManager()->IsPageUsed(old.PageNo));
  B().StoreRecordBlobs(kSession, r.data());
  EXPECT_FALSE(Ref(r).HasValue());
  TKSTPageRef(t.Pages().AddPage(kSession, kPageTypeTableBlob));
  Commit();
  EXPECT_FALSE(t.Pages().FreeSpaceManager()->IsPageUsed(old.PageNo));
  EXPECT_EQ(B().CacheCount(), 0u);
  // A null field opens as a new, empty BLOB.
  EXPECT_EQ(Read(r), "");
}

TEST_F(BlobTable, AHundredMegabyteBlobRoundTrips) {
  const std::string bytes = Pattern(size_t{100} << 20, 7);
  for (const uint8_t alg : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(int{alg});
    t.Field(kBlob).BlobCompressionAlgorithm = alg;
    t.Field(kBlob).BlobCompressionMode = alg == 0 ? 0 : 1;
    t.Field(kBlob).BlobBlockSize = 1 << 20;
    auto r = StoreThroughStream(bytes);
    Commit();
    auto fresh = Fresh(r);
    EXPECT_TRUE(Read(fresh) == bytes);
    B().FreeRecordBlobs(kSession, fresh.data());
    Commit();
  }
}

// A large value's read checks its page list against the file's page count,
// read under the header lock: while another process holds that lock (a
// commit, a page allocation) the read waits for it as every other take of
// the lock does, and reads the value; only a lock that stays taken past the
// waits refuses it ("Database is locked", 20236).
TEST_F(BlobTable, ALargeValueReadWaitsWhileAnotherProcessHoldsTheHeaderLock) {
  const std::string bytes = Pattern(30000, 3);
  auto r = StoreThroughStream(bytes);
  Commit();
  TKSTDiskPageManager other;
  test::OpenTestDatabase(other, t.Path(), {}, true);
  {
    platform::FakeClock clock;
    ASSERT_TRUE(other.LockHeader());
    clock.on_sleep = [&](uint64_t call) {
      if (call == 5) other.UnlockHeader();
    };
    auto fresh = Fresh(r);
    EXPECT_TRUE(Read(fresh) == bytes);
    EXPECT_EQ(clock.sleep_calls(), 5u);
  }
  {
    platform::FakeClock clock;
    ASSERT_TRUE(other.LockHeader());
    auto fresh = Fresh(r);
    EXPECT_EQ(CodeOf([&] { Read(fresh); }), kErrPageCountHeaderLocked.code);
    EXPECT_EQ(clock.sleep_calls(), 4499u);
    EXPECT_TRUE(other.UnlockHeader());
  }
}

TEST_F(BlobTable, ReadingTwiceFromOneBufferReadsThePagesOnce) {
  auto r = StoreRaw(500);
  Commit();
  auto fresh = Fresh(r);
  TKSTBlobInfo info;
  const uint8_t* first = B().GetBlobData(kSession, fresh.data(), info, kBlob);
  EXPECT_EQ(info.StoredSize, 500);
  // Changing the page behind the cache does not reach the second read.
  {
    TKSTPageRef page(t.Pages().GetPage(kSession, Ref(r).PageNo, true, kPageTypeTableBlob));
    page->Data()[2 + 22] ^= 0xFF;
    page->SetDirty(true);
  }
  const uint8_t* second = B().GetBlobData(kSession, fresh.data(), info, kBlob);
  EXPECT_EQ(first, second);
  EXPECT_EQ(second[0], 0);
  // A copy of the buffer names the same entry; a released entry is gone
  // for every copy.
  auto copy = fresh;
  EXPECT_EQ(B().FindCache(copy.data(), kBlob), B().FindCache(fresh.data(), kBlob));
  EXPECT_EQ(CodeOf([&] { B().CheckCachesReleased(); }), kErrBlobCacheNotReleased.code);
  B().ReleaseFieldCache(fresh.data(), kBlob, false);
  EXPECT_EQ(B().FindCache(copy.data(), kBlob), nullptr);
  B().CheckCachesReleased();
  t.Pages().CancelChanges(kSession);
}

// An opened blob reads and writes bytes of its own: the entry it was opened
// from may go while it is open, and a write to it does not reach the entry.
// A released entry's handle stays dead for every copy of the buffer, also
// once a later entry took its place in the cache.
TEST_F(BlobTable, AnOpenedBlobOutlivesItsEntryAndReleasedHandlesStayDead) {
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large ? "large" : "shared");
    const std::string bytes = Pattern(large ? 9000 : 100, 7);
    auto r = StoreThroughStream(bytes);
    Commit();
    auto fresh = Fresh(r);
    std::unique_ptr<TKSTTableBlob> blob = B().OpenBlob(kSession, fresh.data(), 2, kBlob, false);
    const auto stale = fresh;  // names the entry the open made
    blob->Stream().SetPosition(blob->Stream().GetSize());
    blob->Stream().WriteBuffer("tail", 4);
    TKSTBlobInfo info;
    const uint8_t* raw = B().GetBlobData(kSession, fresh.data(), info, kBlob);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw), static_cast<size_t>(info.StoredSize)), bytes);

    B().ReleaseFieldCache(fresh.data(), kBlob, true);
    EXPECT_EQ(Read(fresh), bytes);  // a new entry, in the released one's place
    auto again = fresh;
    std::unique_ptr<TKSTTableBlob> second = B().OpenBlob(kSession, again.data(), 1, kBlob, false);
    EXPECT_EQ(B().FindCache(stale.data(), kBlob), nullptr);
    ASSERT_NE(B().FindCache(again.data(), kBlob), nullptr);

    std::string back(static_cast<size_t>(blob->Stream().GetSize()), '\0');
    blob->Stream().SetPosition(0);
    blob->Stream().ReadBuffer(back.data(), static_cast<int32_t>(back.size()));
    EXPECT_EQ(back, bytes + "tail");
    blob.reset();
    second.reset();
    B().ReleaseFieldCache(again.data(), kBlob, false);
    EXPECT_EQ(B().CacheCount(), 0u);
    FreeNow(r);
    Commit();
  }
}

TEST_F(BlobTable, AnUnmodifiedStreamAndAnUnforcedReleaseKeepTheValue) {
  auto r = StoreThroughStream("stored");
  const TKSTBlobRef ref = Ref(r);
  {
    std::unique_ptr<TKSTTableBlob> blob = B().OpenBlob(kSession, r.data(), 2, kBlob, true);
    B().SetBlobFromStream(r.data(), kBlob, *blob);  // opened, not written
  }
  EXPECT_EQ(B().FindCache(r.data(), kBlob)->Modified, false);
  B().ReleaseFieldCache(r.data(), kBlob, false);
  EXPECT_EQ(Ref(r).PageNo, ref.PageNo);

  WriteStream(r, "new value");
  B().ReleaseFieldCache(r.data(), kBlob, false);  // a modified entry stays
  ASSERT_NE(B().FindCache(r.data(), kBlob), nullptr);
  EXPECT_TRUE(B().FindCache(r.data(), kBlob)->Modified);
  EXPECT_EQ(Read(r), "new value");
  B().ReleaseFieldCache(r.data(), kBlob, true);  // cancelling the edit
  EXPECT_EQ(Read(r), "stored");
  EXPECT_EQ(B().CacheCount(), 0u);
}

TEST_F(BlobTable, RecordsWithBlobsAreFreedTogether) {
  std::vector<int32_t> pages;
  for (int i = 0; i < 5; ++i) {
    auto r = i % 2 == 0 ? StoreRaw(200) : StoreRaw(9000);
    t.SetInt(r, 0, i);
    pages.push_back(Ref(r).PageNo);
    TKSTRecordID id;
    ASSERT_TRUE(t.Records().InsertRecord(kSession, r.data(), id));
  }
  Commit();
  const int32_t root = B().BlobPageIndex().RootPage();
  // Emptying a table: the BLOBs of every record, then the records.
  B().FreeAllBlobs(kSession);
  t.Records().EmptyTable(kSession);
  TKSTPageRef(t.Pages().AddPage(kSession, kPageTypeTableBlob));
  Commit();
  for (const int32_t p : pages) EXPECT_FALSE(t.Pages().FreeSpaceManager()->IsPageUsed(p)) << p;
  EXPECT_EQ(B().BlobPageIndex().RootPage(), root);
  EXPECT_TRUE(t.Pages().FreeSpaceManager()->IsPageUsed(root));
  B().DropBlobs(kSession);
  Commit();
  EXPECT_EQ(B().BlobPageIndex().RootPage(), -1);
  EXPECT_FALSE(t.Pages().FreeSpaceManager()->IsPageUsed(root));
}

TEST_F(BlobTable, TheDirectoryRootTravelsThroughTheMetadata) {
  TKSTMemoryStream stream;
  B().SaveToStream(stream);
  const int32_t root = B().BlobPageIndex().RootPage();
  EXPECT_EQ(stream.GetSize(), 4);
  stream.SetPosition(0);
  B().BlobPageIndex().SetRootPage(-1);
  B().LoadFromStream(stream);
  EXPECT_EQ(B().BlobPageIndex().RootPage(), root);
}

TEST_F(BlobTable, BlockSizeZeroAndNegativeSizesAreRefused) {
  auto r = StoreThroughStream("abc");
  t.Field(kBlob).BlobBlockSize = 0;
  EXPECT_EQ(CodeOf([&] { B().OpenBlob(kSession, r.data(), 1, kBlob, true); }), kErrBlobStreamBlockSizeZero.code);
  t.Field(kBlob).BlobBlockSize = 4096;
  auto bad = t.NewRecord();
  B().SetBlobData(bad.data(), reinterpret_cast<const uint8_t*>("xyz"), TKSTBlobInfo{0, -3, 3}, kBlob);
  EXPECT_EQ(CodeOf([&] { B().OpenBlob(kSession, bad.data(), 1, kBlob, true); }), kErrBlobInvalidSize.code);
  // The failed opening released the entry.
  EXPECT_EQ(B().FindCache(bad.data(), kBlob), nullptr);
}

// A record whose BLOB claims more plain bytes than its stored form holds:
// the blob's stream refuses it while the blob is being built, after the blob
// took the copy of the stored form, so the copy must be freed exactly once.
TEST_F(BlobTable, AStoredFormTheStreamRefusesIsFreedOnce) {
  auto bad = t.NewRecord();
  B().SetBlobData(bad.data(), reinterpret_cast<const uint8_t*>("xyz"), TKSTBlobInfo{0, 10, 3}, kBlob);
  EXPECT_EQ(CodeOf([&] { B().OpenBlob(kSession, bad.data(), 1, kBlob, true); }), kErrBlobPlainTooShort.code);
  EXPECT_EQ(B().FindCache(bad.data(), kBlob), nullptr);
  // The record's own value is untouched and still opens for what it is.
  B().SetBlobData(bad.data(), reinterpret_cast<const uint8_t*>("xyz"), TKSTBlobInfo{0, 3, 3}, kBlob);
  auto blob = B().OpenBlob(kSession, bad.data(), 1, kBlob, true);
  EXPECT_EQ(blob->Stream().GetSize(), 3);
}

// Each kind of damage to a stored BLOB page is refused before its numbers are used.
TEST_F(BlobTable, DamagedBlobPagesAreRefused) {
  struct Damage {
    const char* name;
    bool large;
    int32_t expected;
    // Changes the first page's data area (or returns the page to patch).
    std::function<void(TKSTDiskBlobManager&, TKSTPage&, const std::vector<int32_t>& pages)> patch;
  };
  const Damage cases[] = {
      {"entry count beyond the page", false, kErrSharedBlobPageDamaged.code,
       [](auto&, TKSTPage& p, auto&) { platform::EncodeFixed16(p.Data(), 200); }},
      {"entry length beyond the page", false, kErrSharedBlobPageDamaged.code,
       [](auto&, TKSTPage& p, auto&) { platform::EncodeInt64(p.Data() + 2 + 6, 5000); }},
      {"negative entry length", false, kErrSharedBlobPageDamaged.code,
       [](auto&, TKSTPage& p, auto&) { platform::EncodeInt64(p.Data() + 2 + 6, -1); }},
      {"page count that does not fit the length", true, kErrLargeBlobDamaged.code,
       [](auto&, TKSTPage& p, auto&) { platform::EncodeInt32(p.Data() + 28, 9); }},
      {"negative stored length", true, kErrLargeBlobDamaged.code,
       [](auto&, TKSTPage& p, auto&) { platform::EncodeInt64(p.Data() + 6, -4); }},
      {"list page beyond the file", true, kErrLargeBlobDamaged.code,
       [](auto&, TKSTPage& p, auto&) { platform::EncodeInt32(p.Data() + 22, 0x7FFFFF00); }},
      {"list offset beyond the page", true, kErrLargeBlobDamaged.code,
       [](auto&, TKSTPage& p, auto&) { platform::EncodeFixed16(p.Data() + 26, 60000); }},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.large ? StoreRaw(20000) : StoreRaw(100);
    Commit();
    std::vector<uint8_t> saved;
    {
      TKSTPageRef page(t.Pages().GetPage(kSession, Ref(r).PageNo, true, kPageTypeTableBlob));
      saved.assign(page->Data(), page->Data() + page->DataSize());
      c.patch(B(), *page.get(), {});
      page->SetDirty(true);
    }
    Commit();
    auto fresh = Fresh(r);
    EXPECT_EQ(CodeOf([&] { Read(fresh); }), c.expected);
    TKSTBlobInfo info;
    EXPECT_EQ(CodeOf([&] { B().GetBlobData(kSession, fresh.data(), info, kBlob); }), c.expected);
    EXPECT_EQ(CodeOf([&] { FreeNow(fresh); }), c.expected);
    EXPECT_EQ(B().CacheCount(), 0u);
    t.Pages().CancelChanges(kSession);
    {
      TKSTPageRef page(t.Pages().GetPage(kSession, Ref(r).PageNo, true, kPageTypeTableBlob));
      std::memcpy(page->Data(), saved.data(), saved.size());
      page->SetDirty(true);
    }
    B().FreeRecordBlobs(kSession, r.data());
    Commit();
  }
}

// Damage to a large BLOB's page list: entries and links.
TEST_F(BlobTable, DamagedPageListsAreRefused) {
  // 2 bytes free in the last data page: the list continues on a linked page.
  auto r = StoreRaw(4024 + D - 2);
  Commit();
  // Pages come from the file as another process would see them: a type
  // is checked when a page is read.
  t.Pages().SetCacheCapacity(0);
  const TKSTBlobRef ref = Ref(r);
  int32_t list_page;
  {
    TKSTPageRef first(t.Pages().GetPage(kSession, ref.PageNo, true, kPageTypeTableBlob));
    list_page = platform::DecodeInt32(first->Data() + 22);
  }
  int32_t spill;
  {
    TKSTPageRef last(t.Pages().GetPage(kSession, list_page, true, kPageTypeTableBlob));
    spill = last->NextPageNo();
  }
  struct Damage {
    const char* name;
    int32_t page;
    std::function<void(TKSTPage&)> patch;
    int32_t expected;
  };
  const Damage cases[] = {
      {"a link that loops", list_page, [&](TKSTPage& p) { p.SetNextPageNo(list_page); }, kErrLargeBlobDamaged.code},
      {"a link beyond the file", list_page, [](TKSTPage& p) { p.SetNextPageNo(0x7FFFFF00); },
       kErrLargeBlobDamaged.code},
      {"a list entry beyond the file", spill, [](TKSTPage& p) { platform::EncodeInt32(p.Data() + 4, 0x7FFFFF00); },
       kErrLargeBlobDamaged.code},
      {"a list that does not begin at the first page", spill,
       [&](TKSTPage& p) { platform::EncodeInt32(p.Data(), list_page); }, kErrLargeBlobDamaged.code},
      {"a data page of another type", list_page, [](TKSTPage& p) { p.SetPageType(kPageTypeTableRecord); }, 20153},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> saved;
    {
      TKSTPageRef page(t.Pages().GetPage(kSession, c.page, true, kAnyPageType));
      saved.assign(page->Buffer(), page->Buffer() + page->PageSize());
      c.patch(*page.get());
      page->SetDirty(true);
    }
    Commit();
    auto fresh = Fresh(r);
    EXPECT_EQ(CodeOf([&] { Read(fresh); }), c.expected);
    EXPECT_EQ(CodeOf([&] { FreeNow(fresh); }), c.expected);
    t.Pages().CancelChanges(kSession);
    {
      TKSTPageRef page(t.Pages().GetPage(kSession, c.page, true, kAnyPageType));
      std::memcpy(page->Buffer(), saved.data(), saved.size());
      page->SetDirty(true);
    }
    Commit();
  }
  auto fresh = Fresh(r);
  EXPECT_EQ(RawOf(fresh).size(), static_cast<size_t>(4024 + D - 2));
}

}  // namespace
}  // namespace kst

namespace kst {
namespace {

// The BLOB-page directory is a hint: after a commit cut short it can
// overstate or understate a page, or name a page that is no shared BLOB page
// of the table any more. A store takes a page only after the page itself
// shows it is one with room, and mends the figure otherwise; a free writes
// the figure it measures.
TEST_F(BlobTable, TheDirectoryIsAHintThatStoresAndFreesCheckAgainstThePage) {
  // A page number that was used and is free again.
  auto freed_page = [&] {
    int32_t n;
    {
      TKSTPageRef page(t.Pages().AddPage(kSession, kPageTypeTableBlob));
      n = page->PageNo();
    }
    t.Commit();
    // Another page above it keeps the file from shrinking over it.
    TKSTPageRef(t.Pages().AddPage(kSession, kPageTypeTableBlob));
    t.Pages().RemovePage(kSession, n);
    t.Commit();
    return n;
  };
  // Where the new value may land: never on the page the directory names
  // wrongly, always there, or either (a freed number may come back as the
  // new value's own page).
  enum Lands { kElsewhere, kThere, kEither };
  struct Case {
    const char* name;
    // Damages the directory; answers the page it names wrongly.
    std::function<int32_t(int32_t filler_page)> damage;
    // The figure the directory must hold for that page afterwards (-1: not
    // listed), unless the new value landed there.
    int32_t figure_after;
    Lands lands = kElsewhere;
    int64_t filler = 3000;
  };
  const Case cases[] = {
      {"understates a page without room",
       [&](int32_t p) {
         B().BlobPageIndex().SetUsedBytes(kSession, p, 100);
         return p;
       },
       3022},
      {"overstates a page with room",
       [&](int32_t p) {
         B().BlobPageIndex().SetUsedBytes(kSession, p, 1500);
         return p;
       },
       1022 + 2022, kThere, 1000},
      {"names a freed page",
       [&](int32_t) {
         const int32_t n = freed_page();
         B().BlobPageIndex().SetUsedBytes(kSession, n, 100);
         return n;
       },
       -1, kEither},
      {"names a page of another kind",
       [&](int32_t) {
         const int32_t root = B().BlobPageIndex().RootPage();
         B().BlobPageIndex().SetUsedBytes(kSession, root, 100);
         return root;
       },
       -1},
      {"names another table's BLOB page",
       [&](int32_t) {
         int32_t n;
         {
           TKSTPageRef page(t.Pages().AddPage(kSession, kPageTypeTableBlob));
           page->SetOwnerObjectID(test::kTableID + 1);
           platform::EncodeFixed16(page->Data(), 1);  // reads as one empty entry
           n = page->PageNo();
         }
         B().BlobPageIndex().SetUsedBytes(kSession, n, 100);
         return n;
       },
       -1},
      {"names a large value's first page",
       [&](int32_t) {
         auto large = StoreRaw(9000, 0x44);
         const int32_t n = Ref(large).PageNo;
         B().BlobPageIndex().SetUsedBytes(kSession, n, 100);
         return n;
       },
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto filler = StoreRaw(c.filler, 0x22);
    Commit();
    const int32_t wrong = c.damage(Ref(filler).PageNo);
    Commit();
    auto r = t.NewRecord();
    const std::string value = Pattern(2000, 9);
    WriteStream(r, value);
    ASSERT_NO_THROW(B().StoreRecordBlobs(kSession, r.data()));
    Commit();
    const bool there = Ref(r).PageNo == wrong;
    if (c.lands != kEither) {
      EXPECT_EQ(there, c.lands == kThere);
    }
    if (!there || c.lands == kThere) {
      EXPECT_EQ(B().BlobPageIndex().UsedBytes(kSession, wrong), c.figure_after);
    }
    if (!there) {
      EXPECT_EQ(B().BlobPageIndex().UsedBytes(kSession, Ref(r).PageNo), 2022);
    }
    auto fresh = Fresh(r);
    EXPECT_EQ(Read(fresh), value);
    auto filler_again = Fresh(filler);
    EXPECT_EQ(static_cast<int64_t>(RawOf(filler_again).size()), c.filler);
    B().FreeRecordBlobs(kSession, r.data());
    B().FreeRecordBlobs(kSession, filler.data());
    Commit();
  }
}

TEST_F(BlobTable, AFreeWritesTheFigureItMeasures) {
  auto a = StoreRaw(1000);
  auto b = StoreRaw(1000);
  ASSERT_EQ(Ref(a).PageNo, Ref(b).PageNo);
  const int32_t page = Ref(a).PageNo;
  Commit();
  // Overstated and understated (below what one free takes away).
  for (const int32_t figure : {4000, 10}) {
    SCOPED_TRACE(figure);
    B().BlobPageIndex().SetUsedBytes(kSession, page, figure);
    Commit();
    FreeNow(a);
    EXPECT_EQ(B().BlobPageIndex().UsedBytes(kSession, page), 1022);
    a = StoreRaw(1000);
    EXPECT_EQ(Ref(a).PageNo, page);  // the room is found again
    EXPECT_EQ(B().BlobPageIndex().UsedBytes(kSession, page), 2044);
    Commit();
  }
}

// A page number the directory still names after its shared page was freed
// can come back as a page of a large value; it must then leave the
// directory, or a small value would be written over the large one's bytes.
TEST_F(BlobTable, APageNumberReusedByALargeValueLeavesTheDirectory) {
  int32_t n;
  {
    TKSTPageRef page(t.Pages().AddPage(kSession, kPageTypeTableBlob));
    n = page->PageNo();
  }
  Commit();
  t.Pages().RemovePage(kSession, n);
  B().BlobPageIndex().SetUsedBytes(kSession, n, 100);
  Commit();
  // Bytes that read as one shared entry of 10 bytes on every data page but
  // the first (which holds D - 32 bytes behind its head).
  std::vector<uint8_t> data(20000, 0);
  for (size_t at = D - 32; at + 34 <= data.size(); at += D) {
    platform::EncodeFixed16(data.data() + at, 1);
    platform::EncodeInt64(data.data() + at + 2 + 6, 10);
  }
  auto large = t.NewRecord();
  B().SetBlobData(large.data(), data.data(), TKSTBlobInfo{0, 20000, 20000}, kBlob);
  B().StoreRecordBlobs(kSession, large.data());
  Commit();
  TKSTBlobInfo info;
  auto fresh = Fresh(large);
  const uint8_t* stored = B().GetBlobData(kSession, fresh.data(), info, kBlob);
  ASSERT_EQ(info.StoredSize, 20000);
  ASSERT_EQ(std::memcmp(stored, data.data(), data.size()), 0);
  B().ReleaseFieldCache(fresh.data(), kBlob, false);
  ASSERT_TRUE(t.Pages().FreeSpaceManager()->IsPageUsed(n));  // the number came back
  EXPECT_EQ(B().BlobPageIndex().UsedBytes(kSession, n), -1);
  for (int i = 0; i < 5; ++i) {
    auto small = StoreRaw(300, static_cast<uint8_t>(i));
    EXPECT_NE(Ref(small).PageNo, n);
  }
  Commit();
  auto again = Fresh(large);
  EXPECT_EQ(RawOf(again), data);
}

}  // namespace
}  // namespace kst

namespace kst {
namespace {

// Values stored one after another mostly go to the page the last one went
// to, which the manager keeps at hand instead of asking the directory for
// every value. Wherever they go, the file must end as the directory's own
// search would have left it. The same script of stores of every size,
// frees, commits and rollbacks runs twice from the same random seed, once
// with the search asked for every value (taking the directory through
// BlobPageIndex() drops what the manager kept); the files must be equal
// byte for byte, and every value must read back.
TEST(BlobPlacement, ValuesGoWhereTheDirectorysSearchSendsThem) {
  struct Value {
    std::vector<uint8_t> record;
    std::vector<uint8_t> bytes;
  };
  auto run = [](bool search_every_value) {
    platform::SetRandSeed(2024);
    DiskTable t({test::FieldSpec{fkInteger}, test::FieldSpec{fkBlob}});
    TKSTDiskBlobManager& blobs = t.Blobs();
    const int32_t offset = t.Defs().GetFieldDef(kBlob)->MemoryOffset;
    std::mt19937 gen(7);
    auto below = [&](uint32_t n) { return static_cast<int64_t>(gen() % n); };
    std::vector<Value> live, committed;
    auto commit = [&] {
      t.Commit();
      blobs.ApplyDeferredFrees(kSession);
      t.Commit();
      committed = live;
    };
    for (int step = 0; step < 700; ++step) {
      const int64_t what = below(100);
      if (what < 70) {
        const int64_t size = below(20) == 0 ? 4100 + below(6000) : below(3) == 0 ? 200 + below(1300) : 1 + below(200);
        Value v{t.NewRecord(), std::vector<uint8_t>(static_cast<size_t>(size))};
        for (auto& b : v.bytes) b = static_cast<uint8_t>(gen());
        blobs.SetBlobData(v.record.data(), v.bytes.data(), TKSTBlobInfo{0, size, size}, kBlob);
        if (search_every_value) blobs.BlobPageIndex();
        blobs.StoreRecordBlobs(kSession, v.record.data());
        live.push_back(std::move(v));
      } else if (what < 88 && !live.empty()) {
        // A record deleted: its value goes with the commit's own frees, or
        // at once (gaps in a page's ids for the values that follow).
        const auto i = static_cast<size_t>(below(static_cast<uint32_t>(live.size())));
        blobs.FreeRecordBlobs(kSession, live[i].record.data());
        if (what >= 84) blobs.ApplyDeferredFrees(kSession);
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (what < 96) {
        commit();
      } else {
        t.Pages().CancelChanges(kSession);
        blobs.DropDeferredFrees(kSession);
        live = committed;
      }
    }
    commit();
    for (Value& v : live) {
      SCOPED_TRACE(TKSTBlobRef::DecodeFrom(v.record.data() + offset).PageNo);
      TKSTBlobInfo info;
      const uint8_t* data = blobs.GetBlobData(kSession, v.record.data(), info, kBlob);
      EXPECT_EQ(std::vector<uint8_t>(data, data + info.StoredSize), v.bytes);
      blobs.ReleaseFieldCache(v.record.data(), kBlob, false);
    }
    return test::ReadWholeFile(t.Path());
  };
  const std::vector<uint8_t> kept = run(false);
  const std::vector<uint8_t> searched = run(true);
  ASSERT_EQ(kept.size(), searched.size());
  EXPECT_TRUE(kept == searched);
}

// The search looks at the directory's last entries first: a page listed
// after the one the last value went to, refused by that value, may take a
// smaller one, which must go there and not to the page at hand.
TEST_F(BlobTable, ASmallerValueGoesToALaterPageThatRefusedTheLastOne) {
  auto early_big = StoreRaw(3000, 1);
  auto early_small = StoreRaw(100, 2);
  auto late = StoreRaw(3000, 3);  // no room left on the first page
  const int32_t early = Ref(early_big).PageNo;
  const int32_t later = Ref(late).PageNo;
  ASSERT_EQ(Ref(early_small).PageNo, early);
  ASSERT_GT(later, early);
  FreeNow(early_big);
  auto medium = StoreRaw(1500, 4);  // the later page (3022 used) refuses it
  EXPECT_EQ(Ref(medium).PageNo, early);
  auto small = StoreRaw(50, 5);  // which the later page takes
  EXPECT_EQ(Ref(small).PageNo, later);
  auto medium_again = StoreRaw(1500, 6);
  EXPECT_EQ(Ref(medium_again).PageNo, early);
  Commit();
  for (auto* r : {&early_small, &late, &medium, &small, &medium_again}) {
    auto fresh = Fresh(*r);
    EXPECT_EQ(RawOf(fresh).size(), RawOf(*r).size());
  }
}

// A page that lost entries hands out the smallest id from its entry count
// up that no entry holds, also to the values that follow at once.
TEST_F(BlobTable, IdsStillHeldOnAPageAreNeverHandedOutAgain) {
  std::vector<std::vector<uint8_t>> rs;
  for (int i = 0; i < 3; ++i) rs.push_back(StoreRaw(100, static_cast<uint8_t>(i)));
  FreeNow(rs[1]);
  std::vector<int16_t> ids;
  for (int i = 0; i < 3; ++i) {
    rs.push_back(StoreRaw(100, static_cast<uint8_t>(10 + i)));
    ids.push_back(Ref(rs.back()).ID);
    EXPECT_EQ(Ref(rs.back()).PageNo, Ref(rs[0]).PageNo);
  }
  EXPECT_EQ(ids, (std::vector<int16_t>{3, 4, 5}));
  Commit();
  for (size_t i : {0u, 2u, 3u, 4u, 5u}) {
    auto fresh = Fresh(rs[i]);
    EXPECT_EQ(size_t{RawOf(fresh)[1]}, i < 3 ? i : 10 + (i - 3)) << i;
  }
}

// The page the last value went to was new in a transaction that is rolled
// back: its number is free again, and the next value must not go there.
TEST_F(BlobTable, AValueAfterARollbackGoesWhereTheSearchSendsIt) {
  auto kept = StoreRaw(100, 1);
  Commit();
  auto gone = StoreRaw(3950, 2);  // a page of its own
  auto gone_too = StoreRaw(10, 3);
  ASSERT_NE(Ref(gone).PageNo, Ref(kept).PageNo);
  ASSERT_EQ(Ref(gone_too).PageNo, Ref(gone).PageNo);
  t.Pages().CancelChanges(kSession);
  B().DropDeferredFrees(kSession);
  std::vector<uint8_t> r;
  ASSERT_NO_THROW(r = StoreRaw(10, 4));
  EXPECT_EQ(Ref(r).PageNo, Ref(kept).PageNo);
  EXPECT_EQ(Ref(r).ID, 1);
  Commit();
  auto fresh = Fresh(r);
  EXPECT_EQ(RawOf(fresh).size(), 10u);
  auto kept_again = Fresh(kept);
  EXPECT_EQ(RawOf(kept_again).size(), 100u);
}

}  // namespace
}  // namespace kst
