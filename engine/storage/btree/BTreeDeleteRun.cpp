/*
 * Deletes a key from a B-tree by trying the leaf kept from the previous delete, then the path kept
 * from it, and finally a fresh descent from the root; last_route_ records which of these three
 * succeeded.
 */
#include "engine/storage/btree/BTreeDeleteRun.h"

namespace kst {

// The kept leaf counts only with the same manager and session, a single-user manager, no
// transaction end or page shape change since it was kept, and a path from this root.
bool TKSTBTreeDeleteRun::LeafTrusted(TKSTPageManager* manager, TKSTSessionID session, int32_t root_page) const {
  return leaf_ != nullptr && manager == manager_ && session == session_ && !manager->MultiUser() &&
         manager->TransactionEnds() == transaction_ends_ && TKSTBTreePage::ShapeChanges() == shape_changes_ &&
         path_.Depth() > 0 && path_.Level(0).PageNo == root_page;
}

void TKSTBTreeDeleteRun::RememberLeaf(TKSTPageManager* manager, TKSTSessionID session, const TKSTPage* leaf) {
  leaf_ = leaf;
  manager_ = manager;
  session_ = session;
  transaction_ends_ = manager->TransactionEnds();
  shape_changes_ = TKSTBTreePage::ShapeChanges();
}

void TKSTBTreeDeleteRun::Clear() {
  path_.Clear();
  leaf_ = nullptr;
  last_route_ = Route::None;
}

bool TKSTBTreeDeleteRun::Delete(TKSTPageManager* manager, TKSTBTreeKeyRef* key_ref, TKSTSessionID session,
                                int32_t root_page, const uint8_t* key, const uint8_t* value) {
  if (LeafTrusted(manager, session, root_page)) {
    TKSTBTreePage leaf(manager, key_ref);
    if (leaf.DeleteInLeaf(session, key, value, path_, leaf_)) {
      last_route_ = Route::KeptLeaf;
      return true;
    }
  }
  // Whatever happens below, the leaf is known again only from a delete
  // that ends in it.
  leaf_ = nullptr;
  TKSTBTreePage root(manager, key_ref);
  root.Load(session, root_page, 0);
  const TKSTPage* leaf = nullptr;
  if (path_.Depth() > 0 && root.DeleteKeyAlong(session, key, value, path_, &leaf)) {
    if (leaf != nullptr) RememberLeaf(manager, session, leaf);
    last_route_ = Route::Along;
    return true;
  }
  // The kept path failed or was empty, so the delete from the root starts a new one.
  path_.Clear();
  last_route_ = Route::FromRoot;
  return root.DeleteKey(session, key, path_, value);
}

}  // namespace kst
