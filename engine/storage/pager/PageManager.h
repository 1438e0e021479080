// `TKSTPageManager`: the page cache and the per-session page lists that every
// storage engine (memory, temporary, database file) keeps its pages in.
//
// Each session has its own list of the pages it created or changed; they stay
// there, invisible to other sessions, until the session's commit writes them
// (ApplyChanges) or its rollback throws them away (CancelChanges). Clean pages
// live in one shared cache of at most CacheCapacity() pages; when a page is
// put back and the cache is over its capacity, its least recently used page
// is freed if nobody holds it (at most one per put-back, so the cache may stay
// over capacity while that page is held).
//
// Invariants:
//  - A page object is in at most one list: its session's page list (dirty or
//    new) or the cache (clean, or dirty while a holder still has it).
//  - A page with a use count above 0 belongs to one session; another
//    session's GetPage of it raises 20090.
//  - Every GetPage and AddPage is paired with one PutPage, also when an
//    exception passes (TKSTPageRef).
//  - A page that fails a check while being read or refreshed never stays in
//    the cache: the next GetPage reads it again and fails again.
//  - Page numbers are handed out and released by the storage at once
//    (AllocatePageNo / ReleasePageNo); a rollback gives the numbers of the
//    session's new pages back, a commit releases the numbers queued by
//    RemovePage once it has written every page, so that no written page
//    ever names a number the storage counts as free.
//
// Storage is supplied by the descendants through the abstract operations.
// The manager has no lock of its own: callers hold the database lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/IntegerArray.h"
#include "engine/storage/pager/Page.h"
#include "engine/storage/pager/PageBufferPool.h"
#include "engine/storage/pager/SessionID.h"
#include "engine/storage/pager/SortedPageList.h"

namespace kst {

class TKSTStream;

// GetPage's expected type that accepts any page.
inline constexpr uint16_t kAnyPageType = 255;

class TKSTPageManager {
 public:
  TKSTPageManager(uint16_t page_size, uint16_t header_size);
  // Frees the session lists and every cached page. Pages not committed are
  // dropped; call CheckAllCommitted first where that is a fault.
  virtual ~TKSTPageManager();
  TKSTPageManager(const TKSTPageManager&) = delete;
  TKSTPageManager& operator=(const TKSTPageManager&) = delete;

  virtual int32_t GetPageCount();
  // Whether a cached page may be handed out without asking the storage.
  virtual bool IsPageCurrent(TKSTSessionID session, TKSTPage* page);
  virtual void AfterPageLoad(TKSTSessionID session, TKSTPage* page);
  virtual void LoadFromStream(TKSTStream& stream);
  virtual void SaveToStream(TKSTStream& stream);
  // Gives the page a free number and a buffer with a fresh header.
  virtual void AllocatePageNo(TKSTPage* page) = 0;
  // Makes the number free in the storage.
  virtual void ReleasePageNo(int32_t page_no) = 0;
  // A storage that hands out numbers ahead of the pages that take them gives
  // back the ones no page took: called as a transaction ends (commit,
  // rollback). Best effort.
  virtual void ReleasePageNosTakenAhead() noexcept {}
  // Makes the numbers free, leaving the storage as ReleasePageNo of each in
  // turn would (a storage may do it in one go). On return, and when an
  // exception passes, `pages` holds the numbers not released, in order:
  // every number taken out of it is free and must not be released again.
  virtual void ReleasePageNos(std::vector<int32_t>& pages);
  // Fills the page's buffer from storage (allocating it when missing).
  virtual bool ReadPage(TKSTPage* page) = 0;
  // ReadPage for a page GetPage did not find in memory, before it joins the
  // cache: a storage refuses here the numbers it never hands out as pages.
  virtual bool ReadPageForCache(TKSTPage* page) { return ReadPage(page); }
  virtual void WritePage(TKSTPage* page) = 0;
  // Writes `count` (2 to MaxWriteRun()) pages whose numbers follow each
  // other, ascending; the commit hands its pages over in such runs. All or
  // nothing as far as the caller knows: when it raises, none of them counts
  // as written. Only for a storage whose MaxWriteRun() is above 1.
  virtual void WritePages(TKSTPage* const* pages, int32_t count);
  // The longest run WritePages takes; 1 (the base): every page is written
  // with WritePage on its own.
  virtual int32_t MaxWriteRun() const { return 1; }
  // Queues the number for release at the session's commit; the page stays
  // readable until then.
  virtual void RemovePage(TKSTSessionID session, int32_t page_no);
  // The page with a use count added. With check_currency the storage is asked
  // whether a cached image is still current. expected_type (kAnyPageType for
  // any) must match the header's type of a page read from storage (20153).
  virtual TKSTPage* GetPage(TKSTSessionID session, int32_t page_no, bool check_currency,
                            uint16_t expected_type);
  // Commit: writes the session's pages marked WriteFirst, then the others,
  // each group in ascending order, moving them to the cache while it has
  // room; then releases the numbers queued for the session (whose pages are
  // not written). A failed write raises with nothing released; a release
  // that fails once the pages are written leaves its numbers taken and is
  // not raised (the commit stands).
  virtual void ApplyChanges(TKSTSessionID session);
  // The stored version of a page, for RefreshFromStorage; storages that are
  // never shared answer kFreedPageVersion (keep the cached image).
  virtual int32_t ReadStoredVersion(int32_t page_no);

  // A new page of `type` for the session, dirty, with use count 1.
  TKSTPage* AddPage(TKSTSessionID session, uint16_t type);
  // The version a new page starts at, below kInitialPageVersionLimit: a draw
  // of the process's generator, or where the storage is shared, of this
  // manager's own generator, seeded from the system's random source. Other
  // processes tell a page they cached from its next incarnation by its
  // version alone, and processes that never seed the process's generator
  // (or seed it from the same clock tick, or again and again) draw the same
  // sequence: a page freed by one and taken again by another at the same
  // draw would carry the very version a reader cached of the freed page.
  int32_t NewPageVersion();
  // Gives a use count back; while a write-first scope is open (below), a
  // dirty page is marked WriteFirst on its way back.
  void PutPage(TKSTPage* page);
  // Pages changed inside the scope reach the storage before the others at
  // the next commit: for changes made through code that marks nothing
  // itself (a B-tree) that must not arrive after the pages that depend on
  // them. Scopes nest; TKSTWriteFirstScope opens and closes one.
  void BeginWriteFirst() { ++write_first_scopes_; }
  void EndWriteFirst() { --write_first_scopes_; }
  // Rollback: frees the session's pages and gives back the numbers of the
  // pages it added.
  void CancelChanges(TKSTSessionID session);
  // Counts the commits and rollbacks of every session (started, whether or
  // not they finished): what a caller learnt about pages in a session's list
  // holds only while this stays the same.
  uint64_t TransactionEnds() const { return transaction_ends_; }
  // Raises 20097 "Cannot free non-commited pages" when a session still has
  // pages that were neither committed nor rolled back.
  void CheckAllCommitted() const;

  uint16_t PageSize() const { return geometry_.page_size; }
  uint16_t HeaderSize() const { return geometry_.header_size; }
  uint16_t DataSize() const { return data_size_; }
  const TKSTPageGeometry& Geometry() const { return geometry_; }
  bool MultiUser() const { return multi_user_; }
  int32_t CacheCapacity() const { return cache_capacity_; }
  // Replaces the capacity computed from free memory (tests, tools).
  void SetCacheCapacity(int32_t capacity) { cache_capacity_ = capacity; }
  const TKSTSortedPageList& Cache() const { return cache_; }
  // The buffers of freed pages, kept for the next pages.
  TKSTPageBufferPool& BufferPool() { return buffers_; }
  // The session's uncommitted pages; nullptr for a session never seen.
  const TKSTSortedPageList* SessionPages(TKSTSessionID session) const;
  bool HasPendingChanges(TKSTSessionID session) const;

 protected:
  struct SessionRecord {
    TKSTSessionID session;
    TKSTSortedPageList pages;
    TKSTIntegerArray added{0, 10, 100};
    TKSTIntegerArray to_free{0, 10, 100};
  };

  // A new page of the session that a descendant wrote to its storage itself,
  // with no page object: a rollback gives the number back as it does for
  // AddPage's pages, and any image of the number still in memory belongs to
  // a page that was freed and goes.
  void NoteNewPageWritten(TKSTSessionID session, int32_t page_no);

  void SetGeometry(uint16_t page_size, uint16_t header_size);
  void SetMultiUser(bool multi_user) { multi_user_ = multi_user; }
  // Records are never removed, so the one found last stays valid; every
  // page fetch asks, and mostly for the same session as the one before.
  SessionRecord* FindSession(TKSTSessionID session) const {
    if (last_session_ != nullptr && last_session_->session == session) return last_session_;
    return SearchSession(session);
  }
  SessionRecord* FindOrCreateSession(TKSTSessionID session) {
    if (SessionRecord* r = FindSession(session)) return r;
    return AddSession(session);
  }
  // The checks of ApplyChanges that must pass before anything is written:
  // 20152 when a cached page of the session is still held, 20085 for a clean
  // page and 20086 for a held page in the session's list.
  void CheckCommitable(TKSTSessionID session) const;

  int32_t page_count_ = 0;

 private:
  // Takes a page out of whatever list holds it and frees it, or, while a
  // caller still holds it, parks it until its last PutPage.
  void Discard(TKSTPage* page);
  // Puts a freshly written page into the cache when there is room, replacing
  // a stale cached copy of the same number.
  void CacheWrittenPage(std::unique_ptr<TKSTPage> page);
  void ReleaseLeastRecentlyUsed();
  // Takes the numbers of `queued` that are not in `unreleased` out of the
  // session's release queue and list of added numbers, and drops their pages.
  void ForgetReleased(SessionRecord& record, const std::vector<int32_t>& queued,
                      const std::vector<int32_t>& unreleased);
  // Writes the session's pages of one group (marked WriteFirst or not) in
  // ascending runs, each written page moved to the cache.
  void WriteListedPages(SessionRecord& record, bool write_first);
  // GetPage of a page the session's list does not hold: the cached image
  // (refreshed when not current) or one read from storage into the cache.
  TKSTPage* GetSharedPage(TKSTSessionID session, int32_t page_no, bool check_currency, uint16_t expected_type);
  // 20090 when another session holds the page.
  static void CheckNotHeldByOther(const TKSTPage* page, TKSTSessionID session);

  int32_t cache_capacity_;
  // Before every list: the pages the lists free on destruction give their
  // buffers back to it.
  TKSTPageBufferPool buffers_;
  TKSTSortedPageList cache_;
  std::vector<std::unique_ptr<SessionRecord>> sessions_;  // never shrinks
  mutable SessionRecord* last_session_ = nullptr;
  // The slow paths of FindSession and FindOrCreateSession.
  SessionRecord* SearchSession(TKSTSessionID session) const;
  SessionRecord* AddSession(TKSTSessionID session);
  std::vector<std::unique_ptr<TKSTPage>> orphans_;
  TKSTPageGeometry geometry_;
  uint16_t data_size_;
  bool multi_user_ = false;
  uint64_t version_state_ = 0;  // see NewPageVersion; 0 until seeded
  int32_t write_first_scopes_ = 0;
  uint64_t transaction_ends_ = 0;
};

class TKSTWriteFirstScope {
 public:
  explicit TKSTWriteFirstScope(TKSTPageManager& pages) : pages_(pages) { pages_.BeginWriteFirst(); }
  ~TKSTWriteFirstScope() { pages_.EndWriteFirst(); }
  TKSTWriteFirstScope(const TKSTWriteFirstScope&) = delete;
  TKSTWriteFirstScope& operator=(const TKSTWriteFirstScope&) = delete;

 private:
  TKSTPageManager& pages_;
};

// Holds one use count of a page and gives it back on scope exit.
class TKSTPageRef {
 public:
  TKSTPageRef() = default;
  explicit TKSTPageRef(TKSTPage* page) : page_(page) {}
  ~TKSTPageRef() { Reset(); }
  TKSTPageRef(TKSTPageRef&& o) noexcept : page_(o.page_) { o.page_ = nullptr; }
  TKSTPageRef& operator=(TKSTPageRef&& o) noexcept {
    if (this != &o) {
      Reset();
      page_ = o.page_;
      o.page_ = nullptr;
    }
    return *this;
  }
  TKSTPageRef(const TKSTPageRef&) = delete;
  TKSTPageRef& operator=(const TKSTPageRef&) = delete;

  TKSTPage* get() const { return page_; }
  TKSTPage* operator->() const { return page_; }
  explicit operator bool() const { return page_ != nullptr; }
  void Reset() {
    if (page_) page_->Manager()->PutPage(page_);
    page_ = nullptr;
  }

 private:
  TKSTPage* page_ = nullptr;
};

}  // namespace kst
