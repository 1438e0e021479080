// `TKSTIndexPositionCache`: a cursor's last position in one of its indexes.
//
// Moving by record number or re-reading the current record in index order
// needs the record's key path in the index, which costs a descent of the
// B-tree. The cursor owns one cache and hands it to its index's record
// lookup: the lookup reuses the cached path when the same index, record and
// table change stamp are asked for again, and stores the path after every
// successful lookup. Any change of the table moves its change stamp, so a
// stale path is never used.
//
// The key path belongs to the storage engine; the cache owns it through the
// release function given with it.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>

#include "engine/core/RecordID.h"

namespace kst {

class TKSTKeyPath;
using TKSTKeyPathRelease = void (*)(TKSTKeyPath*);

class TKSTIndexPositionCache {
 public:
  TKSTIndexPositionCache() = default;
  TKSTIndexPositionCache(const TKSTIndexPositionCache&) = delete;
  TKSTIndexPositionCache& operator=(const TKSTIndexPositionCache&) = delete;

  // The cached path when it was stored for this index, record and stamp;
  // nullptr otherwise.
  TKSTKeyPath* Lookup(int32_t index_id, const TKSTRecordID& record_id,
                      int32_t change_stamp) const {
    if (index_id == -1 || index_id != IndexID || change_stamp != CachedChangeStamp ||
        record_id != CachedRecordID)
      return nullptr;
    return cached_path_.get();
  }

  // Takes `path` over (released with `release`) for this index, record and
  // stamp; a path already cached is released first.
  void Store(int32_t index_id, const TKSTRecordID& record_id, int32_t change_stamp,
             TKSTKeyPath* path, TKSTKeyPathRelease release) {
    assert(path == nullptr || release != nullptr);
    // A lookup that reused the cached path stores that same path again: it
    // stays cached and must not be released.
    if (path != cached_path_.get()) cached_path_ = MakeOwner(path, release);
    IndexID = index_id;
    CachedRecordID = record_id;
    CachedChangeStamp = change_stamp;
  }

  // Forgets the position and releases the path.
  void Clear() {
    cached_path_.reset();
    IndexID = -1;
    CachedRecordID = TKSTRecordID{};
    CachedChangeStamp = -1;
  }

  TKSTKeyPath* CachedPath() const { return cached_path_.get(); }

  int32_t IndexID = -1;  // -1: nothing cached
  TKSTRecordID CachedRecordID;
  int32_t CachedChangeStamp = -1;

 private:
  struct Releaser {
    TKSTKeyPathRelease release = nullptr;
    void operator()(TKSTKeyPath* p) const {
      if (release != nullptr) release(p);
    }
  };
  using PathOwner = std::unique_ptr<TKSTKeyPath, Releaser>;
  static PathOwner MakeOwner(TKSTKeyPath* p, TKSTKeyPathRelease r) { return PathOwner(p, Releaser{r}); }

  PathOwner cached_path_{nullptr, Releaser{}};
};

}  // namespace kst
