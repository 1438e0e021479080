// Transacted internal files: their chains, sizes, compression, shrinking,
// and the damage they refuse.
#include "engine/storage/disk/InternalDBTransactedAccessFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/disk/DiskErrors.h"
#include "engine/storage/disk/InternalDBDirectAccessFile.h"
#include "engine/storage/disk/TableFiles.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/streams/Compression.h"
#include "platform/sys/ByteOrder.h"
#include "platform/sys/FaultyFileSystem.h"
#include "tests/engine/storage/disk/DiskFixture.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;
using test::MessageOf;

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

class TransactedFile : public ::testing::Test {
 protected:
  TransactedFile() : file_(db_.a(), kPageTypeTableMetaData) {
    file_.Create(kDatabaseSessionID);
    db_.a().ApplyChanges(kDatabaseSessionID);
  }

  void Write(const std::vector<uint8_t>& bytes, uint8_t compression = 0) {
    file_.WriteFile(0, bytes.data(), 1, compression, static_cast<int32_t>(bytes.size()));
    db_.a().ApplyChanges(0);
  }

  // The chain's page numbers as stored on disk, read through the other handle.
  std::vector<int32_t> ChainOnDisk() {
    std::vector<int32_t> chain;
    for (int32_t p = file_.StartPage(); p != -1 && chain.size() < 100;) {
      chain.push_back(p);
      uint8_t link[4];
      db_.b().ReadPagePart(link, p, 4, 10);
      p = platform::DecodeInt32(link);
    }
    return chain;
  }

  void PatchLink(int32_t page_no, int32_t next) {
    uint8_t bytes[4];
    platform::EncodeInt32(bytes, next);
    test::PatchFile(db_.path(), db_.a().PageOffset(page_no) + 10, bytes, 4);
  }

  // A reader that has seen nothing yet (another process, with a cache of
  // its own).
  std::vector<uint8_t> ReadFresh(int32_t count) {
    TKSTDiskPageManager pages;
    test::OpenTestDatabase(pages, db_.path(), {}, true);
    TKSTInternalDBTransactedAccessFile reader(pages, kPageTypeTableMetaData);
    reader.Open(file_.StartPage());
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    reader.ReadFile(1, bytes.data(), true, count);
    return bytes;
  }

  test::TwoHandleDatabase db_;
  TKSTInternalDBTransactedAccessFile file_;
};

TEST_F(TransactedFile, PayloadFillsPagesAfterTheTenByteHeader) {
  // D = 4056: 4046 payload bytes fill the first page exactly.
  for (auto [size, pages] : {std::pair{0, 1}, {4046, 1}, {4047, 2}, {4046 + 4056, 2}, {4047 + 4056, 3}}) {
    SCOPED_TRACE(size);
    const auto bytes = Pattern(static_cast<size_t>(size));
    Write(bytes);
    EXPECT_EQ(ChainOnDisk().size(), static_cast<size_t>(pages));
    const auto stored = file_.GetSize(0, true);
    EXPECT_EQ(stored.stored, size);
    EXPECT_EQ(stored.plain, size);
    EXPECT_EQ(stored.compression, 0);
    EXPECT_EQ(ReadFresh(size), bytes);
  }
}

TEST_F(TransactedFile, ShrinkingCutsTheChainAndFreesTheSurplusAtCommit) {
  Write(Pattern(10000));
  const std::vector<int32_t> long_chain = ChainOnDisk();
  ASSERT_EQ(long_chain.size(), 3u);
  Write(Pattern(100));
  EXPECT_EQ(ChainOnDisk(), std::vector<int32_t>{long_chain[0]});
  for (size_t i = 1; i < long_chain.size(); ++i)
    EXPECT_FALSE(db_.a().FreeSpaceManager()->IsPageUsed(long_chain[i])) << long_chain[i];
  EXPECT_EQ(ReadFresh(100), Pattern(100));
  Write(Pattern(9000));
  EXPECT_EQ(ChainOnDisk().size(), 3u);
  EXPECT_EQ(ReadFresh(9000), Pattern(9000));
}

TEST_F(TransactedFile, RollbackKeepsTheCommittedContents) {
  Write(Pattern(5000));
  const auto other = std::vector<uint8_t>(6000, 0xAB);
  file_.WriteFile(0, other.data(), 1, 0, 6000);
  db_.a().CancelChanges(0);
  std::vector<uint8_t> back(5000);
  file_.ReadFile(0, back.data(), true, 5000);
  EXPECT_EQ(back, Pattern(5000));
  // A shrink that is rolled back frees nothing and keeps the whole chain.
  Write(Pattern(10000));
  const auto chain = ChainOnDisk();
  ASSERT_EQ(chain.size(), 3u);
  file_.WriteFile(0, other.data(), 1, 0, 100);
  db_.a().CancelChanges(0);
  db_.a().ApplyChanges(0);
  EXPECT_EQ(ChainOnDisk(), chain);
  for (int32_t p : chain) EXPECT_TRUE(db_.a().FreeSpaceManager()->IsPageUsed(p)) << p;
  EXPECT_EQ(ReadFresh(10000), Pattern(10000));
}

TEST_F(TransactedFile, CompressedFileStoresThePackedSize) {
  std::vector<uint8_t> text(20000);
  std::iota(text.begin(), text.end(), 0);
  for (auto& b : text) b %= 13;
  Write(text, kCompAlgZlib);
  const auto size = file_.GetSize(0, true);
  EXPECT_EQ(size.compression, kCompAlgZlib);
  EXPECT_EQ(size.plain, 20000);
  EXPECT_LT(size.stored, 20000);
  EXPECT_EQ(ChainOnDisk().size(), 1u);
  EXPECT_EQ(ReadFresh(20000), text);
  // The first bytes only.
  EXPECT_EQ(ReadFresh(10), std::vector<uint8_t>(text.begin(), text.begin() + 10));
  // Packed bytes that no longer unpack.
  const uint8_t junk[8] = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
  test::PatchFile(db_.path(), db_.a().PageOffset(file_.StartPage()) + 40 + 10 + 2, junk, sizeof junk);
  EXPECT_EQ(MessageOf([&] { ReadFresh(10); }, 20189),
            "Table file decompression error. Possible table corruption - Native error: 20189");
}

TEST_F(TransactedFile, ReadingMoreThanTheFileHoldsFails) {
  Write(Pattern(300));
  std::vector<uint8_t> buf(400);
  EXPECT_EQ(MessageOf([&] { file_.ReadFile(0, buf.data(), true, 301); }, 30387),
            "Cannot Read internal file. FileSize=300. ReadSize=301 - Native error: 30387");
  TKSTInternalDBTransactedAccessFile closed(db_.a(), kPageTypeTableMetaData);
  EXPECT_EQ(MessageOf([&] { closed.ReadFile(0, buf.data(), true, 1); }, 30389),
            "Cannot perform this operation (ReadFile) on closed internal file - Native error: 30389");
  EXPECT_EQ(CodeOf([&] { file_.Create(0); }), 30383);
}

TEST_F(TransactedFile, ChainCutShortReportsWhatItRead) {
  Write(Pattern(5000));
  PatchLink(file_.StartPage(), -1);
  EXPECT_EQ(MessageOf([&] { ReadFresh(5000); }, 30388),
            "Cannot Read 5000 bytes from internal file. FileSize=5000. ReadSize=4046, Count=5000 - Native error: 30388");
}

TEST_F(TransactedFile, DamagedChainsAndSizesAreRefused) {
  Write(Pattern(9000));
  const auto chain = ChainOnDisk();
  // A link back to the start, and one beyond the end of the file.
  for (int32_t next : {chain[0], 1 << 20}) {
    SCOPED_TRACE(next);
    PatchLink(chain[1], next);
    EXPECT_EQ(CodeOf([&] { ReadFresh(9000); }), 30384);
    TKSTDiskPageManager pages;
    test::OpenTestDatabase(pages, db_.path(), {}, true);
    TKSTInternalDBTransactedAccessFile doomed(pages, kPageTypeTableMetaData);
    EXPECT_EQ(CodeOf([&] { doomed.Delete(1, file_.StartPage()); }), 30384);
    pages.CancelChanges(1);
  }
  // A link to a page of another kind that the reader has cached.
  {
    PatchLink(chain[1], 2);  // the system directory
    TKSTDiskPageManager pages;
    test::OpenTestDatabase(pages, db_.path(), {}, true);
    pages.PutPage(pages.GetPage(1, 2, true, kPageTypeFileSystemDirectory));
    TKSTInternalDBTransactedAccessFile reader(pages, kPageTypeTableMetaData);
    reader.Open(file_.StartPage());
    EXPECT_EQ(CodeOf([&] { reader.Delete(1); }), 30384);
    pages.CancelChanges(1);
  }
  PatchLink(chain[1], chain[2]);
  EXPECT_EQ(ReadFresh(9000), Pattern(9000));
  // Sizes that cannot describe a chain of this file.
  const int64_t header = db_.a().PageOffset(chain[0]) + 40;
  for (auto [stored, plain, compression] :
       {std::tuple{1 << 30, 1 << 30, 0}, {-5, -5, 0}, {9000, 9001, 0}, {9000, 9000, 9},
        // More than the packed bytes can unpack to: refused before a buffer
        // of that size is allocated.
        {100, INT32_MAX, 1}, {100, 103201, 1}}) {
    uint8_t bytes[10];
    InternalFileHeader h;
    h.StoredSize = stored;
    h.PlainSize = plain;
    h.Compression = static_cast<uint8_t>(compression);
    h.EncodeTo(bytes);
    test::PatchFile(db_.path(), header, bytes, 10);
    SCOPED_TRACE(stored);
    EXPECT_EQ(CodeOf([&] { ReadFresh(1); }), 30385);
  }
}

// The payload of a transacted file as the file on disk holds it, read by a
// page manager that has seen nothing yet.
std::vector<uint8_t> StoredPayload(const std::string& path, int32_t start, int32_t count) {
  TKSTDiskPageManager pages;
  test::OpenTestDatabase(pages, path, {}, true);
  TKSTInternalDBTransactedAccessFile reader(pages, kPageTypeTableMetaData);
  reader.Open(start);
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  reader.ReadFile(1, bytes.data(), true, count);
  return bytes;
}

// A rewrite of three pages whose commit the disk stops taking after any
// number of its writes: a file made for whole rewrites reads as it was or
// as rewritten (the pages after the first are new ones, written before the
// first), and gives its old pages back once a commit is whole; a file
// rewritten in place is left half old and half new by some of the cuts.
TEST(TransactedFileRewrite, ACutCommitLeavesAWholeRewriteOldOrNew) {
  const std::vector<uint8_t> before = Pattern(10000);
  const std::vector<uint8_t> after(10000, 0x5A);
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole rewrites" : "in place");
    int mixed = 0;
    bool done = false;
    for (int64_t n = 1; !done && n < 20; ++n) {
      SCOPED_TRACE(n);
      test::TwoHandleDatabase db;
      TKSTInternalDBTransactedAccessFile file(db.a(), kPageTypeTableMetaData, whole);
      file.Create(kDatabaseSessionID);
      // A page between the first and the rest, so that the first page is
      // written on its own.
      TKSTInternalDBTransactedAccessFile(db.a(), kPageTypeTableMetaData).Create(kDatabaseSessionID);
      db.a().ApplyChanges(kDatabaseSessionID);
      file.WriteFile(0, before.data(), 0, 0, static_cast<int32_t>(before.size()));
      db.a().ApplyChanges(0);
      std::vector<int32_t> old_chain = file.StoredChain(0);
      ASSERT_EQ(old_chain.size(), 3u);
      file.WriteFile(0, after.data(), 0, 0, static_cast<int32_t>(after.size()));
      bool cut = false;
      {
        platform::TFaultyFileSystem faulty;
        faulty.Add({.call = platform::TFileCall::kWrite, .nth = n, .times = platform::kEveryCall});
        platform::TScopedFileSystem install(faulty);
        try {
          db.a().ApplyChanges(0);
        } catch (const platform::Exception&) {
          cut = true;
        }
      }
      if (cut) db.a().CancelChanges(0);
      done = !cut;
      const std::vector<uint8_t> stored = StoredPayload(db.path(), file.StartPage(), 10000);
      if (stored != before && stored != after) ++mixed;
      if (whole) {
        EXPECT_TRUE(stored == before || stored == after);
        const std::vector<int32_t> new_chain = file.StoredChain(0);
        EXPECT_EQ(new_chain.front(), old_chain.front());
        if (!cut) {
          // The old pages after the first went back with the commit.
          for (size_t i = 1; i < old_chain.size(); ++i) {
            EXPECT_EQ(std::count(new_chain.begin(), new_chain.end(), old_chain[i]), 0);
            EXPECT_FALSE(db.a().FreeSpaceManager()->IsPageUsed(old_chain[i])) << old_chain[i];
          }
        }
      }
    }
    EXPECT_TRUE(done);
    if (whole) {
      EXPECT_EQ(mixed, 0);
    } else {
      EXPECT_GT(mixed, 0);
    }
  }
}

TEST(TableFiles, MetadataIsZlibAtLevelOneAndCountersRoundTrip) {
  test::TwoHandleDatabase db;
  TKSTTableFiles files(db.a());
  const auto starts = files.CreateTableFiles(500);
  db.a().ApplyChanges(kDatabaseSessionID);
  files.OpenTableFiles(starts);

  std::vector<uint8_t> stream(3000, 'x');
  files.SaveMetadata(0, stream);
  MostUpdatedFile counters;
  counters.AutoIncCounters = {0, 41, 0};
  counters.ChangeCounter = 7;
  counters.RecordCount = 3;
  files.SaveMostUpdated(0, counters);
  db.a().ApplyChanges(0);
  EXPECT_EQ(files.Metadata().GetSize(0, true).compression, kCompAlgZlib);

  TKSTTableFiles other(db.b());
  other.OpenTableFiles(starts);
  EXPECT_EQ(other.LoadMetadata(1), stream);
  TKSTDiskTablePagesCacheManager& cache = db.b().CacheBookkeeping();
  cache.AddReadLock(1, 99);
  const MostUpdatedFile back = other.LoadMostUpdated(1, 99, cache);
  EXPECT_EQ(back.AutoIncCounters, counters.AutoIncCounters);
  EXPECT_EQ(back.ChangeCounter, 7);
  EXPECT_EQ(back.RecordCount, 3);
  EXPECT_TRUE(cache.IsStampKnown(1, 99));
  EXPECT_EQ(other.Locks().Slots(), 500);

  TKSTTableFiles closed(db.a());
  EXPECT_EQ(CodeOf([&] { closed.LoadMostUpdated(0, 1, cache); }), 20176);

  files.DeleteTableFiles();
  db.a().ApplyChanges(kDatabaseSessionID);
  for (int32_t p : {starts.metadata, starts.most_updated, starts.lock_file})
    EXPECT_FALSE(db.a().FreeSpaceManager()->IsPageUsed(p)) << p;
}

// Direct files: a two-page file (D = 4056) written through one handle is
// read in place through the other, byte a at page (a + 10) div D, offset
// 40 + (a + 10) mod D.
// A new direct file of `size` bytes, on disk; answers its start page.
int32_t NewDirectFile(test::TwoHandleDatabase& db, int32_t size) {
  TKSTInternalDBDirectAccessFile maker(db.a(), kPageTypeTableLocks);
  maker.Create(size);
  db.a().ApplyChanges(kDatabaseSessionID);
  return maker.StartPage();
}

TEST(DirectFile, BytesLieAtTheirChainPositionAndCrossPages) {
  test::TwoHandleDatabase db;
  const int32_t start = NewDirectFile(db, 5000);

  TKSTInternalDBDirectAccessFile writer(db.a(), kPageTypeTableLocks);
  writer.Open(start);
  ASSERT_EQ(writer.PageNumbers().size(), 2u);
  EXPECT_EQ(writer.UsableSize(), 5000);
  EXPECT_EQ(writer.GetSize(), 5000);
  const auto bytes = Pattern(200);
  EXPECT_EQ(writer.DirectWriteBuffer(bytes.data(), 200, 3950), 200);

  TKSTInternalDBDirectAccessFile reader(db.b(), kPageTypeTableLocks);
  reader.Open(start);
  std::vector<uint8_t> back(200);
  EXPECT_EQ(reader.DirectReadBuffer(back.data(), 200, 3950), 200);
  EXPECT_EQ(back, bytes);
  // Payload 4046 is the first data byte of the second page.
  uint8_t raw = 0;
  db.b().ReadPagePart(&raw, writer.PageNumbers()[1], 1, 40);
  EXPECT_EQ(raw, bytes[4046 - 3950]);
  db.b().ReadPagePart(&raw, start, 1, 40 + 10 + 3950);
  EXPECT_EQ(raw, bytes[0]);

  // A one-page file may use its whole page.
  TKSTInternalDBDirectAccessFile opened(db.b(), kPageTypeTableLocks);
  opened.Open(NewDirectFile(db, 12));
  EXPECT_EQ(opened.GetSize(), 12);
  EXPECT_EQ(opened.UsableSize(), 4046);
  EXPECT_EQ(opened.DirectWriteBuffer(bytes.data(), 6, 4040), 6);
}

TEST(DirectFile, RegionQuestionsCoverEveryPageOfTheRange) {
  test::TwoHandleDatabase db;
  const int32_t start = NewDirectFile(db, 9000);
  TKSTInternalDBDirectAccessFile holder(db.a(), kPageTypeTableLocks);
  TKSTInternalDBDirectAccessFile asker(db.b(), kPageTypeTableLocks);
  holder.Open(start);
  asker.Open(start);
  ASSERT_TRUE(holder.LockByte(5000));  // second page
  EXPECT_TRUE(asker.IsByteLocked(5000));
  EXPECT_FALSE(asker.IsByteLocked(4999));
  struct Case {
    int32_t position, count;
    bool locked;
  };
  for (const Case& c : {Case{0, 0, false}, Case{0, 5000, false}, Case{0, 5001, true}, Case{4000, 1001, true},
                        Case{5000, 1, true}, Case{5001, 3999, false}, Case{100, 8900, true}}) {
    SCOPED_TRACE(testing::Message() << c.position << "+" << c.count);
    EXPECT_EQ(asker.IsRegionLocked(c.position, c.count), c.locked);
  }
  EXPECT_FALSE(asker.LockByte(5000));
  EXPECT_TRUE(holder.UnlockByte(5000));
  EXPECT_FALSE(asker.IsRegionLocked(0, 9000));
  // The file's own lock is the first page's magic byte.
  ASSERT_TRUE(holder.LockFile());
  EXPECT_FALSE(asker.LockFile());
  EXPECT_TRUE(holder.UnlockFile());
  EXPECT_TRUE(asker.LockFile());
  EXPECT_TRUE(asker.UnlockFile());
}

TEST(DirectFile, ErrorsNameTheirOperationAndSizes) {
  test::TwoHandleDatabase db;
  TKSTInternalDBDirectAccessFile file(db.a(), kPageTypeTableLocks);
  file.Create(5000);
  const int32_t start = file.StartPage();
  EXPECT_EQ(MessageOf([&] { file.Create(10); }, 20157),
            "Cannot create Internal file. File already exists. StartPageNo=" + std::to_string(start) +
                " - Native error: 20157");
  db.a().ApplyChanges(kDatabaseSessionID);
  file.Close();
  file.Open(start);
  uint8_t buf[16] = {};
  EXPECT_EQ(MessageOf([&] { file.DirectReadBuffer(buf, 1, 5001); }, 20159),
            "Seek position bigger then file size. FileSize=5000. Position=5001 - Native error: 20159");
  EXPECT_EQ(MessageOf([&] { file.DirectWriteBuffer(buf, 10, 4995); }, 20158),
            "Cannot write after end of file. FileSize=5000. Position=4995, Count=10 - Native error: 20158");
  EXPECT_EQ(CodeOf([&] { file.LockByte(5001); }), 20159);

  TKSTInternalDBDirectAccessFile wrong(db.b(), kPageTypeActiveSessionList);
  EXPECT_EQ(MessageOf([&] { wrong.Open(start); }, 20155),
            "Invalid PageType found: 7 but expecting: 5 - Native error: 20155");

  TKSTInternalDBDirectAccessFile closed(db.b(), kPageTypeTableLocks);
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"GetSize", [&] { closed.GetSize(); }},
      {"DirectReadBuffer", [&] { closed.DirectReadBuffer(buf, 1, 0); }},
      {"DirectWriteBuffer", [&] { closed.DirectWriteBuffer(buf, 1, 0); }},
      {"LockFile", [&] { closed.LockFile(); }},
      {"UnlockFile", [&] { closed.UnlockFile(); }},
      {"LockByte", [&] { closed.LockByte(0); }},
      {"UnlockByte", [&] { closed.UnlockByte(0); }},
      {"IsByteLocked", [&] { closed.IsByteLocked(0); }},
      {"IsRegionLocked", [&] { closed.IsRegionLocked(0, 1); }},
  };
  for (const auto& [name, operation] : operations)
    EXPECT_EQ(MessageOf(operation, 20156),
              std::string("Cannot perform this operation (") + name + ") on closed internal file - Native error: 20156");
}

}  // namespace
}  // namespace kst
