// `TKSTBTreeDeleteRun`: a run of deletes from one B-tree, each starting where
// the last one ended.
//
// A scan that deletes the records it passes removes keys that follow one
// another: the next key mostly stands in the same leaf, next to where the
// last one stood, else in the leaf beyond it. Each delete tries in turn:
//  1. the leaf the last delete left its path in, taken straight without a
//     page above it (TKSTBTreePage::DeleteInLeaf);
//  2. the path the last delete left, checked page by page from the root
//     (TKSTBTreePage::DeleteKeyAlong);
//  3. a search from the root.
// Every route removes the same entry and leaves the tree as a delete from
// the root would; a route that cannot tell changes nothing and hands on.
//
// The leaf of route 1 is remembered as the page object the manager handed
// out, which holds no use count between deletes: it is taken again (and
// read through) only when the manager hands out that same object for its
// number, and only while
//  - the manager has seen no commit or rollback (TransactionEnds): until
//    then a page the session changed stays in the session's list, the one
//    object GetPage hands out for its number;
//  - no B-tree changed shape (TKSTBTreePage::ShapeChanges): a leaf that a
//    merge gave up keeps its old entries until the commit, and only a change
//    of shape makes a leaf stop being one of its tree;
//  - the manager is not shared with other processes, whose commits reach
//    the pages above the leaf without any of the above showing;
//  - the session and the tree's root are the ones the leaf was found for.
// The leaf taken is checked as any page read is (TKSTBTreePage::Load).
//
// Not thread-safe: one run belongs to one index object, used under the
// database lock.
#pragma once

#include <cstdint>

#include "engine/storage/btree/BTreePage.h"

namespace kst {

class TKSTBTreeDeleteRun {
 public:
  // How the last Delete found its entry.
  enum class Route { None, KeptLeaf, Along, FromRoot };

  // Deletes the leaf entry (key, value) from the tree whose root is
  // `root_page`; false when the tree does not hold it.
  bool Delete(TKSTPageManager* manager, TKSTBTreeKeyRef* key_ref, TKSTSessionID session, int32_t root_page,
              const uint8_t* key, const uint8_t* value);
  // Forgets where the last delete ended.
  void Clear();
  Route LastRoute() const { return last_route_; }
  // Where the last delete left the tree.
  const TKSTKeyPath& Path() const { return path_; }

 private:
  bool LeafTrusted(TKSTPageManager* manager, TKSTSessionID session, int32_t root_page) const;
  void RememberLeaf(TKSTPageManager* manager, TKSTSessionID session, const TKSTPage* leaf);

  TKSTKeyPath path_;
  // Compared with what the manager hands out, never read through.
  const TKSTPage* leaf_ = nullptr;
  const TKSTPageManager* manager_ = nullptr;
  TKSTSessionID session_ = kInvalidSessionID;
  uint64_t transaction_ends_ = 0;
  uint64_t shape_changes_ = 0;
  Route last_route_ = Route::None;
};

}  // namespace kst
