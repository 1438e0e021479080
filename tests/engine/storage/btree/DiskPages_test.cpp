// B-trees on the pages of a database file: the page manager base serves the
// disk page manager's 40-byte-header pages of type 12 as it serves the
// memory engine's header-less ones, and the trees survive closing the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/storage/btree/PageDirectory.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/format/PageFormat.h"
#include "platform/sys/File.h"
#include "tests/support/TempDir.h"

namespace kst {
namespace {

constexpr TKSTSessionID kPagesSession = 0;

TEST(DiskPages, DirectoryOnADatabaseFileSurvivesReopening) {
  const std::string path = kst::test::TemporaryFolder() + "/kst_btree_" + std::to_string(::getpid()) + ".kdb";
  int32_t root = -1;
  {
    TKSTDiskPageManager pm;
    pm.CreateDatabaseFile(path, {}, 8, 4096);
    EXPECT_EQ(pm.DataSize(), 4056);
    TKSTBTreeRecordPageIndex dir(&pm);
    dir.RecordsPerPage = 20;
    dir.CreateRoot(kPagesSession);
    for (int32_t p = 1000; p < 3000; ++p) dir.AddRecords(kPagesSession, p, p % 20 + 1);
    for (int32_t p = 1000; p < 3000; p += 3) dir.RemoveRecord(kPagesSession, p, 0);
    pm.ApplyChanges(kPagesSession);
    root = dir.RootPage();
    TKSTPageRef page(pm.GetPage(kPagesSession, root, false, kAnyPageType));
    EXPECT_EQ(page->PageType(), kPageTypeTableIndex);
  }
  TKSTDiskPageManager pm;
  bool multi_user = false, needs_repair = false, read_only = false;
  pm.OpenDatabaseFile(path, {}, multi_user, false, needs_repair, read_only);
  TKSTBTreeRecordPageIndex dir(&pm);
  dir.RecordsPerPage = 20;
  dir.SetRootPage(root);
  int32_t expected = 0;
  for (int32_t p = 1000; p < 3000; ++p)
    if ((p - 1000) % 3 != 0) expected += p % 20 + 1;
  EXPECT_EQ(dir.CheckRecordCount(kPagesSession, expected), expected);
  int32_t page = 0, ordinal = 0;
  dir.RecNoToPage(kPagesSession, page, ordinal, 0);
  EXPECT_EQ(page, 1001);
  {
    TKSTBTreePage top(&pm, &dir.KeyRef());
    top.Load(kPagesSession, root, 0);
    EXPECT_FALSE(top.IsLeaf());
    TKSTKeyPath check;
    top.CheckIntegrity(kPagesSession, check);
  }
  pm.CloseDatabaseFile();
  std::remove(path.c_str());
}

}  // namespace
}  // namespace kst
