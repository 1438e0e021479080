// `TKSTKeyPath`: the route from a B-tree's root page to one entry.
//
// Level 0 is the root. Each level records the page, the 0-based entry taken
// in it and the number of entries the page held when the path was made.
// `Depth` levels are in use; the level index is where the next Push writes,
// equal to the depth after pushes. A split or merge moves the level index up
// and down (LevelUp / LevelDown) to reach the parent pages of the path
// without changing it; CurrentPage is the page at the level index.
//
// A path holds at most kMaxDepth levels: a deeper tree cannot be addressed,
// and Push raises 20035 rather than write past the levels (a damaged tree
// whose child links loop ends there too).
//
// Coordinates number the entries of a tree of n entries per node with the
// digits (entry + 1) in base n + 1, the root's digit most significant; a path
// made from a coordinate holds entry numbers only (page -1, count 0).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kst {

struct TKSTKeyPathLevel {
  int32_t PageNo = -1;
  int32_t EntryNo = 0;
  int32_t EntryCount = 0;
};

class TKSTKeyPath {
 public:
  static constexpr int32_t kMaxDepth = 32;

  TKSTKeyPath() = default;

  void Clear() {
    depth_ = 0;
    level_index_ = 0;
  }
  void Assign(const TKSTKeyPath& other) { *this = other; }

  // Writes the level at the level index; both level index and depth grow by
  // one. 20035 when the level index is already kMaxDepth.
  void Push(int32_t page_no, int32_t entry_no, int32_t entry_count);
  void Pop() {
    if (depth_ > 0) --depth_;
    if (level_index_ > 0) --level_index_;
  }
  void LevelUp() { --level_index_; }
  void LevelDown() { ++level_index_; }

  // The page at the level index (-1 outside the path).
  int32_t CurrentPage() const;
  bool ContainsPage(int32_t page_no) const;

  // -1, 0, 1 by the first level whose entries differ; paths of different
  // depths raise 20051, different pages on a level down to the one that decides
  // 20052.
  int Compare(const TKSTKeyPath& other) const;
  // Where the path lies among the tree's entries, 0 (first) to below 1.
  double PositionFraction() const;
  int64_t GetCoordinate(int32_t entries_per_node) const;
  void SetCoordinate(int64_t coordinate, int32_t entries_per_node);

  int32_t Depth() const { return depth_; }
  int32_t LevelIndex() const { return level_index_; }
  void SetLevelIndex(int32_t index) { level_index_ = index; }
  TKSTKeyPathLevel& Level(int32_t i) { return levels_[static_cast<std::size_t>(i)]; }
  const TKSTKeyPathLevel& Level(int32_t i) const { return levels_[static_cast<std::size_t>(i)]; }
  // The deepest level in use (the entry the path ends on).
  TKSTKeyPathLevel& Last() { return levels_[static_cast<std::size_t>(depth_ - 1)]; }
  const TKSTKeyPathLevel& Last() const { return levels_[static_cast<std::size_t>(depth_ - 1)]; }

 private:
  std::array<TKSTKeyPathLevel, kMaxDepth> levels_{};
  int32_t depth_ = 0;
  int32_t level_index_ = 0;
};

}  // namespace kst
