// Key paths: levels, order, position fractions and coordinates.
#include "engine/storage/btree/KeyPath.h"

#include <gtest/gtest.h>

#include "tests/support/EngineErrorCapture.h"

namespace kst {
namespace {

using test::CodeOf;

TKSTKeyPath PathOf(std::initializer_list<TKSTKeyPathLevel> levels) {
  TKSTKeyPath p;
  for (const auto& l : levels) p.Push(l.PageNo, l.EntryNo, l.EntryCount);
  return p;
}

TEST(KeyPath, PushPopAndTheLevelIndex) {
  TKSTKeyPath p = PathOf({{4, 1, 3}, {9, 0, 5}});
  EXPECT_EQ(p.Depth(), 2);
  EXPECT_EQ(p.LevelIndex(), 2);
  EXPECT_EQ(p.CurrentPage(), -1);  // the next push's level
  p.LevelUp();
  EXPECT_EQ(p.CurrentPage(), 9);
  p.LevelUp();
  EXPECT_EQ(p.CurrentPage(), 4);
  p.LevelDown();
  p.LevelDown();
  EXPECT_TRUE(p.ContainsPage(9));
  EXPECT_FALSE(p.ContainsPage(5));
  p.Pop();
  EXPECT_EQ(p.Depth(), 1);
  EXPECT_FALSE(p.ContainsPage(9));
  TKSTKeyPath q;
  q.Assign(p);
  EXPECT_EQ(q.Compare(p), 0);
  p.Clear();
  EXPECT_EQ(p.Depth(), 0);
}

TEST(KeyPath, ThirtyTwoLevelsAtMost) {
  TKSTKeyPath p;
  for (int i = 0; i < TKSTKeyPath::kMaxDepth; ++i) p.Push(i, 0, 1);
  EXPECT_EQ(CodeOf([&] { p.Push(99, 0, 1); }), 20035);
  EXPECT_EQ(p.Depth(), 32);
}

TEST(KeyPath, CompareDecidesByTheFirstDifferentEntry) {
  const TKSTKeyPath a = PathOf({{1, 0, 3}, {5, 2, 4}});
  const TKSTKeyPath b = PathOf({{1, 0, 3}, {5, 3, 4}});
  EXPECT_EQ(a.Compare(b), -1);
  EXPECT_EQ(b.Compare(a), 1);
  EXPECT_EQ(CodeOf([&] { a.Compare(PathOf({{1, 0, 3}})); }), 20051);
  EXPECT_EQ(CodeOf([&] { a.Compare(PathOf({{1, 0, 3}, {6, 2, 4}})); }), 20052);
}

TEST(KeyPath, CompareAcrossLeavesOfOneTree) {
  // Below the first level whose entries differ the paths run through
  // different pages of the same tree: the order is already decided there.
  const TKSTKeyPath a = PathOf({{1, 0, 3}, {5, 3, 4}});
  const TKSTKeyPath b = PathOf({{1, 1, 3}, {6, 0, 4}});
  EXPECT_EQ(a.Compare(b), -1);
  EXPECT_EQ(b.Compare(a), 1);
}

TEST(KeyPath, PositionFraction) {
  EXPECT_DOUBLE_EQ(TKSTKeyPath().PositionFraction(), 0.0);
  // 1/4 + 2/(4*5)
  EXPECT_DOUBLE_EQ(PathOf({{1, 1, 4}, {2, 2, 5}}).PositionFraction(), 0.35);
  // Too deep for 64-bit products: still a fraction below 1.
  TKSTKeyPath deep;
  for (int i = 0; i < 32; ++i) deep.Push(i, 999, 1000);
  EXPECT_LT(deep.PositionFraction(), 1.0);
  EXPECT_GT(deep.PositionFraction(), 0.999);
}

TEST(KeyPath, CoordinatesGoBothWays) {
  const TKSTKeyPath p = PathOf({{7, 2, 3}, {8, 0, 3}});
  EXPECT_EQ(p.GetCoordinate(3), 13);
  TKSTKeyPath q;
  q.SetCoordinate(13, 3);
  ASSERT_EQ(q.Depth(), 2);
  EXPECT_EQ(q.Level(0).EntryNo, 2);
  EXPECT_EQ(q.Level(1).EntryNo, 0);
  EXPECT_EQ(q.Level(0).PageNo, -1);
  EXPECT_EQ(q.Level(1).EntryCount, 0);
  q.SetCoordinate(0, 3);
  EXPECT_EQ(q.Depth(), 0);
  // More base-2 digits than levels.
  EXPECT_EQ(CodeOf([&] { q.SetCoordinate(int64_t{1} << 40, 1); }), 20035);
}

}  // namespace
}  // namespace kst
