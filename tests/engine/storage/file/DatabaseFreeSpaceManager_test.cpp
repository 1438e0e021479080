// Page allocation, release, growth and shrinking through the free-space
// maps, also across the places where map pages stand. Large files are sparse:
// only the map pages are written.
#include "engine/storage/file/DatabaseFreeSpaceManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/storage/file/FileErrors.h"
#include "engine/storage/file/DiskPageManager.h"
#include "platform/sys/FaultyFileSystem.h"
#include "tests/engine/storage/file/DiskTestDatabase.h"
#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;
using test::TempDatabasePath;

constexpr int64_t kPFS1 = 32448;   // the second PFS page (D = 4056)
constexpr int64_t kPFS4 = 129792;  // a PFS page with an EAM page after it

class FreeSpaceMaps : public testing::Test {
 protected:
  void SetUp() override {
    pm_.CreateDatabaseFile(path_.str(), {}, pages_per_extent_, 4096);
    fsm_ = pm_.FreeSpaceManager();
  }

  int32_t Allocate() { return fsm_->AllocatePage(); }
  void Free(int32_t page_no) { fsm_->FreePage(page_no); }
  MainHeader Stored() {
    pm_.ReadMainHeader();
    return pm_.GetMainHeader();
  }
  // The stored page's type and first data bytes, read past the cache.
  uint8_t FirstDataByte(int64_t page_no) {
    TKSTPage page(&pm_, static_cast<int32_t>(page_no));
    pm_.ReadPage(&page);
    return page.Data()[0];
  }
  uint16_t TypeOf(int64_t page_no) {
    TKSTPage page(&pm_, static_cast<int32_t>(page_no));
    pm_.ReadPage(&page);
    return page.PageType();
  }
  bool PfsBit(int64_t page_no) {
    const auto bit = fsm_->Geometry().PFSBit(page_no);
    TKSTPage page(&pm_, static_cast<int32_t>(bit.map_page));
    pm_.ReadPage(&page);
    return (page.Data()[bit.byte] >> bit.shift) & 1;
  }

  // Makes the file t pages long with every page up to h in use and the maps
  // saying so, as if it had been filled page by page.
  void FillTo(int32_t t, int32_t h) { FillFile(pm_, t, h); }
  static void FillFile(TKSTDiskPageManager& pm, int32_t t, int32_t h) {
    const FreeSpaceMapGeometry& g = pm.FreeSpaceManager()->Geometry();
    pm.ReadMainHeader();
    pm.ExtendFile(t - pm.GetMainHeader().TotalPageCount);
    auto used = [&](int64_t p) { return p < t && (p <= h || g.IsMapPage(p)); };
    for (int64_t k = 0; k * g.PagesPerPFS() < t; ++k) {
      TKSTPage page(&pm, static_cast<int32_t>(k * g.PagesPerPFS()));
      page.AllocateBuffer();
      page.SetPageType(kPageTypePFS);
      for (int64_t p = k * g.PagesPerPFS(); p < std::min<int64_t>(t, (k + 1) * g.PagesPerPFS()); ++p)
        if (used(p)) {
          const auto bit = g.PFSBit(p);
          page.Data()[bit.byte] |= static_cast<uint8_t>(1 << bit.shift);
        }
      pm.WritePage(&page);
    }
    const int32_t e = g.PagesPerExtent();
    for (int64_t k = 0; g.EAMPageNo(k) < t; ++k) {
      TKSTPage page(&pm, static_cast<int32_t>(g.EAMPageNo(k)));
      page.AllocateBuffer();
      page.SetPageType(kPageTypeEAM);
      for (int64_t x = k * g.ExtentsPerEAM(); x < (k + 1) * g.ExtentsPerEAM() && x * e < t; ++x) {
        int used_count = 0;
        for (int64_t p = x * e; p < (x + 1) * e; ++p) used_count += used(p);
        const int value = used_count == e ? 3 : 1;
        const auto pair = g.EAMBits(x);
        page.Data()[pair.byte] |= static_cast<uint8_t>(value << pair.shift);
      }
      pm.WritePage(&page);
    }
    pm.MutableMainHeader().HighestUsedPage = h;
    pm.WriteMainHeader();
  }

  uint16_t pages_per_extent_ = 8;
  TempDatabasePath path_;
  TKSTDiskPageManager pm_;
  TKSTDatabaseFreeSpaceManager* fsm_ = nullptr;
};

// One page per extent: EAM pages stand at multiples of 16224 that are not
// multiples of 32448.
class FreeSpaceMapsOnePagePerExtent : public FreeSpaceMaps {
 protected:
  FreeSpaceMapsOnePagePerExtent() { pages_per_extent_ = 1; }
};

TEST_F(FreeSpaceMaps, FirstAllocationMakesTheMapsAndTheRoomForTheSystemFiles) {
  EXPECT_EQ(Allocate(), 2);
  EXPECT_EQ(Stored().TotalPageCount, 6);
  EXPECT_EQ(TypeOf(0), kPageTypePFS);
  EXPECT_EQ(TypeOf(1), kPageTypeEAM);
  EXPECT_EQ(Allocate(), 3);
  EXPECT_EQ(Allocate(), 4);
  EXPECT_EQ(Stored().TotalPageCount, 6);
  EXPECT_EQ(Stored().HighestUsedPage, 4);
  EXPECT_TRUE(fsm_->IsPageUsed(1));
  EXPECT_FALSE(fsm_->IsPageUsed(5));
}

TEST_F(FreeSpaceMaps, FullFileGrowsByAStepAndShrinksBackWhenTheTailIsFree) {
  for (int32_t expected = 2; expected <= 5; ++expected) EXPECT_EQ(Allocate(), expected);
  EXPECT_EQ(Allocate(), 6);  // grows by max(6 div 10, 8)
  EXPECT_EQ(Stored().TotalPageCount, 14);
  Free(6);
  EXPECT_EQ(Stored().HighestUsedPage, 5);
  EXPECT_EQ(Stored().TotalPageCount, 6);
  EXPECT_EQ(CodeOf([&] { Free(5); Free(5); }), kErrPageAlreadyFree.code);
  EXPECT_EQ(CodeOf([&] { Free(1); }), kErrMapPageNotDeletable.code);
  EXPECT_EQ(CodeOf([&] { Free(6); }), kErrPfsBitNotAddressable.code);
}

TEST(FreeSpaceMapsStopped, ShrinkStoppedBetweenItsHeaderWritesLeavesAFileThatOpens) {
  // Freeing page 6 of 14 cuts the file back to 6 pages and lowers
  // HighestUsedPage from 6 to 5; the change is stopped at its first and at
  // its second main-header write, as by a crash or a failing disk.
  for (int stop_at : {1, 2}) {
    TempDatabasePath path;
    {
      TKSTDiskPageManager pm;
      pm.CreateDatabaseFile(path.str(), {}, 8, 4096);
      TKSTDatabaseFreeSpaceManager* fsm = pm.FreeSpaceManager();
      while (fsm->AllocatePage() < 6) {
      }
      ASSERT_EQ(test::StoredMainHeader(path.str()).TotalPageCount, 14);
      // The main header lies at position 0 of the file.
      platform::TFaultyFileSystem failing;
      failing.Add({.call = platform::TFileCall::kWrite, .nth = stop_at, .times = platform::kEveryCall,
                   .error = EIO, .position = 0});
      platform::TScopedFileSystem install(failing);
      EXPECT_EQ(CodeOf([&] { fsm->FreePage(6); }), kErrWriteMainHeader.code) << stop_at;
    }
    const MainHeader stored = test::StoredMainHeader(path.str());
    EXPECT_LT(stored.HighestUsedPage, stored.TotalPageCount) << stop_at;
    EXPECT_GE(test::ReadWholeFile(path.str()).size(), 380u + 4096u * stored.TotalPageCount) << stop_at;
    TKSTDiskPageManager pm;
    test::OpenTestDatabase(pm, path.str());
    EXPECT_EQ(pm.FreeSpaceManager()->AllocatePage(), 6) << stop_at;
  }
}

TEST_F(FreeSpaceMaps, FreedPageIsHandedOutAgainBeforeTheFileGrows) {
  FillTo(200, 199);
  Free(100);
  EXPECT_FALSE(PfsBit(100));
  EXPECT_EQ(Allocate(), 100);
  EXPECT_EQ(Stored().TotalPageCount, 200);
}

TEST_F(FreeSpaceMaps, APageInUseThatADamagedMapCallsFreeIsNeverHandedOut) {
  FillTo(200, 199);
  // Pages 50..55 hold a table's records; a damaged PFS page calls them free.
  for (int32_t p = 50; p <= 55; ++p) {
    TKSTPage page(&pm_, p);
    page.AllocateBuffer();
    page.SetPageType(kPageTypeTableRecord);
    page.SetPageVersion(7);
    pm_.WritePage(&page);
  }
  {
    TKSTPage pfs(&pm_, 0);
    pm_.ReadPage(&pfs);
    for (int32_t p = 50; p <= 55; ++p) {
      const auto bit = fsm_->Geometry().PFSBit(p);
      pfs.Data()[bit.byte] &= static_cast<uint8_t>(~(1u << bit.shift));
    }
    pm_.WritePage(&pfs);
    fsm_->ForgetMaps();
  }
  Free(100);
  // The search passes over them (marking them used again, which mends the
  // map) to the page that is free.
  EXPECT_EQ(Allocate(), 100);
  for (int32_t p = 50; p <= 55; ++p) EXPECT_TRUE(PfsBit(p)) << p;
  EXPECT_EQ(TypeOf(50), kPageTypeTableRecord);
}

TEST_F(FreeSpaceMaps, AllocationCrossesTheSecondPfsPage) {
  FillTo(32440, 32439);
  EXPECT_EQ(Allocate(), 32440);
  EXPECT_EQ(Stored().TotalPageCount, 32440 + 3244);
  EXPECT_EQ(TypeOf(kPFS1), kPageTypePFS);
  for (int32_t p = 32441; p < kPFS1; ++p) EXPECT_EQ(Allocate(), p);
  EXPECT_EQ(Allocate(), kPFS1 + 1);  // the map page is skipped
  EXPECT_TRUE(PfsBit(kPFS1));
  EXPECT_TRUE(PfsBit(kPFS1 + 1));
  // Freeing the page above the map page finds the highest used one below it.
  Free(static_cast<int32_t>(kPFS1 + 1));
  EXPECT_EQ(Stored().HighestUsedPage, kPFS1 - 1);
  EXPECT_EQ(CodeOf([&] { pm_.GetPage(0, static_cast<int32_t>(kPFS1), false, kAnyPageType); }),
            kErrMapPageNotDeletable.code);
}

TEST_F(FreeSpaceMaps, AllocationCrossesAPfsAndEamPair) {
  FillTo(129780, 129779);
  EXPECT_EQ(Allocate(), 129780);  // the file grows past the pair
  EXPECT_EQ(Stored().TotalPageCount, 129780 + 12978);
  EXPECT_EQ(TypeOf(kPFS4), kPageTypePFS);
  EXPECT_EQ(TypeOf(kPFS4 + 1), kPageTypeEAM);
  // The last EAM page's range is searched first; the pair is skipped.
  EXPECT_EQ(Allocate(), kPFS4 + 2);
  EXPECT_EQ(FirstDataByte(kPFS4), 0x07);      // itself, the EAM page, the new page
  EXPECT_EQ(FirstDataByte(kPFS4 + 1), 0x01);  // extent 16224 has free pages
  EXPECT_EQ(CodeOf([&] { Free(static_cast<int32_t>(kPFS4 + 1)); }), kErrMapPageNotDeletable.code);

  Free(static_cast<int32_t>(kPFS4 + 2));
  EXPECT_EQ(Stored().HighestUsedPage, 129780);  // found below the pair
  Free(5);  // far below, in the first PFS page's range
  EXPECT_FALSE(PfsBit(5));
  EXPECT_EQ(Allocate(), kPFS4 + 2);
  EXPECT_EQ(Stored().HighestUsedPage, kPFS4 + 2);
}

TEST_F(FreeSpaceMaps, ShrinkNeverCutsTheEamPageAfterItsPfsPage) {
  // A free tail of one grow step would end the file right after the PFS
  // page at 129792; the EAM page after it must stay.
  FillTo(144214, static_cast<int32_t>(kPFS4 + 2));
  Free(static_cast<int32_t>(kPFS4 + 2));
  EXPECT_EQ(Stored().HighestUsedPage, kPFS4 - 1);
  EXPECT_EQ(Stored().TotalPageCount, kPFS4 + 2);
  EXPECT_EQ(TypeOf(kPFS4 + 1), kPageTypeEAM);
  // And the file grows again from there.
  EXPECT_EQ(Allocate(), kPFS4 + 2);
  EXPECT_EQ(Allocate(), kPFS4 + 3);
  EXPECT_GT(Stored().TotalPageCount, kPFS4 + 3);
}

TEST_F(FreeSpaceMaps, GrowthMakesAnEamPageMissingAtTheOldEnd) {
  // A file cut between the pair by an earlier shrink.
  FillTo(static_cast<int32_t>(kPFS4 + 1), static_cast<int32_t>(kPFS4 - 1));
  EXPECT_EQ(Allocate(), kPFS4 + 2);
  EXPECT_EQ(TypeOf(kPFS4 + 1), kPageTypeEAM);
  EXPECT_TRUE(PfsBit(kPFS4 + 1));
  EXPECT_EQ(Allocate(), kPFS4 + 3);
}

// Growth creates an EAM page and marks it used in its PFS page, but leaves
// its own extent's pair as the new page holds it ("has a free page"); the
// pages after it fill their extents. The stored byte is 0xFD, not 0xFF.
TEST_F(FreeSpaceMapsOnePagePerExtent, NewEamPageLeavesItsOwnExtentAsCreated) {
  constexpr int64_t kEAM1 = 16224;
  FillTo(16220, 16219);
  EXPECT_EQ(Allocate(), 16220);  // grows past the EAM page
  EXPECT_EQ(TypeOf(kEAM1), kPageTypeEAM);
  EXPECT_TRUE(PfsBit(kEAM1));
  EXPECT_EQ(FirstDataByte(kEAM1), 0x01);
  for (int64_t p = 16221; p < kEAM1; ++p) EXPECT_EQ(Allocate(), p);
  for (int64_t p = kEAM1 + 1; p <= kEAM1 + 3; ++p) EXPECT_EQ(Allocate(), p);
  EXPECT_EQ(FirstDataByte(kEAM1), 0xFD);
  // The stale pair sends the search to the EAM page's own extent; the first
  // free page of the PFS page that covers it is the answer all the same.
  EXPECT_EQ(Allocate(), kEAM1 + 4);
}

TEST_F(FreeSpaceMaps, WrongMapPageTypeIsReported) {
  Allocate();
  TKSTPage eam(&pm_, 1);
  pm_.ReadPage(&eam);
  eam.SetPageType(kPageTypeTableRecord);
  pm_.WritePage(&eam);
  const std::string message = test::MessageOf([&] { Allocate(); }, kErrFindFreeWrongType.code);
  EXPECT_NE(message.find("Found 'TableRecord Page', but expecting: 'EAM Page'"), std::string::npos) << message;
}

// The data areas of every map page below T, which is what the maps say.
std::vector<std::vector<uint8_t>> MapContents(TKSTDiskPageManager& pm) {
  const FreeSpaceMapGeometry& g = pm.FreeSpaceManager()->Geometry();
  pm.ReadMainHeader();
  std::vector<std::vector<uint8_t>> maps;
  for (int32_t p = 0; p < pm.GetMainHeader().TotalPageCount; ++p) {
    if (!g.IsMapPage(p)) continue;
    TKSTPage page(&pm, p);
    pm.ReadPage(&page);
    maps.emplace_back(page.Data(), page.Data() + pm.DataSize());
  }
  return maps;
}

TEST_F(FreeSpaceMaps, BatchHandsOutWhatSingleAllocationsWouldAndLeavesTheSameMaps) {
  // Free pages left below the second PFS page, then growth past it, then a
  // page freed far below: the batch meets each on the way.
  FillTo(32440, 32439);
  Free(100);
  TempDatabasePath twin_path;
  test::WriteWholeFile(twin_path.str(), test::ReadWholeFile(path_.str()));

  std::vector<int32_t> single;
  for (int i = 0; i < 12; ++i) single.push_back(Allocate());
  EXPECT_EQ(single[0], 100);
  EXPECT_EQ(single[1], 32440);       // the file grows
  EXPECT_EQ(single[9], kPFS1 + 1);  // the map page is skipped

  TKSTDiskPageManager twin;
  test::OpenTestDatabase(twin, twin_path.str());
  std::vector<int32_t> batch{-7};  // the batch is appended
  twin.FreeSpaceManager()->AllocatePages(12, batch);
  batch.erase(batch.begin());
  EXPECT_EQ(batch, single);
  EXPECT_EQ(test::StoredMainHeader(twin_path.str()).HighestUsedPage, Stored().HighestUsedPage);
  EXPECT_EQ(test::StoredMainHeader(twin_path.str()).TotalPageCount, Stored().TotalPageCount);
  EXPECT_TRUE(MapContents(twin) == MapContents(pm_));
}

TEST_F(FreeSpaceMaps, ABatchThatGrowsOnlyForItsFirstPageStopsAtTheLastFreeOne) {
  FillTo(30, 26);  // pages 27 to 29 free
  std::vector<int32_t> pages;
  fsm_->AllocatePages(10, pages, true);
  EXPECT_EQ(pages, (std::vector<int32_t>{27, 28, 29}));
  EXPECT_EQ(Stored().TotalPageCount, 30);  // not grown for the others
  EXPECT_EQ(Stored().HighestUsedPage, 29);
  // With no page free, the first is had by growing, and the rest of the
  // growth serves the others.
  pages.clear();
  fsm_->AllocatePages(2, pages, true);
  EXPECT_EQ(pages, (std::vector<int32_t>{30, 31}));
  EXPECT_EQ(Stored().TotalPageCount, 38);  // one step: max(30 div 10, 8)
  pages.clear();
  fsm_->AllocatePages(20, pages, true);
  EXPECT_EQ(pages.size(), 6u);  // 32 to 37
  EXPECT_EQ(Stored().TotalPageCount, 38);
}

TEST_F(FreeSpaceMaps, FailedBatchHandsOutNothingAndLeavesItsPagesFree) {
  // Two free pages, then the batch must grow the file: the growth (the
  // file's resize) fails, or the first map write of the batch does.
  struct Case {
    platform::TFileCall call;
    bool grown;  // the file grew before the failure
  };
  for (const Case& c : {Case{platform::TFileCall::kTruncate, false}, Case{platform::TFileCall::kWrite, true}}) {
    TempDatabasePath path;
    TKSTDiskPageManager pm;
    pm.CreateDatabaseFile(path.str(), {}, 8, 4096);
    TKSTDatabaseFreeSpaceManager* fsm = pm.FreeSpaceManager();
    for (int32_t expected = 2; expected <= 4; ++expected) ASSERT_EQ(fsm->AllocatePage(), expected);
    const auto call = static_cast<int>(c.call);
    std::vector<int32_t> pages;
    {
      platform::TFaultyFileSystem failing;
      // Twice: the file retries a failed call once.
      failing.Add({.call = c.call, .nth = 1, .times = 2, .error = ENOSPC});
      platform::TScopedFileSystem install(failing);
      EXPECT_NE(CodeOf([&] { fsm->AllocatePages(4, pages); }), 0) << call;
    }
    EXPECT_TRUE(pages.empty()) << call;
    const MainHeader stored = test::StoredMainHeader(path.str());
    EXPECT_EQ(stored.HighestUsedPage, 4) << call;
    EXPECT_EQ(stored.TotalPageCount, c.grown ? 14 : 6) << call;
    for (int32_t p = 5; p < stored.TotalPageCount; ++p) EXPECT_FALSE(fsm->IsPageUsed(p)) << call << " " << p;
    // The next allocation takes the same pages again.
    fsm->AllocatePages(4, pages);
    EXPECT_EQ(pages, (std::vector<int32_t>{5, 6, 7, 8})) << call;
  }
}

// The maps reach the file before the header. When the header write of an
// allocation fails, the maps mark pages used that the stored counters do not
// count (above HighestUsedPage, even past TotalPageCount after a growth).
// The next allocations, by this manager or a fresh one, hand out pages that
// are really free instead of refusing a page as already used.
TEST_F(FreeSpaceMaps, MapsAheadOfAFailedHeaderWriteNeverHandOutAPageTwice) {
  TempDatabasePath path;
  std::vector<int32_t> lost;
  {
    TKSTDiskPageManager pm;
    pm.CreateDatabaseFile(path.str(), {}, 8, 4096);
    TKSTDatabaseFreeSpaceManager* fsm = pm.FreeSpaceManager();
    for (int32_t expected = 2; expected <= 4; ++expected) ASSERT_EQ(fsm->AllocatePage(), expected);
    platform::TFaultyFileSystem failing;
    // Every header write fails (twice: the file retries a failed call once).
    failing.Add({.call = platform::TFileCall::kWrite, .nth = 1, .times = platform::kEveryCall,
                 .error = ENOSPC, .position = 0});
    platform::TScopedFileSystem install(failing);
    EXPECT_NE(CodeOf([&] { fsm->AllocatePages(4, lost); }), 0);
  }
  const MainHeader stored = test::StoredMainHeader(path.str());
  EXPECT_EQ(stored.HighestUsedPage, 4);
  EXPECT_EQ(stored.TotalPageCount, 6);
  TKSTDiskPageManager pm;
  bool multi_user = false, needs_repair = false, read_only = false;
  pm.OpenDatabaseFile(path.str(), {}, multi_user, false, needs_repair, read_only);
  std::vector<int32_t> pages;
  pm.FreeSpaceManager()->AllocatePages(6, pages);
  std::set<int32_t> distinct(pages.begin(), pages.end());
  EXPECT_EQ(distinct.size(), pages.size());
  for (int32_t page : pages) EXPECT_GT(page, 4);
}

// ---- Releasing many numbers at once ----

// Bytes of the file at `offset`, read straight from it.
std::vector<uint8_t> FileBytes(const std::string& path, int64_t offset, size_t count) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  std::vector<uint8_t> bytes(count);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  return bytes;
}

// What the free-space maps leave in a file: its length, the main header,
// every map page below T (its version aside: it counts the writes) and the
// stored versions of the given pages.
struct MapsImage {
  int64_t length = 0;
  std::vector<uint8_t> header;
  std::map<int32_t, std::vector<uint8_t>> maps;
  std::vector<int32_t> versions;
  bool operator==(const MapsImage&) const = default;
};

MapsImage ImageOf(TKSTDiskPageManager& pm, const std::string& path, const std::vector<int32_t>& pages) {
  MapsImage image;
  image.length = static_cast<int64_t>(std::filesystem::file_size(path));
  image.header = FileBytes(path, pm.Offsets().MainHeaderOffset, MainHeader::kEncodedLength);
  MainHeader stored;
  stored.DecodeFrom(image.header.data(), image.header.size());
  const FreeSpaceMapGeometry& g = pm.FreeSpaceManager()->Geometry();
  for (int32_t p = 0; p < stored.TotalPageCount; ++p) {
    if (!g.IsMapPage(p)) continue;
    auto bytes = FileBytes(path, pm.PageOffset(p), pm.PageSize());
    std::fill_n(bytes.begin() + PageHeader::kPageVersionOffset, 4, 0);
    image.maps[p] = std::move(bytes);
  }
  for (int32_t p : pages) {
    const auto bytes = FileBytes(path, pm.PageOffset(p) + PageHeader::kPageVersionOffset, 4);
    image.versions.push_back(static_cast<int32_t>(platform::DecodeFixed32(bytes.data())));
  }
  return image;
}

// The page's bit in its PFS page as stored.
bool StoredPfsBit(TKSTDiskPageManager& pm, int32_t page_no) {
  const auto bit = pm.FreeSpaceManager()->Geometry().PFSBit(page_no);
  const auto bytes = FileBytes(pm.File().FileName(), pm.PageOffset(static_cast<int32_t>(bit.map_page)) +
                                                  PageHeader::kEncodedLength + bit.byte, 1);
  return (bytes[0] >> bit.shift) & 1;
}

struct ReleaseCase {
  const char* what;
  int32_t t, h;  // the file: t pages, every one up to h in use
  std::vector<int32_t> pages;
};

std::vector<int32_t> Descending(int32_t from, int32_t to) {
  std::vector<int32_t> pages;
  for (int32_t p = from; p >= to; --p) pages.push_back(p);
  return pages;
}

std::vector<int32_t> Ascending(int32_t from, int32_t to) {
  std::vector<int32_t> pages;
  for (int32_t p = from; p <= to; ++p) pages.push_back(p);
  return pages;
}

class BatchRelease : public FreeSpaceMaps {
 protected:
  // A new file of t pages, every one up to h in use.
  void MakeFile(TKSTDiskPageManager& pm, const std::string& path, int32_t t, int32_t h) {
    pm.CreateDatabaseFile(path, {}, pages_per_extent_, 4096);
    FillFile(pm, t, h);
  }

  // Releases the case's pages one at a time in one file and all at once in
  // an identical one; the two files must agree.
  void ExpectBatchMatchesSingleReleases(const ReleaseCase& c) {
    TempDatabasePath single_path, batch_path;
    TKSTDiskPageManager single, batch;
    MakeFile(single, single_path.str(), c.t, c.h);
    MakeFile(batch, batch_path.str(), c.t, c.h);
    for (int32_t p : c.pages) single.ReleasePageNo(p);
    std::vector<int32_t> pages = c.pages;
    batch.ReleasePageNos(pages);
    EXPECT_TRUE(pages.empty()) << c.what;
    const MapsImage expected = ImageOf(single, single_path.str(), c.pages);
    const MapsImage found = ImageOf(batch, batch_path.str(), c.pages);
    EXPECT_EQ(found.length, expected.length) << c.what;
    EXPECT_EQ(found.header, expected.header) << c.what;
    EXPECT_EQ(found.versions, expected.versions) << c.what;
    MainHeader stored;
    stored.DecodeFrom(found.header.data(), found.header.size());
    for (size_t i = 0; i < c.pages.size(); ++i)  // a page cut away has no version
      EXPECT_TRUE(c.pages[i] >= stored.TotalPageCount || found.versions[i] == kFreedPageVersion)
          << c.what << ": page " << c.pages[i];
    for (const auto& [page_no, bytes] : expected.maps) {
      const auto it = found.maps.find(page_no);
      ASSERT_NE(it, found.maps.end()) << c.what << ": map page " << page_no;
      EXPECT_TRUE(it->second == bytes) << c.what << ": map page " << page_no;
    }
    EXPECT_EQ(found.maps.size(), expected.maps.size()) << c.what;
  }
};

class BatchReleaseOnePagePerExtent : public BatchRelease {
 protected:
  BatchReleaseOnePagePerExtent() { pages_per_extent_ = 1; }
};

TEST_F(BatchRelease, LeavesTheFileAsReleasingOneByOne) {
  const ReleaseCase cases[] = {
      {"pages of one extent and of others, below H", 40, 39, {10, 11, 12, 20, 33}},
      {"H released first, then the next highest", 40, 39, {39, 38, 37, 12}},
      {"H among others, released later", 40, 39, {30, 39, 5, 38, 2}},
      // Each release that reaches a grow step of free tail cuts the file,
      // and the next step is a tenth of what is left.
      {"a free tail cut step by step", 200, 199, Descending(199, 150)},
      {"the same pages the other way round: one cut", 200, 199, Ascending(150, 199)},
      {"across the second PFS page, H ending below it", kPFS1 + 12, kPFS1 + 11,
       {kPFS1 + 11, 32447, kPFS1 + 1, kPFS1 + 2, kPFS1 + 7, 100, kPFS1 + 10, kPFS1 + 9, kPFS1 + 8, kPFS1 + 6,
        kPFS1 + 5, kPFS1 + 4, kPFS1 + 3}},
      {"across the EAM page after a PFS page", kPFS4 + 40, kPFS4 + 30,
       {kPFS4 + 2, kPFS4 + 30, kPFS4 - 1, 7, kPFS4 + 29, kPFS4 + 3}},
  };
  for (const ReleaseCase& c : cases) ExpectBatchMatchesSingleReleases(c);
}

TEST_F(BatchReleaseOnePagePerExtent, LeavesTheFileAsReleasingOneByOne) {
  const ReleaseCase cases[] = {
      {"across EAM and PFS pages, H among them", 33000, 32999,
       {16223, 16225, 32447, 32450, 32999, 32998, 100, 16226}},
      {"a free tail cut step by step", 100, 99, Descending(99, 60)},
  };
  for (const ReleaseCase& c : cases) ExpectBatchMatchesSingleReleases(c);
}

// A write of the batch fails (and every one after it: the disk is full).
// The numbers left to release are exactly those still marked used in the
// file, none of them above the stored H, and releasing them afterwards
// succeeds: no number is released twice, none is lost.
TEST_F(BatchReleaseOnePagePerExtent, FailedWriteLeavesExactlyTheUnreleasedNumbers) {
  const ReleaseCase cases[] = {
      {"across map pages", 33000, 32999, {16223, 16225, 32447, 32450, 32999, 100}},
      {"with a cut", 100, 99, Descending(99, 60)},
  };
  for (const ReleaseCase& c : cases) {
    int64_t writes = 0, truncates = 0;
    {
      TempDatabasePath path;
      TKSTDiskPageManager pm;
      MakeFile(pm, path.str(), c.t, c.h);
      platform::TFaultyFileSystem counting;
      platform::TScopedFileSystem install(counting);
      std::vector<int32_t> pages = c.pages;
      pm.ReleasePageNos(pages);
      writes = counting.Calls(platform::TFileCall::kWrite);
      truncates = counting.Calls(platform::TFileCall::kTruncate);
    }
    ASSERT_GT(writes, static_cast<int64_t>(c.pages.size())) << c.what;
    struct Fault {
      platform::TFileCall call;
      int64_t nth;
    };
    std::vector<Fault> faults;
    for (int64_t n = 1; n <= writes; ++n) faults.push_back({platform::TFileCall::kWrite, n});
    for (int64_t n = 1; n <= truncates; ++n) faults.push_back({platform::TFileCall::kTruncate, n});
    for (const Fault& f : faults) {
      const bool write = f.call == platform::TFileCall::kWrite;
      const std::string at = std::string(c.what) + (write ? ", write " : ", truncate ") + std::to_string(f.nth);
      TempDatabasePath path;
      TKSTDiskPageManager pm;
      MakeFile(pm, path.str(), c.t, c.h);
      std::vector<int32_t> left = c.pages;
      {
        platform::TFaultyFileSystem failing;
        failing.Add({.call = f.call, .nth = f.nth, .times = platform::kEveryCall, .error = ENOSPC});
        platform::TScopedFileSystem install(failing);
        EXPECT_NE(CodeOf([&] { pm.ReleasePageNos(left); }), 0) << at;
      }
      const MainHeader stored = test::StoredMainHeader(path.str());
      EXPECT_LT(stored.HighestUsedPage, stored.TotalPageCount) << at;
      for (int32_t p : c.pages) {
        const bool kept = std::find(left.begin(), left.end(), p) != left.end();
        EXPECT_EQ(StoredPfsBit(pm, p), kept) << at << ": page " << p;
        if (kept) {
          EXPECT_LE(p, stored.HighestUsedPage) << at << ": page " << p;
        }
      }
      EXPECT_EQ(CodeOf([&] { pm.ReleasePageNos(left); }), 0) << at;
      EXPECT_TRUE(left.empty()) << at;
      for (int32_t p : c.pages) EXPECT_FALSE(StoredPfsBit(pm, p)) << at << ": page " << p;
    }
  }
}

// ---- Map images kept between operations ----

// Two page managers on one file, both multi-user: to the maps they are two
// processes (their byte-range locks exclude each other).
class SharedMaps : public FreeSpaceMaps {
 protected:
  void SetUp() override {
    test::CreateTestDatabase(path_.str());
    test::OpenTestDatabase(a_, path_.str(), {}, true);
    test::OpenTestDatabase(b_, path_.str(), {}, true);
  }
  TKSTDatabaseFreeSpaceManager& A() { return *a_.FreeSpaceManager(); }
  TKSTDatabaseFreeSpaceManager& B() { return *b_.FreeSpaceManager(); }
  // What a manager that never saw the maps before says of the page.
  bool FreshlyUsed(int32_t page_no) {
    TKSTDiskPageManager fresh;
    test::OpenTestDatabase(fresh, path_.str(), {}, true);
    return fresh.FreeSpaceManager()->IsPageUsed(page_no);
  }

  TempDatabasePath path_;
  TKSTDiskPageManager a_, b_;
};

TEST_F(SharedMaps, AnImageTheOtherManagerChangedIsReadAgain) {
  // Two holes below the highest used page: taking one changes neither H
  // nor T, only the maps tell.
  std::vector<int32_t> pages;
  A().AllocatePages(10, pages);
  const int32_t hole1 = pages[3], hole2 = pages[6];
  A().FreePage(hole1);
  A().FreePage(hole2);
  EXPECT_EQ(A().AllocatePage(), hole1);  // A keeps images saying hole2 is free
  EXPECT_EQ(B().AllocatePage(), hole2);
  const int32_t next = A().AllocatePage();
  EXPECT_NE(next, hole2);
  EXPECT_GT(next, pages.back());
  for (int32_t p : {hole1, hole2, next}) EXPECT_TRUE(FreshlyUsed(p)) << p;
}

TEST_F(SharedMaps, AllocatingAndFreeingInTurnNeverHandsOutAPageTwice) {
  // Each step by one manager or the other; what each hands out is checked
  // against the set of pages in use and, at the end, against the file.
  std::set<int32_t> used;
  std::mt19937 random(7);
  for (int step = 0; step < 300; ++step) {
    TKSTDatabaseFreeSpaceManager& m = random() % 2 ? A() : B();
    if (!used.empty() && random() % 3 == 0) {
      auto it = used.begin();
      std::advance(it, random() % used.size());
      m.FreePage(*it);
      used.erase(it);
    } else {
      const int32_t page = m.AllocatePage();
      ASSERT_TRUE(used.insert(page).second) << "step " << step << ": page " << page << " handed out twice";
    }
  }
  TKSTDiskPageManager fresh;
  test::OpenTestDatabase(fresh, path_.str(), {}, true);
  const MainHeader stored = test::StoredMainHeader(path_.str());
  for (int32_t p = 0; p < stored.TotalPageCount; ++p) {
    if (fresh.FreeSpaceManager()->IsMapPage(p) || p < 5) continue;  // maps and system pages
    EXPECT_EQ(fresh.FreeSpaceManager()->IsPageUsed(p), used.count(p) == 1) << p;
  }
}

TEST_F(SharedMaps, AfterAFailedAllocationTheImagesAreReadAgain) {
  // A's allocation fails at its first map write: A's images may hold bits
  // that never reached the file. B then allocates; A must see the file.
  std::vector<int32_t> pages;
  {
    platform::TFaultyFileSystem failing;
    failing.Add({.call = platform::TFileCall::kWrite, .nth = 1, .times = 2, .error = ENOSPC});
    platform::TScopedFileSystem install(failing);
    EXPECT_NE(CodeOf([&] { A().AllocatePages(3, pages); }), 0);
  }
  EXPECT_TRUE(pages.empty());
  const int32_t b = B().AllocatePage();
  const int32_t a = A().AllocatePage();
  EXPECT_NE(a, b);
  EXPECT_TRUE(FreshlyUsed(a));
  EXPECT_TRUE(FreshlyUsed(b));
}

TEST_F(SharedMaps, AShrinkAndRegrowthByTheOtherManagerIsSeen) {
  // A keeps images of the maps of a long file; B frees most of it (the file
  // shrinks past a PFS page) and grows it again, making that PFS page anew.
  FillFile(a_, kPFS1 + 100, kPFS1 + 50);
  const int32_t first = A().AllocatePage();
  EXPECT_EQ(first, kPFS1 + 51);
  // A free tail of one grow step (T / 10) and a little more is cut.
  constexpr int32_t kLow = static_cast<int32_t>(kPFS1 - 3300);
  std::vector<int32_t> freed = Descending(static_cast<int32_t>(kPFS1 + 51), kLow);
  std::erase_if(freed, [&](int32_t p) { return A().IsMapPage(p); });
  B().FreePages(freed);
  const auto stored_t = [&] {
    MainHeader header;
    const auto bytes = FileBytes(path_.str(), 0, MainHeader::kEncodedLength);
    header.DecodeFrom(bytes.data(), bytes.size());
    return header.TotalPageCount;
  };
  ASSERT_LT(stored_t(), kPFS1);
  std::vector<int32_t> regrown;
  B().AllocatePages(static_cast<int32_t>(kPFS1 + 60 - kLow), regrown);
  ASSERT_GT(stored_t(), kPFS1 + 60);
  const std::set<int32_t> taken(regrown.begin(), regrown.end());
  for (int i = 0; i < 20; ++i) {
    const int32_t page = A().AllocatePage();
    EXPECT_EQ(taken.count(page), 0u) << page;
  }
}

}  // namespace
}  // namespace kst
