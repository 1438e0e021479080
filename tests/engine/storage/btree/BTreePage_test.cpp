// B-tree pages: insert with splits, delete with merges and root collapse,
// find, seek, integrity, and damaged pages refused.
#include "engine/storage/btree/BTreePage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "engine/storage/btree/BTreeDeleteRun.h"
#include "engine/storage/btree/BTreeErrors.h"
#include "engine/storage/pager/MemoryPageManager.h"
#include "tests/support/EngineErrorCapture.h"
#include "tests/support/FakeKeyTable.h"
#include "tests/support/MapPageManager.h"

namespace kst {
namespace {

using test::CodeOf;
using test::FakeKeyTable;
using test::MapPageManager;

using Bytes = std::vector<uint8_t>;
using Entry = std::pair<int32_t, TKSTRecordID>;

constexpr TKSTSessionID kSession = 0;

// Leaves of `n` INTEGER entries (11 bytes) on pages with a 40-byte header.
uint16_t PageSizeForLeafOf(int n) { return static_cast<uint16_t>(40 + 18 + n * 11); }

// A tree of INTEGER keys with RecordID values over any page manager.
class IntTree {
 public:
  explicit IntTree(TKSTPageManager* m) : m_(m) {
    table_.AddField("K", fkInteger);
    test::SetIndexColumns(index_, {{"K"}});
    ref_.Setup(index_, &table_);
    ref_.SetValueSize(6);
    TKSTBTreePage root(m_, &ref_);
    root.New(kSession, 0);
    root.InitRoot();
    root.SetDirty(true);
    root_no_ = root.PageNo();
  }

  Bytes Key(int32_t k) {
    record_ = table_.NewRecord();
    table_.SetInt(record_, "K", k);
    Bytes key(static_cast<size_t>(ref_.KeySize()));
    ref_.KeyFromRecord(record_.data(), key.data());
    return key;
  }
  static Bytes Value(TKSTRecordID id) {
    Bytes v(6);
    id.EncodeTo(v.data());
    return v;
  }
  // Operations from the root, each with a fresh path.
  void Insert(int32_t k, TKSTRecordID id) {
    Root().InsertKey(kSession, Key(k).data(), path, Value(id).data());
  }
  bool Delete(int32_t k, TKSTRecordID id) { return Root().DeleteKey(kSession, Key(k).data(), path, Value(id).data()); }
  // A delete as the table's index runs it: in the leaf or along the path
  // the last delete of the run left when they still lead to the entry
  // (counted in `along`), else from the root.
  bool DeleteFrom(TKSTBTreeDeleteRun& run, int32_t k, TKSTRecordID id, int& along,
                  TKSTSessionID session = kSession) {
    const Bytes key = Key(k), value = Value(id);
    root_.Release();
    const bool deleted = run.Delete(m_, &ref_, session, root_no_, key.data(), value.data());
    if (run.LastRoute() != TKSTBTreeDeleteRun::Route::FromRoot) ++along;
    return deleted;
  }
  bool Find(int32_t k, TKSTRecordID id) { return Root().FindKey(kSession, Key(k).data(), path, Value(id).data()); }
  void Check() {
    path.Clear();
    Root().CheckIntegrity(kSession, path);
  }
  bool Seek(bool forward, TKSTSeekOperator op, int32_t k) {
    return Root().Seek(kSession, forward, path, op, Key(k).data());
  }
  // The entry the path ends on.
  Entry At() {
    TKSTBTreePage leaf(m_, &ref_);
    leaf.Load(kSession, path.Last().PageNo, path.Depth() - 1);
    return {platform::DecodeInt32(leaf.GetEntryKey(path.Last().EntryNo) + 1),
            TKSTRecordID::DecodeFrom(leaf.GetEntryValue(path.Last().EntryNo))};
  }
  bool Step(bool forward) {
    TKSTPageWalkBound bound(m_);
    return StepKeyPath(m_, &ref_, kSession, path, forward, kErrDirectoryNextEmptyPath, kErrDirectoryNextLink,
                       bound);
  }
  // Every entry, first to last by the path steps, and checked last to first.
  std::vector<Entry> Contents() {
    std::vector<Entry> out, back;
    TKSTPageWalkBound bound(m_);
    if (Root().GotoFirst(kSession, path))
      do out.push_back(At());
      while (Step(true));
    if (Root().GotoLast(kSession, path))
      do back.insert(back.begin(), At());
      while (Step(false));
    EXPECT_EQ(out, back);
    return out;
  }
  TKSTBTreePage& Root() {
    path.Clear();
    root_.Load(kSession, root_no_, 0);
    return root_;
  }
  void Commit() {
    root_.Release();
    m_->ApplyChanges(kSession);
  }
  void Rollback() {
    root_.Release();
    m_->CancelChanges(kSession);
  }
  int32_t RootNo() const { return root_no_; }
  TKSTRecordKeyRef& Ref() { return ref_; }

  TKSTKeyPath path;

 private:
  TKSTPageManager* m_;
  FakeKeyTable table_;
  TKSTIndexDef index_;
  TKSTRecordKeyRef ref_;
  int32_t root_no_ = -1;
  Bytes record_;
  TKSTBTreePage root_{m_, &ref_};
};

// A look at one page of the tree.
struct PageView {
  PageView(TKSTPageManager* m, TKSTBTreeKeyRef* ref, int32_t page_no, int32_t level) : page(m, ref) {
    page.Load(kSession, page_no, level);
  }
  int32_t KeyAt(int32_t n) { return platform::DecodeInt32(page.GetEntryKey(n) + 1); }
  TKSTBTreePage page;
};

TKSTRecordID Rid(int32_t n) { return TKSTRecordID{n, 0}; }

TEST(BTreePage, FullRootLeafOfEightSplitsFourAndFive) {
  MapPageManager m(PageSizeForLeafOf(8), 40);
  IntTree t(&m);
  for (int k = 1; k <= 8; ++k) t.Insert(k, Rid(k));
  {
    PageView root(&m, &t.Ref(), t.RootNo(), 0);
    EXPECT_TRUE(root.page.IsLeaf());
    EXPECT_EQ(root.page.Count(), 8);
  }
  t.Insert(9, Rid(9));
  t.Check();
  PageView root(&m, &t.Ref(), t.RootNo(), 0);
  EXPECT_TRUE(root.page.IsRoot());
  EXPECT_FALSE(root.page.IsLeaf());
  ASSERT_EQ(root.page.Count(), 2);
  PageView left(&m, &t.Ref(), root.page.ChildPage(0), 1), right(&m, &t.Ref(), root.page.ChildPage(1), 1);
  EXPECT_EQ(left.page.Count(), 4);
  EXPECT_EQ(right.page.Count(), 5);
  EXPECT_EQ(left.KeyAt(0), 1);
  EXPECT_EQ(right.KeyAt(0), 5);
  EXPECT_EQ(root.KeyAt(1), 5);
  EXPECT_EQ(left.page.NextPage(), right.page.PageNo());
  EXPECT_EQ(right.page.PrevPage(), left.page.PageNo());
  EXPECT_EQ(left.page.PrevPage(), -1);
  EXPECT_EQ(right.page.NextPage(), -1);
  EXPECT_FALSE(left.page.IsRoot());
}

TEST(BTreePage, ADatabasePageLeafHoldsThreeHundredSixtySevenIntegerEntries) {
  MapPageManager m(4096, 40);  // D = 4056: (4056 - 18) / 11 = 367
  IntTree t(&m);
  for (int k = 0; k < 367; ++k) t.Insert(k, Rid(k));
  {
    PageView root(&m, &t.Ref(), t.RootNo(), 0);
    ASSERT_TRUE(root.page.IsLeaf());
    EXPECT_EQ(root.page.Count(), 367);
    EXPECT_EQ(root.page.GetEntrySize(), 11);
  }
  t.Insert(367, Rid(367));
  PageView root(&m, &t.Ref(), t.RootNo(), 0);
  ASSERT_FALSE(root.page.IsLeaf());
  PageView left(&m, &t.Ref(), root.page.ChildPage(0), 1), right(&m, &t.Ref(), root.page.ChildPage(1), 1);
  EXPECT_EQ(left.page.Count(), 184);
  EXPECT_EQ(right.page.Count(), 184);
}

TEST(BTreePage, EqualKeysAreOrderedByRecordIDAndDeletedOneByOne) {
  MapPageManager m(PageSizeForLeafOf(8), 40);
  IntTree t(&m);
  for (int slot : {7, 3, 9, 1, 12, 5, 11, 2, 8, 4, 10, 6}) t.Insert(42, TKSTRecordID{1, static_cast<uint16_t>(slot)});
  t.Insert(41, Rid(99));
  t.Check();
  std::vector<Entry> c = t.Contents();
  ASSERT_EQ(c.size(), 13u);
  EXPECT_EQ(c[0].first, 41);
  for (size_t i = 1; i < c.size(); ++i) EXPECT_EQ(c[i].second.SlotNo, i) << i;
  EXPECT_TRUE(t.Find(42, TKSTRecordID{1, 9}));
  EXPECT_EQ(t.At().second.SlotNo, 9);
  EXPECT_TRUE(t.Delete(42, TKSTRecordID{1, 9}));
  EXPECT_FALSE(t.Delete(42, TKSTRecordID{1, 9}));
  EXPECT_FALSE(t.Find(42, TKSTRecordID{1, 9}));
  t.Check();
  c = t.Contents();
  ASSERT_EQ(c.size(), 12u);
  for (const Entry& e : c) EXPECT_NE(e.second, (TKSTRecordID{1, 9}));
}

// Leaves of ten entries; ascending keys 10, 20, ... 160 give the leaves
// [10-50] [60-100] [110-160].
class MergeTest : public ::testing::Test {
 protected:
  MergeTest() : m(PageSizeForLeafOf(10), 40), t(&m) {
    for (int k = 10; k <= 160; k += 10) t.Insert(k, Rid(k));
    t.Commit();
  }
  std::vector<int32_t> LeafCounts() {
    std::vector<int32_t> counts;
    PageView root(&m, &t.Ref(), t.RootNo(), 0);
    for (int32_t i = 0; i < root.page.Count(); ++i) {
      PageView leaf(&m, &t.Ref(), root.page.ChildPage(i), 1);
      counts.push_back(leaf.page.Count());
    }
    return counts;
  }
  std::vector<int32_t> Keys() {
    std::vector<int32_t> keys;
    for (const Entry& e : t.Contents()) keys.push_back(e.first);
    return keys;
  }
  MapPageManager m;
  IntTree t;
};

TEST_F(MergeTest, AnUnderfullPageMergesIntoThePreviousOne) {
  ASSERT_EQ(LeafCounts(), (std::vector<int32_t>{5, 5, 6}));
  const int32_t pages = m.GetPageCount();
  ASSERT_TRUE(t.Delete(60, Rid(60)));
  t.Check();
  EXPECT_EQ(LeafCounts(), (std::vector<int32_t>{9, 6}));
  t.Commit();
  EXPECT_EQ(m.GetPageCount(), pages - 1);
  EXPECT_EQ(Keys(), (std::vector<int32_t>{10, 20, 30, 40, 50, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160}));
}

TEST_F(MergeTest, TheFirstPageMergesIntoTheNextOne) {
  ASSERT_TRUE(t.Delete(30, Rid(30)));
  t.Check();
  EXPECT_EQ(LeafCounts(), (std::vector<int32_t>{9, 6}));
  // The merged page's keys are found through the mended separators.
  for (int k : {10, 20, 40, 50, 60, 100}) EXPECT_TRUE(t.Find(k, Rid(k))) << k;
}

TEST_F(MergeTest, AnEmptiedPageBetweenFullNeighboursLeavesTheTree) {
  for (int k : {11, 12, 13, 14, 15, 111, 112, 113, 114}) t.Insert(k, Rid(k));
  ASSERT_EQ(LeafCounts(), (std::vector<int32_t>{10, 5, 10}));
  for (int k : {60, 70, 80, 90}) ASSERT_TRUE(t.Delete(k, Rid(k)));
  EXPECT_EQ(LeafCounts(), (std::vector<int32_t>{10, 1, 10}));  // neither neighbour has room
  ASSERT_TRUE(t.Delete(100, Rid(100)));
  t.Check();
  EXPECT_EQ(LeafCounts(), (std::vector<int32_t>{10, 10}));
  EXPECT_EQ(Keys().size(), 20u);
  ASSERT_TRUE(t.Root().GotoFirst(kSession, t.path));
  EXPECT_EQ(t.At().first, 10);
}

TEST_F(MergeTest, TheRootCollapsesOntoItsLastChild) {
  const int32_t root = t.RootNo();
  for (int k = 160; k >= 60; k -= 10) ASSERT_TRUE(t.Delete(k, Rid(k)));
  t.Check();
  {
    PageView view(&m, &t.Ref(), root, 0);
    EXPECT_TRUE(view.page.IsRoot());
    EXPECT_TRUE(view.page.IsLeaf());
    EXPECT_EQ(view.page.Count(), 5);
    EXPECT_EQ(view.page.PrevPage(), -1);
    EXPECT_EQ(view.page.NextPage(), -1);
  }
  t.Commit();
  EXPECT_EQ(m.GetPageCount(), 1);
  EXPECT_EQ(Keys(), (std::vector<int32_t>{10, 20, 30, 40, 50}));
}

TEST(BTreePage, SeekCases) {
  MapPageManager m(PageSizeForLeafOf(4), 40);
  IntTree t(&m);
  // 20 appears five times, over two leaves.
  for (int k : {10, 30, 40, 50}) t.Insert(k, Rid(k));
  for (int s = 1; s <= 5; ++s) t.Insert(20, Rid(s));
  t.Check();
  struct Case {
    bool forward;
    TKSTSeekOperator op;
    int32_t key;
    int32_t want_key;  // -1: no entry
    int32_t want_page = -1;
  };
  const Case cases[] = {
      {true, kSeekEqual, 20, 20, 1},    {false, kSeekEqual, 20, 20, 5},   {true, kSeekEqual, 25, -1},
      {true, kSeekGreater, 20, 30},     {true, kSeekGreaterEqual, 15, 20, 1}, {true, kSeekGreaterEqual, 51, -1},
      {true, kSeekLess, 10, -1},        {true, kSeekLess, 11, 10},        {true, kSeekLessEqual, 10, 10},
      {false, kSeekLess, 20, 10},       {false, kSeekLessEqual, 20, 20, 5}, {false, kSeekLessEqual, 5, -1},
      {false, kSeekGreaterEqual, 51, -1}, {false, kSeekGreaterEqual, 50, 50}, {false, kSeekGreater, 49, 50},
      {true, kSeekNone, 0, 10},         {false, kSeekNone, 0, 50},        {true, kSeekGreater, 50, -1},
  };
  for (const Case& c : cases) {
    const bool found = t.Seek(c.forward, c.op, c.key);
    EXPECT_EQ(found, c.want_key != -1) << c.forward << " op " << int(c.op) << " " << c.key;
    if (!found || c.want_key == -1) continue;
    const Entry e = t.At();
    EXPECT_EQ(e.first, c.want_key) << c.forward << " op " << int(c.op) << " " << c.key;
    if (c.want_page != -1) {
      EXPECT_EQ(e.second.PageNo, c.want_page) << c.forward << " op " << int(c.op);
    }
  }
}

// Every operator in both directions on a tree of several levels with runs
// of equal keys, after deletes have left separators that no longer equal
// the first keys of their subtrees: the entry found is the one a sorted
// list gives.
TEST(BTreePage, SeeksMatchASortedListAfterDeletes) {
  MapPageManager m(PageSizeForLeafOf(4), 40);
  IntTree t(&m);
  std::vector<Entry> model;
  std::mt19937 rng(5);
  for (int32_t n = 1; n <= 400; ++n) {
    const Entry e{static_cast<int32_t>(rng() % 60) * 2, Rid(n)};  // even keys, runs of equal ones
    t.Insert(e.first, e.second);
    model.push_back(e);
  }
  for (int i = 0; i < 250; ++i) {
    const size_t at = rng() % model.size();
    ASSERT_TRUE(t.Delete(model[at].first, model[at].second));
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
  }
  t.Check();
  std::sort(model.begin(), model.end(), [](const Entry& a, const Entry& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  auto holds = [](TKSTSeekOperator op, int32_t entry, int32_t key) {
    switch (op) {
      case kSeekEqual: return entry == key;
      case kSeekLess: return entry < key;
      case kSeekGreater: return entry > key;
      case kSeekLessEqual: return entry <= key;
      default: return entry >= key;
    }
  };
  for (int32_t key = -1; key <= 121; ++key) {
    for (TKSTSeekOperator op : {kSeekEqual, kSeekLess, kSeekGreater, kSeekLessEqual, kSeekGreaterEqual}) {
      for (bool forward : {true, false}) {
        std::optional<Entry> want;
        for (const Entry& e : model)
          if (holds(op, e.first, key) && (!want || !forward)) want = e;
        const bool found = t.Seek(forward, op, key);
        ASSERT_EQ(found, want.has_value()) << forward << " op " << int(op) << " key " << key;
        if (found) {
          EXPECT_EQ(t.At(), *want) << forward << " op " << int(op) << " key " << key;
        }
      }
    }
  }
}

// A split that cannot get its new pages fails the insert; the rollback
// then leaves the tree as it was committed, the page that took the entry
// included.
TEST(BTreePage, AnInsertWhoseSplitFailsIsUndoneByTheRollback) {
  for (int32_t keys : {4, 40}) {  // the root leaf splits; a leaf below the root splits
    MapPageManager m(PageSizeForLeafOf(4), 40);
    IntTree t(&m);
    for (int32_t k = 1; k <= keys; ++k) t.Insert(k * 2, Rid(k));
    t.Commit();
    const std::vector<Entry> before = t.Contents();
    m.fail_allocate = true;
    for (int32_t k = 1; k <= keys; ++k) {
      const int code = CodeOf([&] { t.Insert(k * 2 + 1, Rid(1000 + k)); });
      if (code == 0) continue;  // landed on a leaf with room
      EXPECT_EQ(code, test::kFakeAllocateFailed.code) << keys;
      t.Rollback();
    }
    m.fail_allocate = false;
    t.Rollback();
    ASSERT_NO_THROW(t.Check()) << keys;
    EXPECT_EQ(t.Contents(), before) << keys;
  }
}

TEST(BTreePage, EmptyTreeAnswersNothing) {
  TKSTMemoryPageManager m;
  IntTree t(&m);
  EXPECT_FALSE(t.Root().GotoFirst(kSession, t.path));
  EXPECT_FALSE(t.Root().GotoLast(kSession, t.path));
  EXPECT_FALSE(t.Seek(true, kSeekNone, 0));
  EXPECT_FALSE(t.Delete(1, Rid(1)));
  EXPECT_TRUE(t.Contents().empty());
  t.Check();
}

TEST(BTreePage, KeysThatDoNotFitThreeToAPageAreRefused) {
  MapPageManager m(4096, 40);  // D = 4056
  for (auto [length, code] : {std::pair{1337, 0}, std::pair{1338, 20040}}) {
    FakeKeyTable table;
    table.AddField("S", fkString, 2000);
    TKSTIndexDef index;
    test::SetIndexColumns(index, {{"S", false, false, length}});
    TKSTRecordKeyRef ref;
    ref.Setup(index, &table);
    ref.SetValueSize(6);
    EXPECT_EQ(CodeOf([&] { TKSTBTreePage page(&m, &ref); }), code) << ref.KeySize();
  }
}

// The model's entries in the tree's order: by key, then by RecordID.
std::vector<Entry> EntriesOf(const std::multimap<int32_t, TKSTRecordID>& model) {
  std::vector<Entry> entries;
  for (const auto& [k, id] : model) entries.emplace_back(k, id);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  return entries;
}

// Random inserts and deletes against a multimap, integrity checked after
// every step.
void RandomRun(TKSTPageManager* m, int steps, int key_range, unsigned seed, bool check_every_step) {
  IntTree t(m);
  std::multimap<int32_t, TKSTRecordID> model;
  std::mt19937 rng(seed);
  int32_t next_id = 1;
  for (int step = 0; step < steps; ++step) {
    const bool insert = model.empty() || rng() % 100 < 55;
    if (insert) {
      const int32_t k = static_cast<int32_t>(rng() % key_range);
      const TKSTRecordID id{next_id++, static_cast<uint16_t>(rng() % 3)};
      t.Insert(k, id);
      model.emplace(k, id);
    } else {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      ASSERT_TRUE(t.Delete(it->first, it->second)) << step;
      model.erase(it);
    }
    if (step % 50 == 0) t.Commit();
    if (check_every_step || step == steps - 1) {
      ASSERT_NO_THROW(t.Check()) << step;
      ASSERT_EQ(t.Contents(), EntriesOf(model)) << step;
    }
  }
  // Emptied again, the tree is its root leaf.
  while (!model.empty()) {
    ASSERT_TRUE(t.Delete(model.begin()->first, model.begin()->second));
    model.erase(model.begin());
  }
  t.Check();
  t.Commit();
  EXPECT_EQ(m->GetPageCount(), 1);
}

// Deletes that start from the path the last delete left: runs in key
// order (each next to the last), random ones, inserts that split pages
// under the kept path, merges, and rollbacks that put older pages back
// under it. Every delete must take exactly its entry.
TEST(BTreePage, DeletesAlongTheLastDeletesPathMatchAMultimap) {
  MapPageManager m(PageSizeForLeafOf(8), 40);
  IntTree t(&m);
  std::multimap<int32_t, TKSTRecordID> model, committed;
  std::mt19937 rng(5);
  int32_t next_id = 1;
  TKSTBTreeDeleteRun kept;
  int along = 0, deletes = 0;
  auto insert = [&](int32_t k) {
    const TKSTRecordID id{next_id++, static_cast<uint16_t>(rng() % 3)};
    t.Insert(k, id);
    model.emplace(k, id);
  };
  auto erase = [&](std::multimap<int32_t, TKSTRecordID>::iterator it) {
    ASSERT_TRUE(t.DeleteFrom(kept, it->first, it->second, along)) << deletes;
    model.erase(it);
    ++deletes;
  };
  for (int k = 0; k < 400; ++k) insert(k % 150);
  t.Commit();
  committed = model;
  for (int round = 0; round < 120; ++round) {
    switch (rng() % 5) {
      case 0:
      case 1: {  // a run in key order, forwards or backwards
        if (model.empty()) break;
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        const bool forward = rng() % 2 == 0;
        for (int n = static_cast<int>(rng() % 12); n > 0 && it != model.end(); --n) {
          auto next = forward ? std::next(it) : (it == model.begin() ? model.end() : std::prev(it));
          if (forward && next != model.end()) ++next;  // every second entry
          erase(it);
          it = next;
        }
        break;
      }
      case 2:
        for (int n = 0; n < 3 && !model.empty(); ++n) {
          auto it = model.begin();
          std::advance(it, rng() % model.size());
          erase(it);
        }
        break;
      case 3:
        for (int n = static_cast<int>(rng() % 20); n > 0; --n) insert(static_cast<int32_t>(rng() % 150));
        break;
      default:
        if (rng() % 2 == 0) {
          t.Commit();
          committed = model;
        } else {
          t.Rollback();
          model = committed;
        }
    }
    ASSERT_NO_THROW(t.Check()) << round;
    ASSERT_EQ(t.Contents(), EntriesOf(model)) << round;
  }
  // Most deletes of a run start along the kept path.
  EXPECT_GT(along, deletes / 3) << deletes;
}

// A kept path whose parent entry moved (a split further left added an entry
// before it) is refused and the delete goes from the root: the merge that
// follows must drop the parent entry of the page that leaves, not the one
// the stale path names.
TEST(BTreePage, AKeptPathIsRefusedOnceItsParentEntryMoved) {
  MapPageManager m(PageSizeForLeafOf(8), 40);
  IntTree t(&m);
  std::vector<int32_t> keys;
  for (int32_t k = 10; k <= 240; k += 10) {
    t.Insert(k, Rid(k));
    keys.push_back(k);
  }
  t.Commit();
  // The fourth leaf is filled up, so that its first deletes merge nothing.
  int32_t leaf_no = -1, first = 0;
  {
    PageView root(&m, &t.Ref(), t.RootNo(), 0);
    ASSERT_FALSE(root.page.IsLeaf());
    ASSERT_GE(root.page.Count(), 4);
    leaf_no = root.page.ChildPage(3);
    PageView leaf(&m, &t.Ref(), leaf_no, 1);
    first = leaf.KeyAt(0);
  }
  for (int32_t k = first + 1; PageView(&m, &t.Ref(), leaf_no, 1).page.Count() < 8; ++k) {
    t.Insert(k, Rid(k));
    keys.push_back(k);
  }
  std::vector<int32_t> leaf_keys;
  {
    PageView leaf(&m, &t.Ref(), leaf_no, 1);
    for (int32_t i = 0; i < leaf.page.Count(); ++i) leaf_keys.push_back(leaf.KeyAt(i));
  }
  TKSTBTreeDeleteRun kept;
  int along = 0;
  ASSERT_TRUE(t.DeleteFrom(kept, leaf_keys[0], Rid(leaf_keys[0]), along));
  std::erase(keys, leaf_keys[0]);
  ASSERT_EQ(kept.Path().Depth(), 2);
  // The first leaf splits: every later entry of the root moves up by one.
  for (int32_t k = 11; k <= 15; ++k) {
    t.Insert(k, Rid(k));
    keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end());
  for (size_t i = 1; i < leaf_keys.size(); ++i) {
    ASSERT_TRUE(t.DeleteFrom(kept, leaf_keys[i], Rid(leaf_keys[i]), along));
    std::erase(keys, leaf_keys[i]);
    ASSERT_NO_THROW(t.Check()) << i;
    std::vector<Entry> want;
    for (int32_t k : keys) want.emplace_back(k, Rid(k));
    ASSERT_EQ(t.Contents(), want) << i;
  }
  EXPECT_GT(along, 0);
  // The tree is whole from the root down: every key is found from it, also
  // once the freed pages are taken again.
  t.Commit();
  for (int32_t k = 500; k < 530; ++k) {
    t.Insert(k, Rid(k));
    keys.push_back(k);
  }
  ASSERT_NO_THROW(t.Check());
  for (int32_t k : keys) EXPECT_TRUE(t.Find(k, Rid(k))) << k;
}

// A tree of 600 keys inserted in a shuffled order (leaves about two thirds
// full), committed, and one of its leaves that holds at least 22 entries:
// a run can take several keys from it without it falling below half full.
struct RunFixture {
  explicit RunFixture(TKSTPageManager* m) : t(m) {
    std::vector<int32_t> order(600);
    for (int32_t k = 0; k < 600; ++k) order[static_cast<size_t>(k)] = k;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    for (int32_t k : order) {
      t.Insert(k, Rid(k));
      model.emplace(k, Rid(k));
    }
    t.Commit();
    committed = model;
    PageView root(m, &t.Ref(), t.RootNo(), 0);
    for (int32_t i = 1; i < root.page.Count() && leaf_keys.empty(); ++i) {
      PageView leaf(m, &t.Ref(), root.page.ChildPage(i), 1);
      if (!leaf.page.IsLeaf() || leaf.page.Count() < 22) continue;
      for (int32_t n = 0; n < leaf.page.Count(); ++n) leaf_keys.push_back(leaf.KeyAt(n));
    }
  }
  // Deletes key k through the run; the route it took.
  TKSTBTreeDeleteRun::Route Delete(int32_t k) {
    int along = 0;
    EXPECT_TRUE(t.DeleteFrom(run, k, Rid(k), along)) << k;
    model.erase(k);
    return run.LastRoute();
  }
  void ExpectWhole() {
    ASSERT_NO_THROW(t.Check());
    ASSERT_EQ(t.Contents(), EntriesOf(model));
  }
  IntTree t;
  TKSTBTreeDeleteRun run;
  std::multimap<int32_t, TKSTRecordID> model, committed;
  std::vector<int32_t> leaf_keys;
};

using Route = TKSTBTreeDeleteRun::Route;

// A run of deletes in key order goes to the leaf its last delete ended in
// without a page above it, and only while nothing may have moved the leaf
// or its entries: a commit or rollback, a page split or merged anywhere,
// a change another session committed. Each case deletes three keys of one
// leaf (from the root, along the path, then in the kept leaf), does
// something, and deletes a fourth.
TEST(BTreeDeleteRun, TrustsTheLeafItEndedInOnlyWhileNothingMayHaveMovedIt) {
  struct Case {
    const char* what;
    bool kept_after;
    std::function<void(RunFixture&, MapPageManager&)> event;
  };
  const std::vector<Case> cases = {
      {"nothing", true, [](RunFixture&, MapPageManager&) {}},
      {"a commit", false,
       [](RunFixture& f, MapPageManager&) {
         f.t.Commit();
         f.committed = f.model;
       }},
      {"a rollback", false,
       [](RunFixture& f, MapPageManager&) {
         f.t.Rollback();
         f.model = f.committed;
       }},
      {"an insert into the leaf that leaves it whole", true,
       [](RunFixture& f, MapPageManager&) {
         f.t.Insert(f.leaf_keys[7], TKSTRecordID{5000, 0});
         f.model.emplace(f.leaf_keys[7], TKSTRecordID{5000, 0});
       }},
      {"a split in another leaf", false,
       [](RunFixture& f, MapPageManager&) {
         for (int32_t k = 1000; k < 1040; ++k) {
           f.t.Insert(k, Rid(k));
           f.model.emplace(k, Rid(k));
         }
       }},
      {"a merge of other leaves", false,
       [](RunFixture& f, MapPageManager&) {
         // Keys of leaves at the other end of the tree.
         const int32_t first = f.leaf_keys[0] > 300 ? 0 : 540;
         for (int32_t k = first; k < first + 60; ++k) {
           ASSERT_TRUE(f.t.Delete(k, Rid(k)));
           f.model.erase(k);
         }
       }},
      {"another session's commit", false,
       [](RunFixture& f, MapPageManager& m) {
         // A key of a leaf this session has not changed.
         const int32_t k = f.leaf_keys[0] > 300 ? 0 : 599;
         TKSTBTreePage root(&m, &f.t.Ref());
         root.Load(1, f.t.RootNo(), 0);
         TKSTKeyPath path;
         ASSERT_TRUE(root.DeleteKey(1, f.t.Key(k).data(), path, IntTree::Value(Rid(k)).data()));
         root.Release();
         m.ApplyChanges(1);
         f.model.erase(k);
         f.committed.erase(k);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapPageManager m(PageSizeForLeafOf(32), 40);
    RunFixture f(&m);
    ASSERT_FALSE(f.leaf_keys.empty());
    const std::vector<int32_t>& keys = f.leaf_keys;
    EXPECT_EQ(f.Delete(keys[2]), Route::FromRoot);
    EXPECT_EQ(f.Delete(keys[4]), Route::Along);
    EXPECT_EQ(f.Delete(keys[6]), Route::KeptLeaf);
    c.event(f, m);
    const Route route = f.Delete(keys[8]);
    if (c.kept_after)
      EXPECT_EQ(route, Route::KeptLeaf);
    else
      EXPECT_NE(route, Route::KeptLeaf);
    f.ExpectWhole();
  }
}

// The leaf a run remembers is given up by deletes that are not the run's:
// its neighbour merges into it and the root, left with one child, takes the
// leaf's entries. The leaf's page keeps them until the commit (and holds
// too many to fall below half full), and the run must not take its next
// key from there: the key would stay in the tree.
TEST(BTreeDeleteRun, ALeafTheRootTookOverIsNotTakenAgain) {
  MapPageManager m(PageSizeForLeafOf(32), 40);
  IntTree t(&m);
  std::multimap<int32_t, TKSTRecordID> model;
  for (int32_t k = 0; k < 40; ++k) {  // leaves 0..15 and 16..39
    t.Insert(k, Rid(k));
    model.emplace(k, Rid(k));
  }
  t.Commit();
  TKSTBTreeDeleteRun run;
  int along = 0;
  for (int32_t k = 17; k <= 27; k += 2) {
    ASSERT_TRUE(t.DeleteFrom(run, k, Rid(k), along));
    model.erase(k);
  }
  ASSERT_EQ(run.LastRoute(), Route::KeptLeaf);
  ASSERT_EQ(run.Path().Depth(), 2);
  for (int32_t k = 0; k < 2; ++k) {  // the first leaf merges into the second
    ASSERT_TRUE(t.Delete(k, Rid(k)));
    model.erase(k);
  }
  ASSERT_TRUE(PageView(&m, &t.Ref(), t.RootNo(), 0).page.IsLeaf()) << "the root must have taken the leaf over";
  ASSERT_TRUE(t.DeleteFrom(run, 29, Rid(29), along));
  model.erase(29);
  EXPECT_NE(run.LastRoute(), Route::KeptLeaf);
  EXPECT_FALSE(t.Find(29, Rid(29)));
  ASSERT_NO_THROW(t.Check());
  EXPECT_EQ(t.Contents(), EntriesOf(model));
}

// Runs in descending and in shuffled order find most keys away from where
// the last delete ended: each delete still takes exactly its entry.
TEST(BTreeDeleteRun, RunsAgainstKeyOrderTakeExactlyTheirEntries) {
  for (const bool shuffled : {false, true}) {
    SCOPED_TRACE(shuffled ? "shuffled" : "descending");
    MapPageManager m(PageSizeForLeafOf(32), 40);
    RunFixture f(&m);
    std::vector<int32_t> gone;
    for (int32_t k = 599; k >= 0; k -= shuffled ? 1 : 2) gone.push_back(k);
    if (shuffled) std::shuffle(gone.begin(), gone.end(), std::mt19937(9));
    gone.resize(gone.size() * 2 / 3);
    for (const int32_t k : gone) f.Delete(k);
    f.ExpectWhole();
  }
}

// A page manager shared with other processes: their commits can change the
// pages above a leaf without this process seeing any of it, so no leaf is
// taken without the path down to it checked.
TEST(BTreeDeleteRun, AManagerSharedWithOtherProcessesNeverSkipsThePathToTheLeaf) {
  class SharedMapPageManager : public MapPageManager {
   public:
    using MapPageManager::MapPageManager;
    void Share() { SetMultiUser(true); }
  };
  SharedMapPageManager m(PageSizeForLeafOf(32), 40);
  RunFixture f(&m);
  m.Share();
  for (size_t i = 0; i < 10; i += 2) EXPECT_NE(f.Delete(f.leaf_keys[i]), Route::KeptLeaf) << i;
  f.ExpectWhole();
}

// A run of deletes through a tree of three levels, every second key in
// order forwards and then the rest backwards: leaves underflow and merge
// into a neighbour all along, and the next delete continues in the page
// that took the entries instead of descending from the root; a run that
// leaves its leaf goes on in the next one. It descends from the root only
// where it passes into a leaf under another parent or after a merge into a
// previous page under another parent: at most twice per parent page.
TEST(BTreePage, DeleteRunsContinueInThePageALeafMergedInto) {
  MapPageManager m(PageSizeForLeafOf(8), 40);
  IntTree t(&m);
  constexpr int32_t kKeys = 400;
  for (int32_t k = 0; k < kKeys; ++k) t.Insert(k, Rid(k));
  t.Commit();
  // The pages of the level above the leaves, and the leaves.
  int32_t parents = 0, leaves = 0;
  {
    int32_t level = 0, page_no = t.RootNo();
    std::vector<int32_t> counts;
    for (;;) {
      PageView first(&m, &t.Ref(), page_no, level);
      int32_t pages = 1;
      for (int32_t next = first.page.NextPage(); next != -1; ++pages)
        next = PageView(&m, &t.Ref(), next, level).page.NextPage();
      counts.push_back(pages);
      if (first.page.IsLeaf()) break;
      page_no = first.page.ChildPage(0);
      ++level;
    }
    ASSERT_GE(counts.size(), 3u) << "the tree must have three levels at least";
    leaves = counts.back();
    parents = counts[counts.size() - 2];
  }
  std::vector<int32_t> keys;
  for (int32_t k = 0; k < kKeys; ++k) keys.push_back(k);
  auto run = [&](const std::vector<int32_t>& gone) {
    TKSTBTreeDeleteRun kept;
    int along = 0;
    for (int32_t k : gone) {
      ASSERT_TRUE(t.DeleteFrom(kept, k, Rid(k), along)) << k;
      std::erase(keys, k);
    }
    ASSERT_NO_THROW(t.Check());
    std::vector<Entry> want;
    for (int32_t k : keys) want.emplace_back(k, Rid(k));
    ASSERT_EQ(t.Contents(), want);
    const int from_root = static_cast<int>(gone.size()) - along;
    EXPECT_LE(from_root, 1 + 2 * parents) << gone.size() << " deletes, " << leaves << " leaves";
  };
  std::vector<int32_t> odd, even;
  for (int32_t k = 1; k < kKeys; k += 2) odd.push_back(k);
  for (int32_t k = kKeys - 2; k >= 0; k -= 2) even.push_back(k);
  run(odd);
  run(even);
  t.Commit();
  EXPECT_EQ(m.GetPageCount(), 1);
}

TEST(BTreePage, RandomInsertsAndDeletesMatchAMultimap) {
  MapPageManager m(PageSizeForLeafOf(6), 40);
  RandomRun(&m, 3000, 200, 7, true);
}

TEST(BTreePage, RandomRunOnTheMemoryPageManager) {
  TKSTMemoryPageManager m;
  RandomRun(&m, 20000, 5000, 11, false);
}

// ---- damaged pages ---------------------------------------------------------

// A tree of three levels on small pages, committed, whose pages the tests
// damage in place.
class DamageTest : public ::testing::Test {
 protected:
  DamageTest() : m(PageSizeForLeafOf(4), 40), t(&m) {
    for (int k = 1; k <= 60; ++k) t.Insert(k, Rid(k));
    t.Commit();
    // Down the first children to the first leaf; `inner` is its parent,
    // below the root.
    int32_t page_no = t.RootNo();
    for (int32_t level = 0;; ++level) {
      PageView view(&m, &t.Ref(), page_no, level);
      if (view.page.IsLeaf()) break;
      if (level > 0) inner = page_no;
      leaf = view.page.ChildPage(0);
      leaf2 = view.page.ChildPage(1);
      page_no = leaf;
    }
    EXPECT_NE(inner, -1);
  }
  uint8_t* DataOf(int32_t page_no) {
    TKSTPageRef p(m.GetPage(kSession, page_no, false, kAnyPageType));
    return p->Data();  // the cached image: it stays while the cache keeps it
  }
  // Every operation must fail with an engine error (or, for a walk that
  // does not meet the damage, succeed): never crash, never hang.
  void ExpectRefused() {
    int failures = 0;
    auto run = [&](const std::function<void()>& f) { failures += CodeOf(f) != 0; };
    run([&] { t.Check(); });
    run([&] { t.Contents(); });
    run([&] { t.Insert(0, Rid(0)); });
    run([&] { t.Delete(2, Rid(2)); });
    run([&] { t.Find(3, Rid(3)); });
    run([&] { t.Seek(true, kSeekGreaterEqual, 1); });
    run([&] { t.Seek(false, kSeekLessEqual, 4); });
    run([&] { t.Root().FreePages(kSession, true); });
    EXPECT_GT(failures, 0);
    m.CancelChanges(kSession);
  }
  MapPageManager m;
  IntTree t;
  int32_t inner = -1, leaf = -1, leaf2 = -1;
};

TEST_F(DamageTest, TooManyEntries) {
  platform::EncodeFixed16(DataOf(leaf) + 14, 60000);
  EXPECT_EQ(CodeOf([&] { t.Find(1, Rid(1)); }), 20026);
  ExpectRefused();
}

TEST_F(DamageTest, WrongKeySize) {
  platform::EncodeFixed16(DataOf(inner) + 12, 3);
  EXPECT_EQ(CodeOf([&] { t.Find(1, Rid(1)); }), 20026);
  ExpectRefused();
}

TEST_F(DamageTest, EmptyPageThatIsNotTheRoot) {
  platform::EncodeFixed16(DataOf(leaf) + 14, 0);
  EXPECT_EQ(CodeOf([&] { t.Root().GotoFirst(kSession, t.path); }), 20026);
  ExpectRefused();
}

TEST_F(DamageTest, ChildLinkToTheRoot) {
  platform::EncodeInt32(DataOf(inner) + 18 + 5, t.RootNo());
  EXPECT_EQ(CodeOf([&] { t.Root().GotoFirst(kSession, t.path); }), 20026);
  ExpectRefused();
}

TEST_F(DamageTest, ChildLinkCycleBelowTheRoot) {
  platform::EncodeInt32(DataOf(inner) + 18 + 5, inner);  // the inner page's first child is itself
  EXPECT_EQ(CodeOf([&] { t.Root().GotoFirst(kSession, t.path); }), 20035);
  EXPECT_EQ(CodeOf([&] { t.Check(); }), 20032);
  ExpectRefused();
}

TEST_F(DamageTest, SiblingLinksThatLoop) {
  platform::EncodeInt32(DataOf(leaf2) + 6, leaf);  // leaf2's next is the first leaf again
  EXPECT_EQ(CodeOf([&] { t.Contents(); }), 20026);
  ExpectRefused();
}

TEST_F(DamageTest, SharedChild) {
  platform::EncodeInt32(DataOf(inner) + 18 + 9 + 5, leaf);  // entry 1 names entry 0's child
  EXPECT_EQ(CodeOf([&] { t.Root().FreePages(kSession, true); }), 20036);
  ExpectRefused();
}

TEST_F(DamageTest, LeafFlagOnAnInnerPage) {
  DataOf(inner)[1] = 1;
  ExpectRefused();
}

TEST_F(DamageTest, RootFlagOfNeitherZeroNorOneBelowTheRoot) {
  // Read as the root it would split in place, leaving leaves at two depths.
  DataOf(leaf)[0] = 2;
  EXPECT_EQ(CodeOf([&] { t.Find(1, Rid(1)); }), 20026);
  ExpectRefused();
}

TEST_F(DamageTest, NeighbourThatLaysItsEntriesOutDifferently) {
  platform::EncodeFixed16(DataOf(leaf2) + 16, 2);  // extra header bytes
  // The first leaf falls below half and would take in its neighbour's
  // entries as if they were laid out like its own.
  EXPECT_EQ(CodeOf([&] { t.Delete(1, Rid(1)); }), 20026);
  m.CancelChanges(kSession);
}

TEST_F(DamageTest, ExtraHeaderBytesThatLeaveNoRoom) {
  // A root whose extra bytes leave room for no entry would split for ever.
  platform::EncodeFixed16(DataOf(t.RootNo()) + 16, 40);
  EXPECT_EQ(CodeOf([&] { t.Insert(100, Rid(100)); }), 20026);
  ExpectRefused();
}

TEST_F(DamageTest, OutOfOrderEntries) {
  platform::EncodeInt32(DataOf(leaf) + 18 + 1, 1000);
  EXPECT_EQ(CodeOf([&] { t.Check(); }), 20028);
}

}  // namespace
}  // namespace kst
