// Scan search conditions, their array, the index position cache and the
// record id.
#include "engine/core/ScanSearchCondition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "tests/support/EngineErrorCapture.h"
#include "engine/core/IndexPositionCache.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/RecordID.h"

namespace kst {
namespace {

// The key path is the storage engine's; the cache only keeps and releases
// it. This stand-in is a counter of releases behind the opaque pointer.
struct FakePath {
  int* releases;
};
TKSTKeyPath* NewPath(int* releases) { return reinterpret_cast<TKSTKeyPath*>(new FakePath{releases}); }
void ReleasePath(TKSTKeyPath* p) {
  FakePath* fake = reinterpret_cast<FakePath*>(p);
  ++*fake->releases;
  delete fake;
}

using test::CodeOf;

// Stand-ins for expressions and nodes: only their addresses matter here.
TKSTExpression* Expr(int n) { return reinterpret_cast<TKSTExpression*>(uintptr_t(0x1000 * n)); }
TKSTExprNode* Node(int n) { return reinterpret_cast<TKSTExprNode*>(uintptr_t(0x10 * n)); }

TKSTScanSearchCondition* MakeIndexCondition(TKSTScanSearchCondition& c, int32_t index, bool derived,
                                            uint8_t fill) {
  void* key = MemoryManager().AllocMem(8);
  std::memset(key, fill, 8);
  c.SetOwnedKeyBuffer(key, 8);
  c.IndexID = index;
  c.FromExpression = derived;
  c.SearchOperator = sopGreaterOrEqual;
  c.KeyColumnCount = 1;
  return &c;
}

TEST(ScanSearchCondition, AssignMakesAnOwnedCopy) {
  const int64_t before = MemoryManager().AllocatedBytes();
  {
    uint8_t range_key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    TKSTScanSearchCondition source(true);
    source.SetBorrowedKeyBuffer(range_key, 8);
    source.IndexID = 3;
    source.SearchOperator = sopLess;
    source.KeyColumnCount = 2;
    source.PartialCompare = true;
    source.FromExpression = true;
    source.SourceExpressions = {Expr(1)};
    source.ConsumedNodes = {Node(1)};

    TKSTScanSearchCondition copy;
    MakeIndexCondition(copy, 9, false, 0xEE);  // its own buffer is replaced
    copy.Assign(source);
    EXPECT_FALSE(copy.BufferBorrowed);
    EXPECT_NE(copy.KeyBuffer(), source.KeyBuffer());
    EXPECT_EQ(0, std::memcmp(copy.KeyBuffer(), range_key, 8));
    EXPECT_EQ(MemoryManager().GetMemSize(copy.KeyBuffer()), 8);
    EXPECT_EQ(copy.IndexID, 3);
    EXPECT_EQ(copy.SearchOperator, sopLess);
    EXPECT_EQ(copy.KeyColumnCount, 2);
    EXPECT_TRUE(copy.PartialCompare);
    EXPECT_TRUE(copy.FromExpression);
    EXPECT_EQ(copy.ConsumedNodes, std::vector<TKSTExprNode*>{Node(1)});

    TKSTScanSearchCondition empty;
    copy.Assign(empty);
    EXPECT_EQ(copy.KeyBuffer(), nullptr);
    EXPECT_EQ(copy.IndexID, -1);
    // The borrowed buffer is never freed by its borrower.
    source.FreeKeyBuffer();
    EXPECT_EQ(source.KeyBuffer(), static_cast<void*>(range_key));
  }
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

TEST(ScanSearchConditionArray, AddAndDelete) {
  TKSTScanSearchConditionArray a;
  a.AddExpression(Expr(1));
  TKSTScanSearchCondition c;
  MakeIndexCondition(c, 2, false, 0x11);
  a.AddCondition(c);
  EXPECT_EQ(a.Count(), 2);
  EXPECT_EQ(a[0].Expression, Expr(1));
  EXPECT_EQ(a[0].IndexID, -1);
  EXPECT_EQ(a[0].SearchOperator, sopNone);
  EXPECT_NE(a[1].KeyBuffer(), c.KeyBuffer());

  TKSTScanSearchCondition neither;
  EXPECT_EQ(CodeOf([&] { a.AddCondition(neither); }), kErrScanConditionInvalid.code);
  EXPECT_EQ(CodeOf([&] { a.Delete(2); }), kErrScanConditionItemNo.code);
  EXPECT_EQ(CodeOf([&] { a.Delete(-1); }), kErrScanConditionItemNo.code);
  a.Delete(0);
  EXPECT_EQ(a.Count(), 1);
  EXPECT_EQ(a[0].IndexID, 2);
}

// A list used again by the next search hands out its old conditions as
// fresh ones: nothing of the last search's key, lists or flags shows, a
// reused key buffer is zeroed, and a borrowed buffer is never taken over
// (AddressSanitizer sees a free of the stack key).
TEST(ScanSearchConditionArray, RecycledConditionsComeBackFresh) {
  const int64_t before = MemoryManager().AllocatedBytes();
  {
    uint8_t range_key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    TKSTScanSearchConditionArray a;
    a.AddExpression(Expr(1));
    auto owned = a.NewCondition();
    MakeIndexCondition(*owned, 4, true, 0xAB);
    owned->SourceExpressions = {Expr(1)};
    owned->ConsumedNodes = {Node(1)};
    owned->PartialCompare = true;
    owned->NullsInRange = true;
    a.AddCondition(std::move(owned));
    auto borrowed = a.NewCondition();
    borrowed->SetBorrowedKeyBuffer(range_key, 8);
    borrowed->IndexID = 5;
    borrowed->SearchOperator = sopLess;
    a.AddCondition(std::move(borrowed));
    a.Recycle();
    EXPECT_EQ(a.Count(), 0);

    for (int i = 0; i < 4; ++i) {
      auto c = a.NewCondition();
      EXPECT_EQ(c->Expression, nullptr);
      EXPECT_EQ(c->KeyBuffer(), nullptr);
      EXPECT_EQ(c->IndexID, -1);
      EXPECT_EQ(c->SearchOperator, sopNone);
      EXPECT_EQ(c->KeySize, 0);
      EXPECT_EQ(c->KeyColumnCount, 0);
      EXPECT_FALSE(c->FromExpression || c->PartialCompare || c->NullsInRange || c->BufferBorrowed);
      EXPECT_TRUE(c->SourceExpressions.empty());
      EXPECT_TRUE(c->ConsumedNodes.empty());
      for (const int32_t size : {8, 16}) {
        c->NewOwnedKeyBuffer(size);
        ASSERT_NE(c->KeyBuffer(), nullptr);
        EXPECT_EQ(c->KeySize, size);
        EXPECT_EQ(MemoryManager().GetMemSize(c->KeyBuffer()), size);
        const std::vector<uint8_t> zeros(static_cast<size_t>(size), 0);
        EXPECT_EQ(0, std::memcmp(c->KeyBuffer(), zeros.data(), zeros.size()));
        std::memset(c->KeyBuffer(), 0xCD, static_cast<size_t>(size));
      }
      c->IndexID = 1;
      a.AddCondition(std::move(c));
      a.Recycle();
    }
    EXPECT_EQ(0, std::memcmp(range_key, "\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  }
  EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

TEST(ScanSearchConditionArray, DeleteUnusedConditionsKeepsChosenAndLast) {
  struct Case {
    std::vector<bool> derived;  // one entry per condition
    int32_t a, b;
    std::vector<int32_t> kept;  // index ids (= original positions) that stay
    int32_t a_after, b_after;
  };
  const std::vector<Case> cases = {
      // Four derived conditions, the second chosen: 0 and 2 go, the last stays.
      {{true, true, true, true}, 1, -1, {1, 3}, 0, -1},
      {{true, true, true, true}, -1, -1, {3}, -1, -1},
      {{true, false, true, true, true}, 4, 2, {1, 2, 4}, 2, 1},
      {{false, true, false}, -1, -1, {0, 2}, -1, -1},
      {{true}, -1, -1, {0}, -1, -1},
      {{}, -1, -1, {}, -1, -1},
  };
  for (const Case& c : cases) {
    TKSTScanSearchConditionArray array;
    for (size_t i = 0; i < c.derived.size(); ++i) {
      TKSTScanSearchCondition cond;
      MakeIndexCondition(cond, static_cast<int32_t>(i), c.derived[i], static_cast<uint8_t>(i));
      array.AddCondition(cond);
    }
    int32_t a = c.a, b = c.b;
    array.DeleteUnusedConditions(a, b);
    std::vector<int32_t> kept;
    for (int32_t i = 0; i < array.Count(); ++i) kept.push_back(array[i].IndexID);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(a, c.a_after);
    EXPECT_EQ(b, c.b_after);
  }
}

TEST(IndexPositionCache, ReusesOnlyTheSameIndexRecordAndStamp) {
  int releases = 0;
  TKSTIndexPositionCache cache;
  const TKSTRecordID rec{12, 3};
  EXPECT_EQ(cache.Lookup(-1, TKSTRecordID{}, -1), nullptr);  // nothing cached
  TKSTKeyPath* path = NewPath(&releases);
  cache.Store(5, rec, 40, path, &ReleasePath);
  EXPECT_EQ(cache.Lookup(5, rec, 40), path);
  EXPECT_EQ(cache.Lookup(6, rec, 40), nullptr);
  EXPECT_EQ(cache.Lookup(5, TKSTRecordID{12, 4}, 40), nullptr);
  EXPECT_EQ(cache.Lookup(5, rec, 41), nullptr);
  cache.Store(5, rec, 41, NewPath(&releases), &ReleasePath);
  EXPECT_EQ(releases, 1);
  cache.Clear();
  EXPECT_EQ(releases, 2);
  EXPECT_EQ(cache.IndexID, -1);
  EXPECT_EQ(cache.CachedChangeStamp, -1);
  {
    TKSTIndexPositionCache owner;
    owner.Store(1, rec, 1, NewPath(&releases), &ReleasePath);
  }
  EXPECT_EQ(releases, 3);
}

TEST(IndexPositionCache, StoringTheCachedPathAgainKeepsIt) {
  // The index lookup reuses the cached path and then refreshes the cache
  // with it: the path must stay alive and be released once, at the end.
  int releases = 0;
  const TKSTRecordID rec{7, 1};
  {
    TKSTIndexPositionCache cache;
    TKSTKeyPath* path = NewPath(&releases);
    cache.Store(2, rec, 10, path, &ReleasePath);
    TKSTKeyPath* reused = cache.Lookup(2, rec, 10);
    ASSERT_EQ(reused, path);
    cache.Store(2, TKSTRecordID{7, 2}, 11, reused, &ReleasePath);
    EXPECT_EQ(releases, 0);
    EXPECT_EQ(cache.Lookup(2, TKSTRecordID{7, 2}, 11), path);
  }
  EXPECT_EQ(releases, 1);
}

TEST(RecordID, OrderAndStoredForm) {
  EXPECT_LT((TKSTRecordID{1, 9}), (TKSTRecordID{2, 0}));
  EXPECT_LT((TKSTRecordID{2, 0}), (TKSTRecordID{2, 1}));
  uint8_t bytes[TKSTRecordID::kEncodedLength];
  TKSTRecordID{0x01020304, 0xA0B0}.EncodeTo(bytes);
  const uint8_t want[] = {4, 3, 2, 1, 0xB0, 0xA0};
  EXPECT_EQ(0, std::memcmp(bytes, want, 6));
  EXPECT_EQ(TKSTRecordID::DecodeFrom(bytes), (TKSTRecordID{0x01020304, 0xA0B0}));
}

}  // namespace
}  // namespace kst
