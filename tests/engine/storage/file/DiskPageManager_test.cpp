// The database file's page manager: new files, passwords, page I/O with the
// CRC and the cipher, the commit protocol and a commit cut short by a crash.
#include "engine/storage/file/DiskPageManager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/storage/file/FileErrors.h"
#include "engine/storage/format/FormatErrors.h"
#include "engine/storage/pager/PagerErrors.h"
#include "engine/core/MemoryManager.h"
#include "engine/streams/Crc32.h"
#include "engine/streams/PageCipher.h"
#include "engine/streams/StreamErrors.h"
#include "platform/rtl/Random.h"
#include "platform/sys/Clock.h"
#include "platform/sys/ByteOrder.h"
#include "platform/sys/FaultyFileSystem.h"
#include "tests/support/ChildProcess.h"
#include "tests/engine/storage/file/DiskTestDatabase.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using platform::DecodeFixed32;
using platform::DecodeInt32;
using platform::TFaultyFileSystem;
using platform::TFileCall;
using platform::TFileFault;
using platform::TScopedFileSystem;
using test::CodeOf;
using test::CreateTestDatabase;
using test::OpenTestDatabase;
using test::ReadWholeFile;
using test::StoredMainHeader;
using test::TempDatabasePath;

using test::kPage0;
using test::kPageSize;
using test::PageAt;

// Adds a record page filled with `fill` for session 0, commits, returns its number.
int32_t AddFilledPage(TKSTDiskPageManager& pm, uint8_t fill, TKSTSessionID session = 0) {
  int32_t page_no;
  {
    TKSTPageRef p(pm.AddPage(session, kPageTypeTableRecord));
    std::memset(p->Data(), fill, p->DataSize());
    page_no = p->PageNo();
  }
  pm.ApplyChanges(session);
  return page_no;
}

TEST(DiskPageManager, NewDatabaseOpensConsistent) {
  TempDatabasePath path;
  CreateTestDatabase(path.str());
  TKSTDiskPageManager pm;
  bool needs_repair = true;
  OpenTestDatabase(pm, path.str(), {}, false, &needs_repair);
  EXPECT_FALSE(needs_repair);
  EXPECT_EQ(pm.GetPageCount(), 6);
  EXPECT_FALSE(pm.IsEncrypted());
  EXPECT_EQ(pm.GetNextObjectID(), 1);
  EXPECT_EQ(pm.GetNextObjectID(), 2);
  EXPECT_EQ(pm.GetNextObjectID(), 3);
  TKSTPageRef dir(pm.GetPage(0, SystemDirectoryPageNo, true, kPageTypeFileSystemDirectory));
  EXPECT_EQ(dir->Data()[10], SystemDirectoryEntry::kKindSessions);
  // The map pages are never handed out.
  EXPECT_EQ(CodeOf([&] { pm.GetPage(0, 0, false, kAnyPageType); }), kErrMapPageNotDeletable.code);
  EXPECT_EQ(CodeOf([&] { pm.GetPage(0, 1, false, kAnyPageType); }), kErrMapPageNotDeletable.code);
  EXPECT_EQ(CodeOf([&] { pm.RemovePage(0, 1); }), kErrMapPageNotDeletable.code);
}

TEST(DiskPageManager, OldFormatNeedsAttention) {
  TempDatabasePath path;
  CreateTestDatabase(path.str());
  uint8_t version[8];
  platform::EncodeDouble(version, 2.5);
  test::PatchFile(path.str(), 18, version, sizeof version);
  TKSTDiskPageManager pm;
  bool needs_repair = false;
  OpenTestDatabase(pm, path.str(), {}, false, &needs_repair);
  EXPECT_TRUE(needs_repair);
  AddFilledPage(pm, 1);  // a commit keeps the version as read
  EXPECT_EQ(StoredMainHeader(path.str()).FormatVersion, 2.5);
}

TEST(DiskPageManager, DatabaseBehindOtherDataOpensAtItsBase) {
  TempDatabasePath path, inner;
  CreateTestDatabase(inner.str());
  std::vector<uint8_t> bytes(5000, 'x');
  const auto db = ReadWholeFile(inner.str());
  bytes.insert(bytes.end(), db.begin(), db.end());
  test::WriteWholeFile(path.str(), bytes);
  TKSTDiskPageManager pm;
  OpenTestDatabase(pm, path.str());
  EXPECT_EQ(pm.Offsets().Page0Offset, 5000 + kPage0);
  const int32_t page_no = AddFilledPage(pm, 0x42);
  EXPECT_EQ(page_no, 5);
  pm.CloseDatabaseFile();
  EXPECT_EQ(ReadWholeFile(path.str())[5000 + PageAt(5) + 40], 0x42);
}

TEST(DiskPageManager, DamagedHeadersAreRefused) {
  struct Case {
    int64_t position;
    std::vector<uint8_t> bytes;
    int code;
  } cases[] = {
      {0, {'X'}, kErrInvalidSignature.code},                   // signature
      {26, {0x10, 0}, kErrInvalidMainHeaderGeometry.code},               // page size 16
      {34, {0x06, 0, 0, 0}, kErrInvalidPageCounters.code},           // HighestUsedPage 6 of 6 pages
      {76, {0x19, 0x01}, kErrInvalidEncryptionHeaderSize.code},             // encryption header size 281
  };
  for (const Case& c : cases) {
    TempDatabasePath path;
    CreateTestDatabase(path.str());
    test::PatchFile(path.str(), c.position, c.bytes.data(), c.bytes.size());
    TKSTDiskPageManager pm;
    EXPECT_EQ(CodeOf([&] { OpenTestDatabase(pm, path.str()); }), c.code) << "at " << c.position;
    EXPECT_FALSE(pm.IsOpen());
  }
}

// A damaged size word in the encryption header of an encrypted file: a
// wrong password is still reported as such (the password prompt retries on
// that code alone), and the right one then finds the damage.
TEST(DiskPageManager, WrongPasswordIsReportedBeforeADamagedEncryptionHeaderSize) {
  const TKSTPassword password{"secret", caRijndael_128};
  TempDatabasePath path;
  CreateTestDatabase(path.str(), password);
  const uint8_t size_281[] = {0x19, 0x01};
  test::PatchFile(path.str(), 76, size_281, sizeof size_281);
  TKSTDiskPageManager pm;
  EXPECT_EQ(CodeOf([&] { OpenTestDatabase(pm, path.str(), {"wrong", caRijndael_128}); }),
            kErrIncorrectPassword.code);
  EXPECT_FALSE(pm.IsOpen());
  EXPECT_EQ(CodeOf([&] { OpenTestDatabase(pm, path.str(), password); }),
            kErrInvalidEncryptionHeaderSize.code);
  EXPECT_FALSE(pm.IsOpen());
}

class EveryCipher : public testing::TestWithParam<int> {};

TEST_P(EveryCipher, RightPasswordReadsBackAndWrongOneIsRefused) {
  const TKSTPassword password{"Tit\xf3k jelsz\xf3", static_cast<uint8_t>(GetParam())};
  TempDatabasePath path;
  CreateTestDatabase(path.str(), password);
  int32_t page_no;
  {
    TKSTDiskPageManager pm;
    OpenTestDatabase(pm, path.str(), password);
    EXPECT_TRUE(pm.IsEncrypted());
    page_no = AddFilledPage(pm, 0x5A);
  }
  const auto bytes = ReadWholeFile(path.str());
  const uint8_t* stored = bytes.data() + PageAt(page_no);
  std::vector<uint8_t> plain(kPageSize - 40, 0x5A);
  EXPECT_EQ(stored[20], GetParam());
  EXPECT_EQ(DecodeFixed32(stored + 14), CalculateCRC32(0, plain.data(), static_cast<int32_t>(plain.size())));
  EXPECT_NE(std::memcmp(stored + 40, plain.data(), plain.size()), 0);
  EXPECT_EQ(bytes[PageAt(0) + 40], 0x3F);  // the PFS page is stored plain
  EXPECT_EQ(bytes[PageAt(3) + 40], 10);    // so is the sessions file

  {
    TKSTDiskPageManager pm;
    OpenTestDatabase(pm, path.str(), {password.Password, static_cast<uint8_t>((GetParam() + 1) % 8)});
    EXPECT_EQ(pm.GetPassword().CipherID, GetParam());  // the file's cipher wins
    TKSTPageRef p(pm.GetPage(0, page_no, true, kPageTypeTableRecord));
    EXPECT_EQ(std::memcmp(p->Data(), plain.data(), plain.size()), 0);
  }
  for (const char* wrong : {"", "Titok jelszo", "Tit\xf3k jelsz\xf3 "}) {
    TKSTDiskPageManager pm;
    EXPECT_EQ(CodeOf([&] { OpenTestDatabase(pm, path.str(), {wrong, static_cast<uint8_t>(GetParam())}); }),
              kErrIncorrectPassword.code);
  }
}

INSTANTIATE_TEST_SUITE_P(CipherIDs, EveryCipher, testing::Range(0, kCipherIDCount));

TEST(DiskPageManager, UnknownCipherIdIsRefused) {
  TempDatabasePath path;
  {
    TKSTDiskPageManager pm;
    EXPECT_EQ(CodeOf([&] { pm.CreateDatabaseFile(path.str(), {"secret", 8}, 8, 4096); }), kErrUnknownCipherID.code);
    EXPECT_FALSE(pm.IsOpen());
  }
  CreateTestDatabase(path.str(), {"secret", caSquare});
  const uint8_t damaged = 8;
  test::PatchFile(path.str(), 76 + 2, &damaged, 1);  // the encryption header's CipherID
  TKSTDiskPageManager pm;
  EXPECT_EQ(CodeOf([&] { OpenTestDatabase(pm, path.str(), {"secret", caSquare}); }), kErrUnknownCipherID.code);
  EXPECT_FALSE(pm.IsOpen());
}

TEST(DiskPageManager, EncryptedFlagChangedOnDiskNeverSwitchesTheCipher) {
  // Another writer damages the flag while the file is open; every header
  // reread (here the page count's) picks the damaged byte up.
  for (bool encrypted : {false, true}) {
    const TKSTPassword password{encrypted ? "secret" : "", caRijndael_128};
    TempDatabasePath path;
    CreateTestDatabase(path.str(), password);
    TKSTDiskPageManager pm;
    OpenTestDatabase(pm, path.str(), password);
    const uint8_t flag = encrypted ? 0 : kEncryptedFlagSet;
    test::PatchFile(path.str(), 43, &flag, 1);
    pm.GetPageCount();
    EXPECT_EQ(pm.IsEncrypted(), encrypted);
    TKSTPageRef dir(pm.GetPage(0, SystemDirectoryPageNo, true, kPageTypeFileSystemDirectory));
    EXPECT_EQ(dir->Data()[10], SystemDirectoryEntry::kKindSessions) << encrypted;
    dir.Reset();
    const int32_t page_no = AddFilledPage(pm, 0x5A);
    const auto bytes = ReadWholeFile(path.str());
    EXPECT_EQ(bytes[PageAt(page_no) + 40] != 0x5A || bytes[PageAt(page_no) + 41] != 0x5A, encrypted);
  }
}

TEST(DiskPageManager, CorruptedEncryptedPageRaisesEveryTime) {
  const TKSTPassword password{"secret", caRijndael_128};
  struct Case {
    const char* what;
    int32_t offset;
    uint8_t value;
  } cases[] = {{"data byte", 1000, 0}, {"stored CRC", 14, 0}, {"cipher id", 20, 9}};
  for (const Case& c : cases) {
    TempDatabasePath path;
    CreateTestDatabase(path.str(), password);
    TKSTDiskPageManager pm;
    OpenTestDatabase(pm, path.str(), password, true);
    const int32_t page_no = AddFilledPage(pm, 0x33);
    uint8_t byte = c.value;
    const auto before = ReadWholeFile(path.str());
    if (before[PageAt(page_no) + c.offset] == byte) byte ^= 0xFF;
    test::PatchFile(path.str(), PageAt(page_no) + c.offset, &byte, 1);
    // Another process's write: bump the stored version so the cache rereads.
    uint8_t version[4];
    platform::EncodeInt32(version, DecodeInt32(before.data() + PageAt(page_no) + 4) + 1);
    test::PatchFile(path.str(), PageAt(page_no) + 4, version, 4);
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_EQ(CodeOf([&] { pm.GetPage(0, page_no, true, kPageTypeTableRecord); }), kErrDecryptPage.code) << c.what;
      EXPECT_EQ(pm.Cache().Find(page_no), nullptr) << c.what;
    }
  }
}

TEST(DiskPageManager, CommitWritesPagesAndCountsOnce) {
  TempDatabasePath path;
  CreateTestDatabase(path.str());
  TKSTDiskPageManager pm;
  OpenTestDatabase(pm, path.str());
  const MainHeader before = StoredMainHeader(path.str());

  pm.ApplyChanges(0);  // nothing to commit: the file is not touched
  EXPECT_EQ(ReadWholeFile(path.str()).size(), 24956u);
  EXPECT_EQ(StoredMainHeader(path.str()).ChangeCounter, before.ChangeCounter);

  const int32_t page_no = AddFilledPage(pm, 0x11);
  MainHeader after = StoredMainHeader(path.str());
  EXPECT_EQ(after.ChangeCounter, before.ChangeCounter + 1);
  EXPECT_EQ(after.CommitState, kCommitStateConsistent);
  EXPECT_EQ(after.HighestUsedPage, page_no);
  EXPECT_EQ(ReadWholeFile(path.str())[PageAt(page_no) + 40], 0x11);

  // A changed page reaches the file only with the commit.
  {
    TKSTPageRef p(pm.GetPage(0, page_no, true, kPageTypeTableRecord));
    p->Data()[0] = 0x22;
    p->SetDirty(true);
  }
  EXPECT_EQ(ReadWholeFile(path.str())[PageAt(page_no) + 40], 0x11);
  pm.ApplyChanges(0);
  EXPECT_EQ(ReadWholeFile(path.str())[PageAt(page_no) + 40], 0x22);
  EXPECT_EQ(StoredMainHeader(path.str()).ChangeCounter, before.ChangeCounter + 2);
}

TEST(DiskPageManager, RollbackGivesNumbersBackAndKeepsTheStoredPage) {
  TempDatabasePath path;
  CreateTestDatabase(path.str());
  TKSTDiskPageManager pm;
  OpenTestDatabase(pm, path.str());
  const int32_t kept = AddFilledPage(pm, 0x11);
  const int32_t counter = StoredMainHeader(path.str()).ChangeCounter;
  {
    TKSTPageRef p(pm.GetPage(0, kept, true, kPageTypeTableRecord));
    p->Data()[0] = 0x99;
    p->SetDirty(true);
    TKSTPageRef added(pm.AddPage(0, kPageTypeTableRecord));
    EXPECT_EQ(added->PageNo(), kept + 1);
  }
  EXPECT_EQ(StoredMainHeader(path.str()).HighestUsedPage, kept + 1);  // allocation is not transactional
  pm.CancelChanges(0);
  EXPECT_EQ(StoredMainHeader(path.str()).HighestUsedPage, kept);
  EXPECT_EQ(StoredMainHeader(path.str()).ChangeCounter, counter);
  TKSTPageRef p(pm.GetPage(0, kept, true, kPageTypeTableRecord));
  EXPECT_EQ(p->Data()[0], 0x11);
  // The file grew for the new page and lost the grow step again.
  EXPECT_EQ(StoredMainHeader(path.str()).TotalPageCount, 6);
  EXPECT_EQ(ReadWholeFile(path.str()).size(), static_cast<size_t>(PageAt(6)));
}

TEST(DiskPageManager, ReservedNumbersGoToTheNextPagesAndTheUnusedOnesBack) {
  TempDatabasePath path;
  CreateTestDatabase(path.str());
  TKSTDiskPageManager pm;
  OpenTestDatabase(pm, path.str());
  const int32_t first = AddFilledPage(pm, 1) + 1;
  std::vector<int32_t> added;
  {
    TKSTPageNoReservation reservation(pm, 5);
    // Taken at once, before any page uses them.
    EXPECT_EQ(StoredMainHeader(path.str()).HighestUsedPage, first + 4);
    for (int i = 0; i < 2; ++i) {
      TKSTPageRef p(pm.AddPage(0, kPageTypeTableRecord));
      added.push_back(p->PageNo());
    }
  }
  EXPECT_EQ(added, (std::vector<int32_t>{first, first + 1}));
  // The three left over are free again; the next page takes the first.
  EXPECT_EQ(StoredMainHeader(path.str()).HighestUsedPage, first + 1);
  for (int32_t p = first + 2; p <= first + 4; ++p) EXPECT_FALSE(pm.FreeSpaceManager()->IsPageUsed(p)) << p;
  {
    TKSTPageRef p(pm.AddPage(0, kPageTypeTableRecord));
    EXPECT_EQ(p->PageNo(), first + 2);
  }
  pm.CancelChanges(0);
  EXPECT_EQ(StoredMainHeader(path.str()).HighestUsedPage, first - 1);
}

// A transaction that adds many pages takes their numbers ahead in rounds
// under one header lock each, yet leaves the file as page-by-page
// allocations would: the same numbers, in the same order, the same counts
// in the main header once the transaction ends, and the numbers no page
// took free again.
TEST(DiskPageManager, NumbersTakenAheadLeaveTheFileAsSingleAllocationsWould) {
  constexpr int kPages = 150;
  struct Outcome {
    std::vector<int32_t> numbers;
    MainHeader header;
    int64_t lock_calls = 0;
  };
  // `commit_each`: a commit after every page, so no round takes more than one.
  auto run = [&](bool commit_each, bool roll_back) {
    TempDatabasePath path;
    CreateTestDatabase(path.str());
    Outcome out;
    TKSTDiskPageManager pm;
    OpenTestDatabase(pm, path.str());
    TFaultyFileSystem counting;
    {
      TScopedFileSystem install(counting);
      for (int i = 0; i < kPages; ++i) {
        {
          TKSTPageRef p(pm.AddPage(0, kPageTypeTableRecord));
          std::memset(p->Data(), i & 0xFF, 16);
          out.numbers.push_back(p->PageNo());
        }
        if (commit_each) pm.ApplyChanges(0);
      }
      out.lock_calls = counting.Calls(TFileCall::kLock);
      if (roll_back)
        pm.CancelChanges(0);
      else
        pm.ApplyChanges(0);
    }
    out.header = StoredMainHeader(path.str());
    for (int32_t p = out.header.HighestUsedPage + 1; p < out.header.TotalPageCount; ++p)
      EXPECT_FALSE(pm.FreeSpaceManager()->IsPageUsed(p)) << p;
    return out;
  };
  const Outcome single = run(true, false);
  const Outcome ahead = run(false, false);
  EXPECT_EQ(ahead.numbers, single.numbers);
  EXPECT_EQ(ahead.header.HighestUsedPage, single.header.HighestUsedPage);
  EXPECT_EQ(ahead.header.TotalPageCount, single.header.TotalPageCount);
  // Rounds of 1, 2, 4, ... 32 pages: a handful of header locks, not one
  // (and a commit's) per page.
  EXPECT_LE(ahead.lock_calls, kPages / 5);
  EXPECT_GE(single.lock_calls, kPages);

  // Rolled back, the transaction leaves nothing allocated.
  const Outcome undone = run(false, true);
  TempDatabasePath fresh;
  CreateTestDatabase(fresh.str());
  EXPECT_EQ(undone.header.HighestUsedPage, StoredMainHeader(fresh.str()).HighestUsedPage);
}

// Pages written ahead of the commit leave the file exactly as the same pages
// added to the session and committed would: numbers, headers (type, owner,
// new-page version advanced once), CRC and cipher, plain or encrypted; also
// across a hole in the numbers and over more pages than one write takes.
TEST(DiskPageManager, PagesWrittenAheadMatchCommittedNewPagesByteForByte) {
  constexpr int32_t kCount = 150;
  constexpr int32_t kOwner = 77;
  const int32_t d = kPageSize - 40;
  std::vector<uint8_t> data(static_cast<size_t>(kCount) * d);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + i / 4001);
  for (const TKSTPassword& password : {TKSTPassword{}, TKSTPassword{"jelsz\xf3", 3}}) {
    SCOPED_TRACE(password.Password.empty() ? "plain" : "encrypted");
    std::vector<uint8_t> files[2];
    std::vector<int32_t> numbers[2];
    int32_t holes[2] = {};
    for (int ahead = 0; ahead < 2; ++ahead) {
      TempDatabasePath path;
      platform::SetRandSeed(4242);
      CreateTestDatabase(path.str(), password);
      TKSTDiskPageManager pm;
      OpenTestDatabase(pm, path.str(), password);
      // A hole at the second of three pages: the next number taken is the
      // hole's, the ones after it follow the last page.
      const int32_t a = AddFilledPage(pm, 1);
      const int32_t hole = AddFilledPage(pm, 2);
      AddFilledPage(pm, 3);
      ASSERT_EQ(hole, a + 1);
      pm.RemovePage(0, hole);
      pm.ApplyChanges(0);
      holes[ahead] = hole;
      ASSERT_FALSE(pm.FreeSpaceManager()->IsPageUsed(hole));
      if (ahead) {
        pm.WriteNewPages(0, kPageTypeTableBlob, kOwner, data.data(), kCount, numbers[ahead]);
      } else {
        for (int32_t i = 0; i < kCount; ++i) {
          TKSTPageRef p(pm.AddPage(0, kPageTypeTableBlob));
          p->SetOwnerObjectID(kOwner);
          std::memcpy(p->Data(), data.data() + static_cast<size_t>(i) * d, static_cast<size_t>(d));
          numbers[ahead].push_back(p->PageNo());
        }
      }
      pm.ApplyChanges(0);
      files[ahead] = ReadWholeFile(path.str());
      // Read back through the manager, checked as any page is.
      TKSTDiskPageManager again;
      OpenTestDatabase(again, path.str(), password);
      TKSTPageRef last(again.GetPage(0, numbers[ahead].back(), true, kPageTypeTableBlob));
      EXPECT_EQ(std::memcmp(last->Data(), data.data() + static_cast<size_t>(kCount - 1) * d, static_cast<size_t>(d)), 0);
      EXPECT_EQ(last->OwnerObjectID(), kOwner);
    }
    EXPECT_EQ(numbers[1], numbers[0]);
    EXPECT_EQ(numbers[1][0], holes[1]);
    EXPECT_NE(numbers[1][1], numbers[1][0] + 1);  // the hole, then the end of the file
    EXPECT_TRUE(files[1] == files[0]);
  }
}

// The numbers of pages written ahead are the session's new pages: a rollback
// releases them (each marked freed in the file) like those of AddPage.
TEST(DiskPageManager, RollbackReleasesPagesWrittenAhead) {
  TempDatabasePath path;
  CreateTestDatabase(path.str());
  TKSTDiskPageManager pm;
  OpenTestDatabase(pm, path.str());
  const int32_t kept = AddFilledPage(pm, 0x11);
  const int32_t counter = StoredMainHeader(path.str()).ChangeCounter;
  std::vector<uint8_t> data(static_cast<size_t>(3) * (kPageSize - 40), 0xAB);
  std::vector<int32_t> numbers;
  pm.WriteNewPages(0, kPageTypeTableBlob, 5, data.data(), 3, numbers);
  EXPECT_EQ(numbers, (std::vector<int32_t>{kept + 1, kept + 2, kept + 3}));
  EXPECT_EQ(StoredMainHeader(path.str()).HighestUsedPage, kept + 3);
  EXPECT_TRUE(pm.HasPendingChanges(0));
  pm.CancelChanges(0);
  EXPECT_EQ(StoredMainHeader(path.str()).HighestUsedPage, kept);
  EXPECT_EQ(StoredMainHeader(path.str()).ChangeCounter, counter);
  for (const int32_t p : numbers) EXPECT_FALSE(pm.FreeSpaceManager()->IsPageUsed(p)) << p;
}

TEST(DiskPageManager, RemovedPageIsReleasedByTheCommit) {
  TempDatabasePath path;
  CreateTestDatabase(path.str());
  TKSTDiskPageManager pm;
  OpenTestDatabase(pm, path.str());
  const int32_t a = AddFilledPage(pm, 1);
  const int32_t b = AddFilledPage(pm, 2);
  pm.RemovePage(0, a);
  {
    TKSTPageRef p(pm.GetPage(0, a, true, kPageTypeTableRecord));  // still readable
    EXPECT_EQ(p->Data()[0], 1);
  }
  pm.ApplyChanges(0);
  EXPECT_EQ(DecodeInt32(ReadWholeFile(path.str()).data() + PageAt(a) + 4), kFreedPageVersion);
  TKSTPageRef reused(pm.AddPage(1, kPageTypeTableRecord));
  EXPECT_EQ(reused->PageNo(), a);
  EXPECT_EQ(reused->Data()[0], 0);  // not the old cached image
  EXPECT_NE(b, a);
  reused.Reset();
  pm.CancelChanges(1);
}

TEST(DiskPageManager, CommitFreesTheGivenUpPagesAfterItsWritesEachOnce) {
  TempDatabasePath path;
  CreateTestDatabase(path.str());
  TKSTDiskPageManager pm;
  OpenTestDatabase(pm, path.str());
  const int32_t a = AddFilledPage(pm, 1);
  const int32_t b = AddFilledPage(pm, 2);
  {
    TKSTPageRef p(pm.GetPage(0, b, true, kPageTypeTableRecord));
    p->Data()[0] = 3;
    p->SetDirty(true);
  }
  pm.RemovePage(0, a);
  pm.RemovePage(0, a);
  {
    // The disk refuses a's freed marker, and whatever follows at its place:
    // b is written all the same, and the commit stands with a still taken.
    TFaultyFileSystem faulty;
    faulty.Add({.call = TFileCall::kWrite,
                .nth = 1,
                .times = platform::kEveryCall,
                .position = pm.PageOffset(a) + int64_t{PageHeader::kPageVersionOffset}});
    TScopedFileSystem install(faulty);
    EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(0); }), 0);
  }
  EXPECT_EQ(ReadWholeFile(path.str())[static_cast<size_t>(PageAt(b) + kPageHeaderLength)], 3);
  EXPECT_TRUE(pm.FreeSpaceManager()->IsPageUsed(a));
  EXPECT_FALSE(pm.HasPendingChanges(0));
  EXPECT_EQ(StoredMainHeader(path.str()).CommitState, kCommitStateConsistent);
  // Given up twice, freed once.
  const int32_t c = AddFilledPage(pm, 4);
  pm.RemovePage(0, c);
  pm.RemovePage(0, c);
  EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(0); }), 0);
  EXPECT_FALSE(pm.FreeSpaceManager()->IsPageUsed(c));
  EXPECT_EQ(DecodeInt32(ReadWholeFile(path.str()).data() + PageAt(c) + 4), kFreedPageVersion);
}

TEST(DiskPageManager, PageVersionAdvancesAndWraps) {
  TempDatabasePath path;
  CreateTestDatabase(path.str());
  TKSTDiskPageManager pm;
  OpenTestDatabase(pm, path.str());
  const int32_t page_no = AddFilledPage(pm, 0);
  struct Case {
    int32_t cached, stored;
  } cases[] = {{5, 6}, {0x7FFFFFFB, 0x7FFFFFFC}, {0x7FFFFFFC, 0}, {kFreedPageVersion, 0}, {-3, 0}};
  for (const Case& c : cases) {
    {
      TKSTPageRef p(pm.GetPage(0, page_no, true, kPageTypeTableRecord));
      p->SetPageVersion(c.cached);
      p->SetDirty(true);
    }
    pm.ApplyChanges(0);
    EXPECT_EQ(DecodeInt32(ReadWholeFile(path.str()).data() + PageAt(page_no) + 4), c.stored) << c.cached;
  }
}

TEST(DiskPageManager, FailedWriteNeverEncryptsTheCachedImage) {
  const TKSTPassword password{"secret", caTwofish_128};
  TempDatabasePath path;
  CreateTestDatabase(path.str(), password);
  {
    TKSTDiskPageManager pm;
    OpenTestDatabase(pm, path.str(), password);
    const int32_t page_no = AddFilledPage(pm, 0x77);
    {
      TKSTPageRef p(pm.GetPage(0, page_no, true, kPageTypeTableRecord));
      p->Data()[0] = 0x78;
      p->SetDirty(true);
    }
    {
      // Write 1 is the main header (CommitState 1), write 2 the page.
      TFaultyFileSystem full_disk;
      full_disk.Add({.call = TFileCall::kWrite, .nth = 2, .times = platform::kEveryCall, .error = ENOSPC});
      TScopedFileSystem install(full_disk);
      EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(0); }), kErrWritePage.code);
    }
    EXPECT_EQ(pm.SessionPages(0)->Find(page_no)->Data()[1], 0x77);  // still plain
    pm.ApplyChanges(0);
  }
  TKSTDiskPageManager pm;
  OpenTestDatabase(pm, path.str(), password);
  TKSTPageRef p(pm.GetPage(0, 5, true, kPageTypeTableRecord));
  EXPECT_EQ(p->Data()[0], 0x78);
  EXPECT_EQ(p->Data()[1], 0x77);
  EXPECT_EQ(p->Data()[4000], 0x77);
}

// A page whose read fails is handed out as a fresh image carrying the freed
// marker, never with whatever its buffer held: readers take it as holding
// nothing, and a reader that expects a type gets 20153.
TEST(DiskPageManager, FailedReadGivesAFreshImageMarkedFreed) {
  TempDatabasePath path;
  CreateTestDatabase(path.str());
  int32_t page_no = -1;
  {
    TKSTDiskPageManager pm;
    OpenTestDatabase(pm, path.str());
    page_no = AddFilledPage(pm, 0x5A);
  }
  TKSTDiskPageManager pm;
  OpenTestDatabase(pm, path.str());
  TFaultyFileSystem broken;
  broken.Add({.call = TFileCall::kRead, .times = platform::kEveryCall, .position = PageAt(page_no)});
  TScopedFileSystem install(broken);
  EXPECT_EQ(CodeOf([&] { pm.GetPage(0, page_no, false, kPageTypeTableRecord); }), kErrInvalidPageType.code);
  TKSTPageRef p(pm.GetPage(0, page_no, false, kAnyPageType));
  EXPECT_EQ(p->PageVersion(), kFreedPageVersion);
  EXPECT_EQ(p->PageType(), 0);
  EXPECT_EQ(p->NextPageNo(), -1);
  const std::vector<uint8_t> zeros(static_cast<size_t>(p->DataSize()), 0);
  EXPECT_EQ(std::vector<uint8_t>(p->Data(), p->Data() + p->DataSize()), zeros);
}

// The bytes of a database whose pages 5, 6 and 7 hold 5, 6 and 7.
// Pages 5 to 9, each filled with its number.
std::vector<uint8_t> FiveFilledPages() {
  TempDatabasePath path;
  CreateTestDatabase(path.str());
  {
    TKSTDiskPageManager pm;
    OpenTestDatabase(pm, path.str());
    for (uint8_t fill : {5, 6, 7, 8, 9}) AddFilledPage(pm, fill);
  }
  return ReadWholeFile(path.str());
}

// The pages a commit writes with one write each: no two follow each other
// (consecutive ones go out together, ConsecutivePagesGoOutWithOneWrite).
constexpr int32_t kChangedPages[] = {5, 7, 9};

// Fills the data areas of `pages` with 0xEE, not committed.
void ChangePages(TKSTDiskPageManager& pm, std::initializer_list<int32_t> pages = {5, 7, 9}) {
  for (int32_t page_no : pages) {
    TKSTPageRef p(pm.GetPage(0, page_no, true, kPageTypeTableRecord));
    std::memset(p->Data(), 0xEE, p->DataSize());
    p->SetDirty(true);
  }
}

// A commit whose page write fails (the disk is full or broken) raises the
// write's code and leaves the file marked as not consistent: it still opens,
// and it reports that it needs attention. Pages written before the failure are
// on disk, the failed and later ones are not.
TEST(DiskPageManager, FailedPageWriteLeavesAFileThatOpensMarkedUnfinished) {
  struct Case {
    const char* what;
    std::vector<TFileFault> faults;  // counted from the commit's first write, the main header
    int pages_written;               // of pages 5, 7 and 9
    int32_t torn_page = -1;          // its first 100 bytes went out
  };
  const TFileFault short_second_page{.call = TFileCall::kWrite, .nth = 3, .action = TFileFault::kShortWrite,
                                     .keep = 100};
  const Case cases[] = {
      {"first page write fails", {{.call = TFileCall::kWrite, .nth = 2, .times = platform::kEveryCall}}, 0},
      {"third page write fails", {{.call = TFileCall::kWrite, .nth = 4, .times = platform::kEveryCall}}, 2},
      {"second page torn, then the disk is full",
       {short_second_page, {.call = TFileCall::kWrite, .nth = 4, .times = platform::kEveryCall, .error = ENOSPC}},
       1,
       7},
  };
  const auto pristine = FiveFilledPages();

  for (const Case& c : cases) {
    TempDatabasePath path;
    test::WriteWholeFile(path.str(), pristine);
    {
      TKSTDiskPageManager pm;
      OpenTestDatabase(pm, path.str());
      ChangePages(pm);
      TFaultyFileSystem failing;
      for (const TFileFault& f : c.faults) failing.Add(f);
      TScopedFileSystem install(failing);
      EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(0); }), kErrWritePage.code) << c.what;
      pm.CancelChanges(0);
    }
    EXPECT_EQ(StoredMainHeader(path.str()).CommitState, kCommitStateWriting) << c.what;
    const auto after = ReadWholeFile(path.str());
    for (int i = 0; i < 3; ++i) {
      const int32_t page_no = kChangedPages[i];
      EXPECT_EQ(after[PageAt(page_no) + 200], i < c.pages_written ? 0xEE : page_no) << c.what << " page " << page_no;
    }
    if (c.torn_page >= 0) {
      EXPECT_EQ(after[PageAt(c.torn_page) + 40], 0xEE) << c.what;
    }

    TKSTDiskPageManager pm;
    bool needs_repair = false;
    OpenTestDatabase(pm, path.str(), {}, false, &needs_repair);
    EXPECT_TRUE(needs_repair) << c.what;
    TKSTPageRef p(pm.GetPage(0, 9, true, kPageTypeTableRecord));
    EXPECT_EQ(p->Data()[0], 9) << c.what;
  }
}

// A commit writes a run of consecutive pages with one write: a failure of
// that write counts for the whole run (none of its pages leaves the
// session's changes), and a torn one leaves the pages before the tear
// written, the rest not.
TEST(DiskPageManager, ConsecutivePagesGoOutWithOneWrite) {
  const auto pristine = FiveFilledPages();
  const int32_t page = static_cast<int32_t>(kPageSize);
  struct Case {
    const char* what;
    std::vector<TFileFault> faults;  // counted from the commit's first write, the main header
    int pages_written;               // of pages 5 to 9, in order
    int32_t torn_page = -1;          // its first 100 bytes went out
  };
  const Case cases[] = {
      {"the run's write succeeds", {}, 5},
      {"the run's write fails", {{.call = TFileCall::kWrite, .nth = 2, .times = platform::kEveryCall}}, 0},
      {"the run is torn inside its third page",
       {{.call = TFileCall::kWrite, .nth = 2, .action = TFileFault::kShortWrite, .keep = 2 * page + 100},
        {.call = TFileCall::kWrite, .nth = 3, .times = platform::kEveryCall, .error = ENOSPC}},
       2,
       7},
  };
  for (const Case& c : cases) {
    TempDatabasePath path;
    test::WriteWholeFile(path.str(), pristine);
    {
      TKSTDiskPageManager pm;
      OpenTestDatabase(pm, path.str());
      ChangePages(pm, {5, 6, 7, 8, 9});
      TFaultyFileSystem failing;
      for (const TFileFault& f : c.faults) failing.Add(f);
      TScopedFileSystem install(failing);
      if (c.faults.empty()) {
        pm.ApplyChanges(0);
        // The main header, the run, the main header.
        EXPECT_EQ(failing.Calls(TFileCall::kWrite), 3) << c.what;
      } else {
        EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(0); }), kErrWritePage.code) << c.what;
        // Every page of the failed run is still the session's to throw away.
        EXPECT_EQ(pm.SessionPages(0)->Count(), 5) << c.what;
        pm.CancelChanges(0);
      }
    }
    const auto after = ReadWholeFile(path.str());
    for (int32_t page_no = 5; page_no <= 9; ++page_no)
      EXPECT_EQ(after[PageAt(page_no) + 200], page_no - 5 < c.pages_written ? 0xEE : page_no)
          << c.what << " page " << page_no;
    if (c.torn_page >= 0) {
      EXPECT_EQ(after[PageAt(c.torn_page) + 40], 0xEE) << c.what;
    }
    TKSTDiskPageManager pm;
    bool needs_repair = false;
    OpenTestDatabase(pm, path.str(), {}, false, &needs_repair);
    EXPECT_EQ(needs_repair, !c.faults.empty()) << c.what;
    for (int32_t page_no = 5; page_no <= 9; ++page_no) {
      TKSTPageRef p(pm.GetPage(0, page_no, true, kPageTypeTableRecord));
      EXPECT_EQ(p->Data()[500], page_no - 5 < c.pages_written ? 0xEE : page_no) << c.what << " page " << page_no;
    }
  }
}

TEST(DiskPageManager, CacheCapacityFollowsFreeMemory) {
  TKSTMemoryManager& mm = MemoryManager();
  const int64_t old_limit = mm.AllocationLimit();
  mm.SetAllocationLimit(mm.AllocatedBytes() + 10 * 65536 + 100);
  TKSTDiskPageManager small;
  mm.SetAllocationLimit(old_limit);
  EXPECT_LE(small.CacheCapacity(), 10);
  EXPECT_GE(small.CacheCapacity(), 0);
  TKSTDiskPageManager normal;
  EXPECT_LE(normal.CacheCapacity(), 1000);
}

TEST(DiskPageManager, MultiUserCacheTrustsOnlyTheSameTableAndCounter) {
  TempDatabasePath path;
  CreateTestDatabase(path.str());
  TKSTDiskPageManager pm;
  OpenTestDatabase(pm, path.str(), {}, true);
  ASSERT_TRUE(pm.MultiUser());
  const int32_t page_no = AddFilledPage(pm, 0x10);
  auto& book = pm.CacheBookkeeping();
  book.AddReadLock(0, 7);
  book.SetStamp(0, 7, 3);
  book.PushCurrentTable(0, 7);
  { TKSTPageRef p(pm.GetPage(0, page_no, true, kPageTypeTableRecord)); }
  TKSTPage* cached = pm.Cache().Find(page_no);
  ASSERT_NE(cached, nullptr);
  EXPECT_TRUE(pm.IsPageCurrent(0, cached));

  // Table 8 has reached the same counter value: its stamp says nothing
  // about a page last seen for table 7.
  book.AddReadLock(0, 8);
  book.SetStamp(0, 8, 3);
  book.PushCurrentTable(0, 8);
  EXPECT_FALSE(pm.IsPageCurrent(0, cached));
  book.PopCurrentTable(0, 8);
  EXPECT_TRUE(pm.IsPageCurrent(0, cached));
  book.RemoveReadLock(0, 7);  // the lock is gone: the stamp is forgotten
  EXPECT_FALSE(pm.IsPageCurrent(0, cached));
}

TEST(DiskPageManager, MultiUserRereadsAPageAnotherProcessRewrote) {
  TempDatabasePath path;
  CreateTestDatabase(path.str());
  TKSTDiskPageManager a, b;
  OpenTestDatabase(a, path.str(), {}, true);
  OpenTestDatabase(b, path.str(), {}, true);
  const int32_t page_no = AddFilledPage(a, 0x01);
  { TKSTPageRef p(b.GetPage(0, page_no, true, kPageTypeTableRecord)); EXPECT_EQ(p->Data()[0], 0x01); }
  {
    TKSTPageRef p(a.GetPage(0, page_no, true, kPageTypeTableRecord));
    p->Data()[0] = 0x02;
    p->SetDirty(true);
  }
  a.ApplyChanges(0);
  { TKSTPageRef p(b.GetPage(0, page_no, false, kPageTypeTableRecord)); EXPECT_EQ(p->Data()[0], 0x01); }
  { TKSTPageRef p(b.GetPage(0, page_no, true, kPageTypeTableRecord)); EXPECT_EQ(p->Data()[0], 0x02); }
}

TEST(DiskPageManager, HeaderLockNestsAndRetriesAreBounded) {
  TempDatabasePath path;
  CreateTestDatabase(path.str());
  TKSTDiskPageManager a, b;
  OpenTestDatabase(a, path.str(), {}, true);
  OpenTestDatabase(b, path.str(), {}, true);
  ASSERT_TRUE(a.LockHeader());
  ASSERT_TRUE(a.LockHeader());
  EXPECT_TRUE(a.UnlockHeader());
  {
    // A page count is read under the header lock, waited for as every
    // other take of it is.
    platform::FakeClock fake_clock;
    EXPECT_EQ(CodeOf([&] { b.GetPageCount(); }), kErrPageCountHeaderLocked.code);
    EXPECT_EQ(fake_clock.sleep_calls(), 4499u);
    EXPECT_EQ(fake_clock.slept_ms(), 4499u * 20);
    EXPECT_EQ(CodeOf([&] { AddFilledPage(b, 1); }), kErrAllocateHeaderLocked.code);
    EXPECT_EQ(fake_clock.sleep_calls(), 2u * 4499u);
  }
  EXPECT_TRUE(a.UnlockHeader());
  b.CancelChanges(0);
  EXPECT_EQ(b.GetPageCount(), 6);
  {  // the lock is given back during a wait: the commit goes on
    platform::FakeClock fake_clock;
    ASSERT_TRUE(a.LockHeader());
    fake_clock.on_sleep = [&](uint64_t call) {
      if (call == 10) a.UnlockHeader();
    };
    AddFilledPage(b, 1);
    EXPECT_EQ(fake_clock.sleep_calls(), 10u);
  }
  {  // and so does a page count read
    platform::FakeClock fake_clock;
    ASSERT_TRUE(a.LockHeader());
    fake_clock.on_sleep = [&](uint64_t call) {
      if (call == 3) a.UnlockHeader();
    };
    EXPECT_EQ(b.GetPageCount(), StoredMainHeader(path.str()).TotalPageCount);
    EXPECT_EQ(fake_clock.sleep_calls(), 3u);
  }
}

// Another process tells a page it cached from the next page of that number
// by the stored version alone: a new page never starts at a version that a
// page freed before it may have carried, whatever the process's generator
// draws. Two writers on one file whose generators draw alike (processes
// that never seed it, or seed it alike), and one writer whose generator was
// seeded again, each free a page a third process cached and take its number
// again for a page of other bytes: the third reads the new bytes.
TEST(DiskPageManager, MultiUserNewPagesNeverTakeTheVersionOfAPageAReaderCached) {
  struct Case {
    const char* name;
    bool same_writer;
  };
  for (const Case& c : {Case{"another writer", false}, Case{"the same writer", true}}) {
    SCOPED_TRACE(c.name);
    TempDatabasePath path;
    CreateTestDatabase(path.str());
    TKSTDiskPageManager first, second, reader;
    for (TKSTDiskPageManager* pm : {&first, &second, &reader}) OpenTestDatabase(*pm, path.str(), {}, true);
    TKSTDiskPageManager& again = c.same_writer ? first : second;
    platform::SetRandSeed(777);
    const int32_t page_no = AddFilledPage(first, 0x11);
    { TKSTPageRef p(reader.GetPage(0, page_no, true, kPageTypeTableRecord)); ASSERT_EQ(p->Data()[0], 0x11); }
    first.RemovePage(0, page_no);
    first.ApplyChanges(0);
    platform::SetRandSeed(777);
    ASSERT_EQ(AddFilledPage(again, 0x22), page_no);
    TKSTPageRef p(reader.GetPage(0, page_no, true, kPageTypeTableRecord));
    EXPECT_EQ(p->Data()[0], 0x22) << "the reader kept the freed page's image";
  }
}

// A file of one process keeps drawing its new pages' versions from the
// process's generator: a seeded run writes the same bytes again.
TEST(DiskPageManager, SingleUserNewPagesDrawTheirVersionsFromTheProcessGenerator) {
  TempDatabasePath path;
  CreateTestDatabase(path.str());
  TKSTDiskPageManager pm;
  OpenTestDatabase(pm, path.str());
  platform::SetRandSeed(4711);
  const int32_t expected = NextPageVersion(platform::Random(kInitialPageVersionLimit));
  platform::SetRandSeed(4711);
  const int32_t page_no = AddFilledPage(pm, 0x33);
  const auto bytes = ReadWholeFile(path.str());
  EXPECT_EQ(DecodeInt32(bytes.data() + PageAt(page_no) + 4), expected);
}

// The manager's own checks (beyond the file format's) each raise a code of
// their own, so that a report names the check that refused.
TEST(DiskPageManager, ItsOwnChecksRaiseTheirOwnCodes) {
  TempDatabasePath path, other;
  CreateTestDatabase(path.str());
  TKSTDiskPageManager closed, open, holder;
  OpenTestDatabase(open, path.str(), {}, true);
  OpenTestDatabase(holder, path.str(), {}, true);
  // Runs the action while another manager of the file holds the header lock.
  auto while_held = [&](const std::function<void()>& action) {
    holder.LockHeader();
    struct Unlock {
      TKSTDiskPageManager& m;
      ~Unlock() { m.UnlockHeader(); }
    } unlock{holder};
    action();
  };
  struct Case {
    const char* what;
    std::function<void()> action;
    const TKSTError& error;
  };
  const Case cases[] = {
      {"a page of a closed file", [&] { closed.GetPage(0, 5, true, kAnyPageType); }, kErrPageStoreClosed},
      {"a new page of a closed file", [&] { closed.AddPage(0, kPageTypeTableRecord); }, kErrPageStoreClosed},
      {"a page count of a closed file", [&] { closed.GetPageCount(); }, kErrPageStoreClosed},
      {"a create while open", [&] { open.CreateDatabaseFile(other.str(), {}, 8, 4096); }, kErrCreateWhileOpen},
      {"an open while open",
       [&] {
         bool multi_user = false, needs_repair = false, read_only = false;
         open.OpenDatabaseFile(path.str(), {}, multi_user, false, needs_repair, read_only);
       },
       kErrOpenWhileOpen},
      {"a page size below the minimum", [&] { closed.CreateDatabaseFile(other.str(), {}, 8, 256); },
       kErrCreateGeometry},
      {"no pages per extent", [&] { closed.CreateDatabaseFile(other.str(), {}, 0, 4096); }, kErrCreateGeometry},
      {"a release past the end", [&] { open.ReleasePageNo(100); }, kErrReleaseNotAddressable},
      {"a release under another's header lock", [&] { while_held([&] { open.ReleasePageNo(4); }); },
       kErrReleaseHeaderLocked},
      {"a truncate under another's header lock", [&] { while_held([&] { open.TruncateFile(); }); },
       kErrTruncateHeaderLocked},
  };
  platform::FakeClock fake_clock;
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.action), c.error.code) << c.what;
  EXPECT_EQ(StoredMainHeader(path.str()).TotalPageCount, 6);
}

TEST(DiskPageManager, ObjectIdsOfAReadOnlyFileAreNotStored) {
  TempDatabasePath path;
  CreateTestDatabase(path.str());
  {
    TKSTDiskPageManager pm;
    OpenTestDatabase(pm, path.str());
    EXPECT_EQ(pm.GetNextObjectID(), 1);
  }
  TKSTDiskPageManager pm;
  bool multi_user = true, needs_repair = false, read_only = true;
  pm.OpenDatabaseFile(path.str(), {}, multi_user, false, needs_repair, read_only);
  const auto before = ReadWholeFile(path.str());
  platform::SetRandSeed(12345);
  const int32_t expected = 2 + [] {
    platform::SetRandSeed(12345);
    return platform::Random(10000);
  }();
  platform::SetRandSeed(12345);
  EXPECT_EQ(pm.GetNextObjectID(), expected);
  EXPECT_EQ(ReadWholeFile(path.str()), before);
}

TEST(DiskPageManager, FileWithTheReadOnlyAttributeOpensReadOnlySingleUser) {
  TempDatabasePath path;
  CreateTestDatabase(path.str());
  ASSERT_EQ(::chmod(path.str().c_str(), 0444), 0);
  TKSTDiskPageManager pm;
  bool multi_user = true, needs_repair = true, read_only = false;
  pm.OpenDatabaseFile(path.str(), {}, multi_user, false, needs_repair, read_only);
  EXPECT_TRUE(read_only);
  EXPECT_FALSE(multi_user);
  EXPECT_FALSE(needs_repair);
  EXPECT_TRUE(pm.ReadOnly());
  TKSTPageRef dir(pm.GetPage(0, SystemDirectoryPageNo, true, kPageTypeFileSystemDirectory));
  EXPECT_EQ(dir->PageType(), kPageTypeFileSystemDirectory);
}

// Another handle on the file when it is opened: one that holds the file to
// itself (a repair, a copy) refuses the open (30364), however the open is
// set up, also when it lets go between the open's looks at the file (then
// the open writes); one that writes makes a single-user open read-only.
// Releases the holder when the file is opened for the nth time.
class ReleasingFileSystem : public platform::TForwardingFileSystem {
 public:
  ReleasingFileSystem(const std::string& path, platform::TFileHandle& holder, int release_at)
      : TForwardingFileSystem(platform::RealFileSystem()), path_(path), holder_(holder), release_at_(release_at) {}
  int Open(const char* path, int flags, mode_t mode) override {
    if (path_ == path && ++opens_ == release_at_) holder_.Close();
    return TForwardingFileSystem::Open(path, flags, mode);
  }

 private:
  std::string path_;
  platform::TFileHandle& holder_;
  int release_at_;
  int opens_ = 0;
};

TEST(DiskPageManager, AFileAnotherHandleHoldsToItselfRefusesTheOpenOrIsWrittenNeverOpensForReadingAlone) {
  struct Case {
    const char* what;
    platform::TFileShare holder_share;
    bool multi_user;
    int release_at;  // the open of the file that finds the holder gone; 0: it stays
    int32_t error;   // 0: opened
    bool read_only;
  };
  const Case cases[] = {
      {"held to itself, multi-user", platform::TFileShare::kExclusive, true, 0, kErrCannotOpenFile.code, false},
      {"held to itself, single-user", platform::TFileShare::kExclusive, false, 0, kErrCannotOpenFile.code, false},
      {"let go after the first look, multi-user", platform::TFileShare::kExclusive, true, 2, 0, false},
      {"let go after the first look, single-user", platform::TFileShare::kExclusive, false, 2, 0, false},
      {"let go later, multi-user", platform::TFileShare::kExclusive, true, 3, 0, false},
      {"another writer, multi-user", platform::TFileShare::kReadWrite, true, 0, 0, false},
      {"another writer, single-user", platform::TFileShare::kReadWrite, false, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDatabasePath path;
    CreateTestDatabase(path.str());
    platform::TFileHandle holder;
    ASSERT_EQ(holder.Open(path.str(), platform::TFileAccess::kReadWrite, c.holder_share), 0u);
    ReleasingFileSystem fs(path.str(), holder, c.release_at);
    TScopedFileSystem install(fs);
    TKSTDiskPageManager pm;
    bool multi_user = c.multi_user, needs_repair = false, read_only = false;
    const int32_t error = CodeOf([&] { pm.OpenDatabaseFile(path.str(), {}, multi_user, false, needs_repair, read_only); });
    EXPECT_EQ(error, c.error);
    if (error != 0) continue;
    EXPECT_EQ(read_only, c.read_only);
    EXPECT_EQ(pm.ReadOnly(), c.read_only);
    if (c.read_only) continue;
    // The open writes: a commit reaches the file.
    const int32_t page_no = AddFilledPage(pm, 0x5A);
    holder.Close();
    pm.CloseDatabaseFile();
    EXPECT_EQ(ReadWholeFile(path.str())[PageAt(page_no) + 40], 0x5A);
  }
}

TEST(DiskPageManager, TruncateDropsTheFreeTail) {
  TempDatabasePath path;
  CreateTestDatabase(path.str());
  TKSTDiskPageManager pm;
  OpenTestDatabase(pm, path.str());
  pm.TruncateFile();
  EXPECT_EQ(StoredMainHeader(path.str()).TotalPageCount, 5);
  EXPECT_EQ(ReadWholeFile(path.str()).size(), static_cast<size_t>(PageAt(5)));
  EXPECT_EQ(AddFilledPage(pm, 1), 5);  // grows again
}

// ---- A commit cut short by the death of its process ----
//
// The child opens the database, changes three pages and commits; the file
// system kills it (SIGKILL, no clean-up) before its n-th page write.

int CrashingCommit() {
  const std::string path = kst::test::ChildVar("KST_PAGER_PATH");
  const int kill_at = std::atoi(kst::test::ChildVar("KST_PAGER_KILL_AT").c_str());
  TKSTDiskPageManager pm;
  OpenTestDatabase(pm, path);
  ChangePages(pm);
  // The commit's write 1 is the main header with CommitState 1; writes 2 to
  // 4 are the pages 5, 7 and 9.
  TFaultyFileSystem killer;
  if (kill_at > 0) killer.Add({.call = TFileCall::kWrite, .nth = 1 + kill_at, .action = TFileFault::kKill});
  TScopedFileSystem install(killer);
  pm.ApplyChanges(0);
  return 0;
}

struct PagerChild {
  PagerChild() {
    if (std::getenv("KST_PAGER_PATH")) std::exit(CrashingCommit());
  }
} pager_child;

TEST(DiskPageManager, CrashDuringCommitLeavesTheFileMarkedUntilRepair) {
  const auto pristine = FiveFilledPages();

  for (int kill_at = 1; kill_at <= 3; ++kill_at) {
    TempDatabasePath path;
    test::WriteWholeFile(path.str(), pristine);
    EXPECT_EQ(kst::test::RunChild({{"KST_PAGER_PATH", path.str()}, {"KST_PAGER_KILL_AT", std::to_string(kill_at)}}),
              -1);
    const auto after = ReadWholeFile(path.str());
    for (int i = 0; i < 3; ++i) {  // pages before the n-th write went out
      const int32_t page_no = kChangedPages[i];
      EXPECT_EQ(after[PageAt(page_no) + 40], i + 1 < kill_at ? 0xEE : page_no) << kill_at;
    }
    EXPECT_EQ(StoredMainHeader(path.str()).CommitState, kCommitStateWriting) << kill_at;

    TKSTDiskPageManager pm;
    bool needs_repair = false;
    OpenTestDatabase(pm, path.str(), {}, false, &needs_repair);
    EXPECT_TRUE(needs_repair);
    const int32_t counter = StoredMainHeader(path.str()).ChangeCounter;
    AddFilledPage(pm, 0x44);
    EXPECT_EQ(StoredMainHeader(path.str()).CommitState, kCommitStateWriting) << kill_at;
    EXPECT_EQ(StoredMainHeader(path.str()).ChangeCounter, counter + 1);
  }

  // The same child without the kill finishes its commit.
  TempDatabasePath path;
  test::WriteWholeFile(path.str(), pristine);
  EXPECT_EQ(kst::test::RunChild({{"KST_PAGER_PATH", path.str()}, {"KST_PAGER_KILL_AT", "0"}}), 0);
  EXPECT_EQ(StoredMainHeader(path.str()).CommitState, kCommitStateConsistent);
}

}  // namespace
}  // namespace kst
