// The page cache and session page lists over a storage kept in memory.
#include "engine/storage/pager/PageManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/storage/pager/PagerErrors.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/MapPageManager.h"

namespace kst {
namespace {

using test::CodeOf;

using test::MapPageManager;

constexpr uint16_t kType = kPageTypeTableRecord;

TEST(SortedPageList, KeepsOrderAndFindsTheLeastRecentlyUsed) {
  MapPageManager m;
  TKSTSortedPageList list;
  for (int32_t n : {7, 3, 9, 1}) list.Add(std::make_unique<TKSTPage>(&m, n));
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.At(0)->PageNo(), 1);
  EXPECT_EQ(list.At(3)->PageNo(), 9);
  EXPECT_EQ(list.IndexOf(9), 3);
  EXPECT_EQ(list.Find(4), nullptr);
  EXPECT_EQ(list.LeastRecentlyUsed()->PageNo(), 7);
  list.Touch(list.Find(7));
  EXPECT_EQ(list.LeastRecentlyUsed()->PageNo(), 3);
  auto page = list.Delete(3);
  EXPECT_EQ(page->List(), nullptr);
  // Several at once only as listed pages in ascending order; anything else
  // leaves the list whole.
  std::vector<std::unique_ptr<TKSTPage>> taken;
  EXPECT_EQ(CodeOf([&] { list.DeleteAll({list.Find(9), list.Find(1)}, taken); }), kErrPageListPageNotFound.code);
  EXPECT_EQ(CodeOf([&] { list.DeleteAll({list.Find(1), page.get()}, taken); }), kErrPageListPageNotFound.code);
  EXPECT_TRUE(taken.empty());
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Find(1)->List(), &list);
  EXPECT_EQ(CodeOf([&] { list.Delete(3); }), kErrPageListKeyNotFound.code);
  EXPECT_EQ(CodeOf([&] { list.Touch(page.get()); }), kErrPageListPageNotFound.code);
  list.Clear();
  EXPECT_EQ(CodeOf([&] { list.Delete(1); }), kErrPageListEmpty.code);
  EXPECT_EQ(list.LeastRecentlyUsed(), nullptr);
}

// The list against a plain model under a long mixed run of adds, touches,
// lookups and deletes (the first, the last, the oldest, the newest, pages
// in between, and several at once as a commit takes them): order, lookups
// and the least recently used page must agree with the model after every
// step.
TEST(SortedPageList, AgreesWithAModelUnderMixedUse) {
  MapPageManager m;
  TKSTSortedPageList list;
  std::map<int32_t, int64_t> model;  // page -> last use
  int64_t clock = 0;
  uint32_t seed = 12345;
  auto draw = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int step = 0; step < 4000; ++step) {
    const auto page_no = static_cast<int32_t>(draw(200));
    switch (draw(5)) {
      case 0:
        if (model.count(page_no) == 0) {
          list.Add(std::make_unique<TKSTPage>(&m, page_no));
          model[page_no] = ++clock;
        }
        break;
      case 1:
        if (TKSTPage* p = list.Find(page_no)) {
          // Never a page that left the list, however recently it was found.
          ASSERT_EQ(model.count(page_no), 1u);
          ASSERT_EQ(p->PageNo(), page_no);
          list.Touch(p);
          model[page_no] = ++clock;
        } else {
          ASSERT_EQ(model.count(page_no), 0u);
        }
        break;
      case 2:
        if (model.count(page_no) != 0) {
          EXPECT_EQ(list.Delete(page_no)->PageNo(), page_no);
          model.erase(page_no);
        }
        break;
      case 3: {
        // Every k-th page from a drawn start leaves in one go.
        const uint32_t k = 1 + draw(4);
        std::vector<TKSTPage*> leaving;
        uint32_t i = 0;
        for (const auto& [number, used] : model)
          if (i++ % k == static_cast<uint32_t>(page_no) % k) leaving.push_back(list.Find(number));
        std::vector<std::unique_ptr<TKSTPage>> taken;
        list.DeleteAll(leaving, taken);
        ASSERT_EQ(taken.size(), leaving.size());
        for (size_t j = 0; j < taken.size(); ++j) {
          ASSERT_EQ(taken[j].get(), leaving[j]);
          ASSERT_EQ(taken[j]->List(), nullptr);
          ASSERT_EQ(list.Find(taken[j]->PageNo()), nullptr);
          model.erase(taken[j]->PageNo());
        }
        break;
      }
      default:
        if (!model.empty()) {  // the oldest leaves, as the cache evicts
          const int32_t oldest = list.LeastRecentlyUsed()->PageNo();
          list.Delete(oldest);
          model.erase(oldest);
        }
        break;
    }
    ASSERT_EQ(list.Count(), static_cast<int32_t>(model.size()));
    int32_t i = 0;
    for (const auto& [number, used] : model) {
      ASSERT_EQ(list.At(i)->PageNo(), number);
      ASSERT_EQ(list.IndexOf(number), i);
      ++i;
    }
    if (model.empty()) {
      ASSERT_EQ(list.LeastRecentlyUsed(), nullptr);
    } else {
      const auto oldest = std::min_element(model.begin(), model.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
      ASSERT_EQ(list.LeastRecentlyUsed()->PageNo(), oldest->first);
    }
    ASSERT_EQ(list.Find(200 + page_no), nullptr);
  }
}

// The list grows to hundreds of pages and drains again, several times, with
// numbers from runs, far-apart strides and the top of the range: after every
// change each listed number is found as the very page object that was added,
// and the numbers next to them are not found.
TEST(SortedPageList, FindsEveryListedPageWhileTheListGrowsAndDrains) {
  MapPageManager m;
  TKSTSortedPageList list;
  std::map<int32_t, TKSTPage*> model;
  uint32_t seed = 777;
  auto draw = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  auto number = [&]() -> int32_t {
    switch (draw(3)) {
      case 0: return static_cast<int32_t>(draw(600));                 // a run
      case 1: return static_cast<int32_t>(draw(600)) << 16;           // strides
      default: return INT32_MAX - static_cast<int32_t>(draw(600));    // the top
    }
  };
  for (int round = 0; round < 3; ++round) {
    for (int phase = 0; phase < 2; ++phase) {
      for (int step = 0; step < 700; ++step) {
        const bool adding = phase == 0 ? draw(4) != 0 : draw(4) == 0;
        const int32_t page_no = number();
        if (adding && model.count(page_no) == 0) {
          auto page = std::make_unique<TKSTPage>(&m, page_no);
          model[page_no] = page.get();
          list.Add(std::move(page));
        } else if (!adding && !model.empty()) {
          // The page the number falls next to leaves (the one drawn is
          // seldom listed).
          auto it = model.lower_bound(page_no);
          if (it == model.end()) it = model.begin();
          const int32_t gone = it->first;
          ASSERT_EQ(list.Find(gone), it->second);  // the last page found, then gone
          EXPECT_EQ(list.Delete(gone).get(), it->second);
          model.erase(it);
          ASSERT_EQ(list.Find(gone), nullptr);
        }
        ASSERT_EQ(list.Count(), static_cast<int32_t>(model.size()));
        for (const auto& [listed, page] : model) {
          ASSERT_EQ(list.Find(listed), page) << listed;
          if (listed < INT32_MAX && model.count(listed + 1) == 0) {
            ASSERT_EQ(list.Find(listed + 1), nullptr);
          }
        }
      }
    }
  }
  list.Clear();
  for (const auto& entry : model) EXPECT_EQ(list.Find(entry.first), nullptr);
}

TEST(PageManager, OnePageObjectPerSessionAndNoSharingWhileHeld) {
  MapPageManager m;
  m.Store(5, kType, 0xAA);
  TKSTPage* a = m.GetPage(0, 5, false, kType);
  TKSTPage* b = m.GetPage(0, 5, false, kType);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->UseCount(), 2);
  EXPECT_EQ(m.reads, 1);
  EXPECT_EQ(CodeOf([&] { m.GetPage(1, 5, false, kType); }), kErrPageUsedByOtherSession.code);
  m.PutPage(a);
  m.PutPage(b);
  TKSTPageRef c(m.GetPage(1, 5, false, kType));  // free again: the other session may have it
  EXPECT_EQ(c->Session(), 1);
  EXPECT_EQ(CodeOf([&] { m.GetPage(-1, 5, false, kType); }), kErrInvalidSessionID.code);
}

TEST(PageManager, ChangedPageMovesToItsSessionAndRollbackForgetsIt) {
  MapPageManager m;
  m.Store(5, kType, 0xAA);
  {
    TKSTPageRef p(m.GetPage(0, 5, false, kType));
    p->Data()[0] = 0x55;
    p->SetDirty(true);
  }
  EXPECT_EQ(m.Cache().Find(5), nullptr);
  ASSERT_NE(m.SessionPages(0)->Find(5), nullptr);
  {  // the same session sees its change
    TKSTPageRef p(m.GetPage(0, 5, false, kType));
    EXPECT_EQ(p->Data()[0], 0x55);
  }
  m.CancelChanges(0);
  EXPECT_EQ(m.SessionPages(0)->Count(), 0);
  TKSTPageRef p(m.GetPage(0, 5, false, kType));
  EXPECT_EQ(p->Data()[0], 0xAA);
  EXPECT_EQ(m.reads, 2);
  EXPECT_TRUE(m.written.empty());
}

TEST(PageManager, CommitWritesInAscendingOrderAndCachesThePages) {
  MapPageManager m;
  m.SetCacheCapacity(100);
  std::vector<int32_t> numbers;
  for (int i = 0; i < 3; ++i) {
    TKSTPageRef p(m.AddPage(0, kType));
    numbers.push_back(p->PageNo());
    EXPECT_TRUE(p->Dirty());
    EXPECT_EQ(p->PageType(), kType);
    EXPECT_LT(p->PageVersion(), kInitialPageVersionLimit);
  }
  m.Store(10, kType, 1);
  {
    TKSTPageRef p(m.GetPage(0, 10, false, kType));
    p->SetDirty(true);
  }
  m.ApplyChanges(0);
  EXPECT_EQ(m.written, (std::vector<int32_t>{0, 1, 2, 10}));
  EXPECT_FALSE(m.HasPendingChanges(0));
  EXPECT_EQ(m.Cache().Count(), 4);
  EXPECT_FALSE(m.Cache().Find(10)->Dirty());
  // Nothing left: a second commit writes nothing.
  m.ApplyChanges(0);
  EXPECT_EQ(m.written.size(), 4u);
  // A session the manager never saw commits nothing.
  m.ApplyChanges(7);
  EXPECT_EQ(m.SessionPages(7), nullptr);
}

// Pages that others point at are written first, so that a commit cut short
// never leaves a written page naming one that was not; the mark lasts until
// the page is written.
TEST(PageManager, MarkedPagesAreWrittenFirstEachGroupAscending) {
  MapPageManager m;
  m.SetCacheCapacity(100);
  for (int i = 0; i < 6; ++i) TKSTPageRef(m.AddPage(0, kType));  // 0..5
  m.ApplyChanges(0);
  m.written.clear();
  auto touch = [&](int32_t n, bool first) {
    TKSTPageRef p(m.GetPage(0, n, false, kType));
    p->SetDirty(true);
    if (first) p->SetWriteFirst(true);
  };
  touch(1, false);
  touch(4, true);
  touch(0, false);
  touch(5, true);
  {
    // Dirty pages put back inside a scope are marked; clean ones are not.
    TKSTWriteFirstScope scope(m);
    touch(2, false);
    TKSTPageRef(m.GetPage(0, 3, false, kType));
  }
  m.ApplyChanges(0);
  EXPECT_EQ(m.written, (std::vector<int32_t>{2, 4, 5, 0, 1}));
  // Written once, a page is no longer marked: its next change goes in order.
  m.written.clear();
  touch(4, false);
  touch(1, false);
  m.ApplyChanges(0);
  EXPECT_EQ(m.written, (std::vector<int32_t>{1, 4}));
}

TEST(PageManager, RemovedPageStaysReadableUntilCommitReleasesIt) {
  MapPageManager m;
  m.Store(4, kType, 3);
  m.Store(6, kType, 3);
  {
    TKSTPageRef p(m.GetPage(0, 4, false, kType));
  }
  m.RemovePage(0, 4);
  m.RemovePage(0, 6);  // no page object exists for it
  {
    TKSTPageRef p(m.GetPage(0, 4, false, kType));
    EXPECT_EQ(p->Data()[0], 3);
  }
  m.ApplyChanges(0);
  EXPECT_EQ(m.released, (std::vector<int32_t>{4, 6}));
  EXPECT_EQ(m.Cache().Find(4), nullptr);
}

TEST(PageManager, RollbackReleasesTheNumbersOfAddedPages) {
  MapPageManager m;
  int32_t a, b;
  {
    TKSTPageRef p(m.AddPage(0, kType));
    TKSTPageRef q(m.AddPage(0, kType));
    a = p->PageNo();
    b = q->PageNo();
  }
  m.RemovePage(0, 99);
  m.CancelChanges(0);
  EXPECT_EQ(m.released, (std::vector<int32_t>{a, b}));
  EXPECT_FALSE(m.HasPendingChanges(0));
  m.ApplyChanges(0);  // the queued removal went with the rollback
  EXPECT_EQ(m.released.size(), 2u);
}

TEST(PageManager, CommitAndRollbackRefuseHeldPages) {
  MapPageManager m;
  TKSTPage* added = m.AddPage(0, kType);
  EXPECT_EQ(CodeOf([&] { m.ApplyChanges(0); }), kErrCommitUsedPage.code);
  EXPECT_EQ(CodeOf([&] { m.CancelChanges(0); }), kErrRollbackUsedPage.code);
  EXPECT_EQ(CodeOf([&] { m.CheckAllCommitted(); }), kErrNonCommittedPages.code);
  m.PutPage(added);
  m.Store(9, kType, 0);
  TKSTPageRef cached(m.GetPage(0, 9, false, kType));
  EXPECT_EQ(CodeOf([&] { m.ApplyChanges(0); }), kErrSessionPagesNotReleased.code);
  EXPECT_TRUE(m.written.empty());  // refused before anything was written
  cached.Reset();
  m.ApplyChanges(0);
  EXPECT_EQ(m.written.size(), 1u);
}

TEST(PageManager, FailedCommitKeepsTheUnwrittenPages) {
  MapPageManager m;
  m.SetCacheCapacity(100);
  for (int i = 0; i < 3; ++i) TKSTPageRef p(m.AddPage(0, kType));
  m.fail_write_at = 1;
  EXPECT_EQ(CodeOf([&] { m.ApplyChanges(0); }), test::kFakeWriteFailed.code);
  EXPECT_EQ(m.written, (std::vector<int32_t>{0}));
  ASSERT_EQ(m.SessionPages(0)->Count(), 2);
  m.fail_write_at = -1;
  m.ApplyChanges(0);
  EXPECT_EQ(m.written, (std::vector<int32_t>{0, 1, 2}));
}

// A storage that notes, at each release, how many pages had been written.
class ReleaseOrderPageManager : public MapPageManager {
 public:
  void ReleasePageNo(int32_t page_no) override {
    written_at_release.push_back(written.size());
    MapPageManager::ReleasePageNo(page_no);
  }
  std::vector<size_t> written_at_release;
};

TEST(PageManager, CommitReleasesNothingBeforeEveryPageIsWritten) {
  // A commit cut between its writes and its releases leaves numbers taken
  // that nothing names; released first, a number would be free while the
  // unwritten pages still name it, for another writer to be handed.
  ReleaseOrderPageManager m;
  for (int32_t n : {5, 6, 7}) m.Store(n, kType, 1);
  auto change = [&](int32_t page_no) {
    TKSTPageRef p(m.GetPage(0, page_no, false, kType));
    p->Data()[0] = 9;
    p->SetDirty(true);
  };
  change(5);
  change(7);
  int32_t added = -1, added_and_removed = -1;
  {
    TKSTPageRef p(m.AddPage(0, kType));
    TKSTPageRef q(m.AddPage(0, kType));
    added = p->PageNo();
    added_and_removed = q->PageNo();
  }
  m.RemovePage(0, 7);  // changed, then given up: never written
  m.RemovePage(0, 6);
  m.RemovePage(0, added_and_removed);
  m.RemovePage(0, 6);  // released once all the same
  m.ApplyChanges(0);
  std::vector<int32_t> written = m.written;
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<int32_t>{5, added}));
  EXPECT_EQ(m.released, (std::vector<int32_t>{7, 6, added_and_removed}));
  EXPECT_EQ(m.written_at_release, (std::vector<size_t>{2, 2, 2}));
  EXPECT_EQ(m.Cache().Find(7), nullptr);
  EXPECT_FALSE(m.HasPendingChanges(0));
}

TEST(PageManager, RollbackOfACommitWhoseWriteFailedReleasesEveryNumberOnce) {
  MapPageManager m;
  m.Store(7, kType, 0);
  int32_t added;
  {
    TKSTPageRef p(m.AddPage(0, kType));
    added = p->PageNo();
  }
  {
    TKSTPageRef kept(m.AddPage(0, kType));
    m.fail_write_at = kept->PageNo();
  }
  m.RemovePage(0, added);  // added and given up in one transaction
  m.RemovePage(0, 7);
  EXPECT_EQ(CodeOf([&] { m.ApplyChanges(0); }), test::kFakeWriteFailed.code);
  // Nothing is released while pages of the commit are unwritten.
  EXPECT_TRUE(m.released.empty());
  m.fail_write_at = -1;
  m.CancelChanges(0);
  // The number nothing names goes back once; 7, which the pages on the
  // storage may still name, stays taken.
  EXPECT_EQ(m.released, (std::vector<int32_t>{added}));
  EXPECT_FALSE(m.HasPendingChanges(0));
  m.ApplyChanges(0);
  EXPECT_EQ(m.released, (std::vector<int32_t>{added}));
}

// A storage that releases a batch as it likes and fails with one number of
// the middle still in use, as a file whose map page write failed does.
class PartlyReleasingPageManager : public MapPageManager {
 public:
  void ReleasePageNos(std::vector<int32_t>& pages) override {
    std::vector<int32_t> kept;
    for (int32_t page_no : pages) {
      if (page_no == keep)
        kept.push_back(page_no);
      else
        ReleasePageNo(page_no);
    }
    pages = kept;
    if (!kept.empty()) throw EKSTException(test::kFakeReleaseFailed);
  }
  int32_t keep = -1;
};

TEST(PageManager, ReleaseFailingAfterTheWritesLeavesItsNumberTakenAndTheCommitStanding) {
  // The commit's pages are on the storage: reporting a failure would have
  // the caller take a change that stands for one that did not. The number
  // not released stays taken (nothing names it) and is never released
  // again, by a later commit or a rollback.
  for (const bool commit_again : {true, false}) {
    PartlyReleasingPageManager m;
    m.Store(7, kType, 0);
    m.Store(8, kType, 0);
    int32_t added, written;
    {
      TKSTPageRef p(m.AddPage(0, kType));
      TKSTPageRef q(m.AddPage(0, kType));
      added = p->PageNo();
      written = q->PageNo();
    }
    m.RemovePage(0, 7);
    m.RemovePage(0, added);
    m.RemovePage(0, 8);
    m.keep = added;
    EXPECT_EQ(CodeOf([&] { m.ApplyChanges(0); }), 0) << commit_again;
    EXPECT_EQ(m.written, (std::vector<int32_t>{written})) << commit_again;
    EXPECT_EQ(m.released, (std::vector<int32_t>{7, 8})) << commit_again;
    EXPECT_FALSE(m.HasPendingChanges(0)) << commit_again;
    m.keep = -1;
    if (commit_again) {
      EXPECT_EQ(CodeOf([&] { m.ApplyChanges(0); }), 0);
    } else {
      EXPECT_EQ(CodeOf([&] { m.CancelChanges(0); }), 0);
    }
    EXPECT_EQ(m.released, (std::vector<int32_t>{7, 8})) << commit_again;
  }
}

TEST(PageManager, NewPageReplacesTheSessionsOwnImageOfAFreedNumber) {
  MapPageManager m;
  int32_t freed;
  {
    TKSTPageRef p(m.AddPage(0, kType));
    freed = p->PageNo();
  }
  m.ApplyChanges(0);
  m.RemovePage(0, freed);
  m.ApplyChanges(0);
  {  // the session changes the freed number's image (a stale holder, a damaged map)
    TKSTPageRef stale(m.GetPage(0, freed, false, kAnyPageType));
    stale->Data()[0] = 0xEE;
    stale->SetDirty(true);
  }
  m.written.clear();
  {
    TKSTPageRef p(m.AddPage(0, kType));
    ASSERT_EQ(p->PageNo(), freed);
    EXPECT_EQ(p->Data()[0], 0);
    p->Data()[0] = 0x11;
  }
  ASSERT_EQ(m.SessionPages(0)->Count(), 1);
  m.ApplyChanges(0);
  EXPECT_EQ(m.written, (std::vector<int32_t>{freed}));
  EXPECT_EQ(m.StoredByte(freed), 0x11);
}

TEST(PageManager, WrongTypeNeverStaysInTheCache) {
  MapPageManager m;
  m.Store(3, kPageTypeTableBlob, 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(CodeOf([&] { m.GetPage(0, 3, false, kType); }), kErrInvalidPageType.code);
    EXPECT_EQ(m.Cache().Find(3), nullptr);
  }
  TKSTPageRef p(m.GetPage(0, 3, false, kAnyPageType));
  EXPECT_EQ(p->PageType(), kPageTypeTableBlob);
}

TEST(PageManager, CacheReleasesItsLeastRecentlyUsedPageWhenOverCapacity) {
  MapPageManager m;
  m.SetCacheCapacity(3);
  for (int32_t n = 0; n < 6; ++n) m.Store(n, kType, static_cast<uint8_t>(n));
  for (int32_t n = 0; n < 3; ++n) TKSTPageRef p(m.GetPage(0, n, false, kType));
  TKSTPageRef(m.GetPage(0, 0, false, kType)).Reset();  // page 0 used again: page 1 is now the oldest
  TKSTPageRef(m.GetPage(0, 3, false, kType)).Reset();
  EXPECT_EQ(m.Cache().Count(), 3);
  EXPECT_EQ(m.Cache().Find(1), nullptr);

  // The oldest page (2) is held: putting back another page frees nothing and
  // the cache stays one page over its capacity.
  TKSTPageRef held(m.GetPage(0, 2, false, kType));  // keeps its old stamp while held
  TKSTPageRef(m.GetPage(0, 4, false, kType)).Reset();
  EXPECT_EQ(m.Cache().Count(), 4);
  EXPECT_NE(m.Cache().Find(2), nullptr);
  held.Reset();  // its own put-back touches it and frees the now-oldest one
  EXPECT_EQ(m.Cache().Count(), 3);
  EXPECT_NE(m.Cache().Find(2), nullptr);
}

TEST(PageManager, CommitCachesOnlyWhileTheCacheHasRoom) {
  MapPageManager m;
  m.SetCacheCapacity(2);
  for (int i = 0; i < 4; ++i) TKSTPageRef p(m.AddPage(0, kType));
  m.ApplyChanges(0);
  EXPECT_EQ(m.Cache().Count(), 2);
  EXPECT_NE(m.Cache().Find(0), nullptr);
  EXPECT_NE(m.Cache().Find(1), nullptr);
}

TEST(PageManager, NewPageReplacesAStaleCachedCopyOfItsNumber) {
  MapPageManager m;
  m.Store(0, kType, 0x11);
  TKSTPageRef(m.GetPage(1, 0, false, kType)).Reset();
  m.ReleasePageNo(0);  // freed behind the cache's back, as another process would
  TKSTPageRef fresh(m.AddPage(2, kType));
  ASSERT_EQ(fresh->PageNo(), 0);
  EXPECT_EQ(m.Cache().Find(0), nullptr);
  EXPECT_EQ(fresh->Data()[0], 0);
}

TEST(PageManager, StaleCopyHeldByACallerIsFreedAtItsLastPutBack) {
  MapPageManager m;
  m.Store(0, kType, 0x11);
  TKSTPageRef old(m.GetPage(1, 0, false, kType));
  m.ReleasePageNo(0);
  TKSTPageRef fresh(m.AddPage(2, kType));
  ASSERT_EQ(fresh->PageNo(), 0);
  EXPECT_NE(old.get(), fresh.get());
  EXPECT_EQ(m.Cache().Find(0), nullptr);
  old.Reset();  // no leak under the sanitizer, no list touched
  EXPECT_EQ(m.Cache().Count(), 0);
}

// Freed page buffers are kept for the next pages, which must never show what
// the last user left in them.
TEST(PageBufferPool, APageMadeFromAKeptBufferIsZeroWhereAFreshOneWas) {
  MapPageManager m;
  m.SetCacheCapacity(0);  // every written page is freed at once
  std::vector<uint8_t> fresh_image;
  {
    TKSTPageRef p(m.AddPage(0, kType));
    fresh_image.assign(p->Buffer(), p->Buffer() + m.PageSize());
    std::memset(p->Data(), 0xAB, static_cast<size_t>(p->DataSize()));
    p->SetNextPageNo(77);
    p->SetOwnerObjectID(5);
  }
  m.ApplyChanges(0);
  ASSERT_EQ(m.BufferPool().SpareCount(), 1);
  TKSTPageRef again(m.AddPage(0, kType));
  EXPECT_EQ(m.BufferPool().SpareCount(), 0);  // the kept buffer served it
  std::vector<uint8_t> image(again->Buffer(), again->Buffer() + m.PageSize());
  // Only the version stamp of a new page is drawn at random.
  for (int i = 0; i < 4; ++i) image[PageHeader::kPageVersionOffset + i] = fresh_image[PageHeader::kPageVersionOffset + i];
  EXPECT_EQ(image, fresh_image);
}

TEST(PageBufferPool, APageReadIntoAKeptBufferHoldsOnlyTheStoredBytes) {
  MapPageManager m;
  m.SetCacheCapacity(0);
  m.Store(3, kType, 0x11);
  {
    TKSTPageRef p(m.AddPage(0, kType));
    std::memset(p->Data(), 0xAB, static_cast<size_t>(p->DataSize()));
  }
  m.CancelChanges(0);
  ASSERT_EQ(m.BufferPool().SpareCount(), 1);
  TKSTPageRef read(m.GetPage(0, 3, false, kType));
  EXPECT_EQ(m.BufferPool().SpareCount(), 0);
  EXPECT_TRUE(std::all_of(read->Data(), read->Data() + read->DataSize(), [](uint8_t b) { return b == 0x11; }));
}

TEST(PageBufferPool, KeepsOnlyPageSizedBuffersAndNoMoreThanItsBound) {
  MapPageManager m(4096, 40);
  const int32_t capacity = m.BufferPool().Capacity();
  ASSERT_GT(capacity, 0);
  m.SetCacheCapacity(0);
  {
    // An image enlarged past the page size goes back to the heap.
    TKSTPageRef p(m.AddPage(0, kType));
    p->ReallocBuffer(5000);
  }
  m.CancelChanges(0);
  EXPECT_EQ(m.BufferPool().SpareCount(), 0);
  for (int32_t i = 0; i < capacity + 10; ++i) TKSTPageRef(m.AddPage(0, kType)).Reset();
  m.CancelChanges(0);
  EXPECT_EQ(m.BufferPool().SpareCount(), capacity);
  // A new page size drops the buffers of the old one.
  m.BufferPool().SetBufferSize(8192);
  EXPECT_EQ(m.BufferPool().SpareCount(), 0);
}

TEST(Page, SessionStampsBelongToOneTable) {
  MapPageManager m;
  TKSTPage page(&m, 1);
  int32_t stamp = 0;
  EXPECT_FALSE(page.GetSessionStamp(0, 7, &stamp));
  page.SetSessionStamp(3, 7, 42);
  ASSERT_TRUE(page.GetSessionStamp(3, 7, &stamp));
  EXPECT_EQ(stamp, 42);
  EXPECT_FALSE(page.GetSessionStamp(3, 8, &stamp));  // same counter value, other table
  EXPECT_FALSE(page.GetSessionStamp(2, 7, &stamp));
  page.SetSessionStamp(-2, 7, 1);
  EXPECT_TRUE(page.GetSessionStamp(-2, 7, &stamp));
}

TEST(Page, ReallocKeepsTheImage) {
  MapPageManager m;
  TKSTPage page(&m, 1);
  EXPECT_EQ(CodeOf([&] { page.ReallocBuffer(256); }), kErrPageBufferNil.code);
  page.AllocateBuffer();
  EXPECT_EQ(std::memcmp(page.Buffer(), "KSTP", 4), 0);
  EXPECT_EQ(page.NextPageNo(), -1);
  EXPECT_EQ(page.OwnerObjectID(), -1);
  page.Data()[5] = 9;
  EXPECT_EQ(CodeOf([&] { page.ReallocBuffer(100); }), kErrInvalidPageModification.code);
  page.ReallocBuffer(256);
  EXPECT_EQ(page.Data()[5], 9);
  TKSTPageController c(&page);
  EXPECT_EQ(c.DataSize(), 88);
  c.SetDirty(true);
  EXPECT_TRUE(page.Dirty());
}

}  // namespace
}  // namespace kst
