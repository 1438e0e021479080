#include "engine/storage/pager/PageManager.h"

#include <algorithm>

#include "engine/core/EngineErrors.h"
#include "engine/core/MemoryManager.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/storage/pager/PagerErrors.h"
#include "platform/rtl/Random.h"
#include "platform/sys/ByteOrder.h"
#include "platform/sys/Guid.h"

namespace kst {

namespace {
constexpr int32_t kMaxCachePages = 1000;
constexpr int64_t kCacheMemoryPerPage = 65536;
}  // namespace

TKSTPageManager::TKSTPageManager(uint16_t page_size, uint16_t header_size)
    : cache_capacity_(static_cast<int32_t>(
          std::min<int64_t>(MemoryManager().GetFreeMemorySize() / kCacheMemoryPerPage, kMaxCachePages))),
      buffers_(page_size),
      geometry_{page_size, header_size},
      data_size_(static_cast<uint16_t>(page_size - header_size)) {}

TKSTPageManager::~TKSTPageManager() {
  // Session lists before the cache: nothing refers across them, but a page's
  // list pointer must never outlive the list.
  last_session_ = nullptr;
  sessions_.clear();
  cache_.Clear();
  orphans_.clear();
}

void TKSTPageManager::SetGeometry(uint16_t page_size, uint16_t header_size) {
  geometry_ = {page_size, header_size};
  buffers_.SetBufferSize(page_size);
  data_size_ = static_cast<uint16_t>(page_size - header_size);
}

int32_t TKSTPageManager::GetPageCount() { return page_count_; }
bool TKSTPageManager::IsPageCurrent(TKSTSessionID, TKSTPage*) { return false; }
void TKSTPageManager::AfterPageLoad(TKSTSessionID, TKSTPage*) {}
void TKSTPageManager::LoadFromStream(TKSTStream&) {}
void TKSTPageManager::SaveToStream(TKSTStream&) {}
int32_t TKSTPageManager::ReadStoredVersion(int32_t) { return kFreedPageVersion; }

TKSTPageManager::SessionRecord* TKSTPageManager::SearchSession(TKSTSessionID session) const {
  for (const auto& r : sessions_)
    if (r->session == session) {
      last_session_ = r.get();
      return r.get();
    }
  return nullptr;
}

TKSTPageManager::SessionRecord* TKSTPageManager::AddSession(TKSTSessionID session) {
  sessions_.push_back(std::make_unique<SessionRecord>());
  sessions_.back()->session = session;
  return sessions_.back().get();
}

const TKSTSortedPageList* TKSTPageManager::SessionPages(TKSTSessionID session) const {
  const SessionRecord* r = FindSession(session);
  return r ? &r->pages : nullptr;
}

bool TKSTPageManager::HasPendingChanges(TKSTSessionID session) const {
  const SessionRecord* r = FindSession(session);
  return r && (r->pages.Count() > 0 || r->added.Count() > 0 || r->to_free.Count() > 0);
}

void TKSTPageManager::Discard(TKSTPage* page) {
  std::unique_ptr<TKSTPage> owned;
  if (TKSTSortedPageList* list = page->List()) owned = list->Delete(page->PageNo());
  if (!owned) return;  // already parked
  if (owned->use_count_ > 0) {
    owned->orphaned_ = true;
    orphans_.push_back(std::move(owned));
  }
}

int32_t TKSTPageManager::NewPageVersion() {
  if (!multi_user_) return platform::Random(kInitialPageVersionLimit);
  if (version_state_ == 0) {
    // Seeded from the system's random source once per manager.
    const platform::TGUID guid = platform::CreateGUID();
    version_state_ = (uint64_t{guid.D1} << 32 | uint64_t{guid.D2} << 16 | guid.D3) ^
                     platform::DecodeFixed64(guid.D4.data());
    if (version_state_ == 0) version_state_ = 1;
  }
  // splitmix64: every state is visited once before any comes back.
  version_state_ += 0x9E3779B97F4A7C15u;
  uint64_t z = version_state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  z ^= z >> 31;
  return static_cast<int32_t>(z % static_cast<uint64_t>(kInitialPageVersionLimit));
}

TKSTPage* TKSTPageManager::AddPage(TKSTSessionID session, uint16_t type) {
  SessionRecord* record = FindOrCreateSession(session);
  auto page = std::make_unique<TKSTPage>(this, -1);
  AllocatePageNo(page.get());
  if (page->PageNo() == -1) throw EKSTException(kErrInvalidPageNumber);
  page->use_count_ = 1;
  page->dirty_ = true;
  page->loaded_ = false;
  if (geometry_.header_size != 0) {
    page->SetPageType(type);
    page->SetPageVersion(NewPageVersion());
  }
  page->session_ = session;
  // A cached image of this number belongs to a page that was freed; nobody
  // may be handed it again. The session's own list can hold one too, when
  // the session changed a page that the storage counts as free (freed under
  // it, or a damaged map): that image must not be written over the new page.
  if (TKSTPage* stale = cache_.Find(page->PageNo())) Discard(stale);
  if (TKSTPage* stale = record->pages.Find(page->PageNo())) Discard(stale);
  TKSTPage* result = page.get();
  record->pages.Add(std::move(page));
  record->added.Append(result->PageNo());
  return result;
}

void TKSTPageManager::NoteNewPageWritten(TKSTSessionID session, int32_t page_no) {
  SessionRecord* record = FindOrCreateSession(session);
  if (TKSTPage* stale = cache_.Find(page_no)) Discard(stale);
  if (TKSTPage* stale = record->pages.Find(page_no)) Discard(stale);
  record->added.Append(page_no);
}

void TKSTPageManager::CheckNotHeldByOther(const TKSTPage* page, TKSTSessionID session) {
  if (page->use_count_ > 0 && page->session_ != session) throw EKSTException(kErrPageUsedByOtherSession);
}

TKSTPage* TKSTPageManager::GetPage(TKSTSessionID session, int32_t page_no, bool check_currency,
                                   uint16_t expected_type) {
  if (session == kInvalidSessionID) throw EKSTException(kErrInvalidSessionID);
  SessionRecord* record = FindOrCreateSession(session);
  // The session's own changed pages first: most fetches of a run of changes
  // ask for one of them again, and this path stays short for them.
  TKSTPage* page = record->pages.Find(page_no);
  if (!page) page = GetSharedPage(session, page_no, check_currency, expected_type);
  CheckNotHeldByOther(page, session);
  page->session_ = session;
  ++page->use_count_;
  return page;
}

TKSTPage* TKSTPageManager::GetSharedPage(TKSTSessionID session, int32_t page_no, bool check_currency,
                                         uint16_t expected_type) {
  TKSTPage* page = cache_.Find(page_no);
  if (page) {
    // Checked before a refresh so that a page another session holds is
    // never reloaded under its holder.
    CheckNotHeldByOther(page, session);
    if (check_currency && !IsPageCurrent(session, page)) {
      try {
        page->RefreshFromStorage();
        AfterPageLoad(session, page);
      } catch (...) {
        Discard(page);
        throw;
      }
    }
    return page;
  }
  // Read and checked before it joins the cache, so that a page failing its
  // checks is gone when the exception leaves.
  auto fresh = std::make_unique<TKSTPage>(this, page_no);
  fresh->session_ = session;
  ReadPageForCache(fresh.get());
  if (geometry_.header_size != 0 && expected_type != kAnyPageType && fresh->PageType() != expected_type)
    throw EKSTException(kErrInvalidPageType, {expected_type, fresh->PageType()});
  page = fresh.get();
  cache_.Add(std::move(fresh));
  try {
    AfterPageLoad(session, page);
  } catch (...) {
    Discard(page);
    throw;
  }
  return page;
}

void TKSTPageManager::PutPage(TKSTPage* page) {
  if (write_first_scopes_ > 0 && page->dirty_) page->write_first_ = true;
  if (page->use_count_ > 0) --page->use_count_;
  if (page->use_count_ == 0) {
    page->loaded_ = false;
    if (page->orphaned_) {
      auto it = std::find_if(orphans_.begin(), orphans_.end(), [&](const auto& p) { return p.get() == page; });
      if (it != orphans_.end()) orphans_.erase(it);
      return;
    }
    if (page->List() == &cache_) {
      if (page->dirty_) {
        SessionRecord* record = FindOrCreateSession(page->session_);
        record->pages.Add(cache_.Delete(page->PageNo()));
      } else {
        cache_.Touch(page);
      }
    }
  }
  if (page->List() == &cache_ && cache_.Count() > cache_capacity_) ReleaseLeastRecentlyUsed();
}

void TKSTPageManager::ReleaseLeastRecentlyUsed() {
  TKSTPage* lru = cache_.LeastRecentlyUsed();
  if (lru && lru->use_count_ == 0) cache_.Delete(lru->PageNo());
}

void TKSTPageManager::RemovePage(TKSTSessionID session, int32_t page_no) {
  FindOrCreateSession(session)->to_free.Append(page_no);
}

void TKSTPageManager::CheckCommitable(TKSTSessionID session) const {
  for (int32_t i = 0; i < cache_.Count(); ++i) {
    const TKSTPage* p = cache_.At(i);
    if (p->session_ == session && p->use_count_ > 0)
      throw EKSTException(kErrSessionPagesNotReleased);
  }
  const SessionRecord* record = FindSession(session);
  if (!record) return;
  // Sorted once: a transaction that deletes much both changes thousands of
  // pages and queues hundreds for release.
  std::vector<int32_t> queued(record->to_free.Items(), record->to_free.Items() + record->to_free.Count());
  std::sort(queued.begin(), queued.end());
  for (int32_t i = 0; i < record->pages.Count(); ++i) {
    const TKSTPage* p = record->pages.At(i);
    // A page queued for release is dropped before the writes start.
    if (std::binary_search(queued.begin(), queued.end(), p->PageNo())) continue;
    if (!p->dirty_) throw EKSTException(kErrCommitCleanPage);
    if (p->use_count_ > 0) throw EKSTException(kErrCommitUsedPage);
  }
}

void TKSTPageManager::CacheWrittenPage(std::unique_ptr<TKSTPage> page) {
  if (TKSTPage* stale = cache_.Find(page->PageNo())) Discard(stale);
  if (cache_.Count() < cache_capacity_) cache_.Add(std::move(page));
}

void TKSTPageManager::ApplyChanges(TKSTSessionID session) {
  ++transaction_ends_;
  CheckCommitable(session);
  ReleasePageNosTakenAhead();
  SessionRecord* record = FindSession(session);
  if (!record) return;

  // The pages that stop naming the numbers given up are written before any
  // of those numbers is released: a commit cut between the two leaves
  // numbers taken that nothing names (space a repair gives back), never a
  // written page naming a free number that another writer may be handed.
  // A page given up is not written: its image is dropped now. The numbers
  // go in the order queued, each once however often it was queued.
  std::vector<int32_t> sorted_queue(record->to_free.Items(), record->to_free.Items() + record->to_free.Count());
  std::sort(sorted_queue.begin(), sorted_queue.end());
  sorted_queue.erase(std::unique(sorted_queue.begin(), sorted_queue.end()), sorted_queue.end());
  std::vector<int32_t> queued;
  std::vector<bool> taken(sorted_queue.size(), false);
  for (int32_t i = 0; i < record->to_free.Count(); ++i) {
    const int32_t page_no = record->to_free[i];
    const auto at = static_cast<size_t>(std::lower_bound(sorted_queue.begin(), sorted_queue.end(), page_no) -
                                        sorted_queue.begin());
    if (taken[at]) continue;
    taken[at] = true;
    queued.push_back(page_no);
  }
  auto is_queued = [&](int32_t page_no) {
    return std::binary_search(sorted_queue.begin(), sorted_queue.end(), page_no);
  };
  for (int32_t page_no : queued)
    if (TKSTPage* p = record->pages.Find(page_no)) Discard(p);
  // Only a number both added and given up by this transaction stays noted
  // as added while the writes run: nothing, written or not, names it, so
  // the rollback of a commit whose writes fail may give it back. The other
  // added pages may be named by pages already written.
  int32_t kept_added = 0;
  for (int32_t i = 0; i < record->added.Count(); ++i)
    if (is_queued(record->added[i])) record->added[kept_added++] = record->added[i];
  record->added.SetCount(kept_added);

  // Pages that others point at go first, so that whatever part of the
  // commit reaches the storage never names a page that did not. Within each
  // group ascending order (the list is sorted). A failed write leaves this
  // and the pages not yet written in the list, and nothing released.
  WriteListedPages(*record, true);
  WriteListedPages(*record, false);

  if (queued.empty()) return;
  // Every page of the commit is written: the commit stands whatever the
  // releases do. A number that cannot be released stays taken, named by
  // nothing (as when the process dies here), and leaves the queue with the
  // others: the failure is not raised, for the caller would take a change
  // that is on the storage for one that failed.
  std::vector<int32_t> unreleased = queued;
  try {
    ReleasePageNos(unreleased);
  } catch (const platform::Exception&) {
    // Left taken, see above.
  }
  ForgetReleased(*record, queued, unreleased);
  record->to_free.SetCount(0);
  record->added.SetCount(0);
}

void TKSTPageManager::ReleasePageNos(std::vector<int32_t>& pages) {
  size_t done = 0;
  try {
    for (; done < pages.size(); ++done) ReleasePageNo(pages[done]);
  } catch (...) {
    pages.erase(pages.begin(), pages.begin() + static_cast<std::ptrdiff_t>(done));
    throw;
  }
  pages.clear();
}

void TKSTPageManager::ForgetReleased(SessionRecord& record, const std::vector<int32_t>& queued,
                                     const std::vector<int32_t>& unreleased) {
  std::vector<int32_t> kept(unreleased);
  std::sort(kept.begin(), kept.end());
  std::vector<int32_t> released;
  for (int32_t page_no : queued)
    if (!std::binary_search(kept.begin(), kept.end(), page_no)) released.push_back(page_no);
  std::sort(released.begin(), released.end());
  auto was_released = [&](int32_t page_no) { return std::binary_search(released.begin(), released.end(), page_no); };

  record.to_free.SetCount(0);
  for (int32_t page_no : unreleased) record.to_free.Append(page_no);
  // A page added and removed in the same transaction is released now; the
  // rollback of a commit that fails later must not release it again.
  int32_t count = 0;
  for (int32_t i = 0; i < record.added.Count(); ++i)
    if (!was_released(record.added[i])) record.added[count++] = record.added[i];
  record.added.SetCount(count);
  for (int32_t page_no : released) {
    if (TKSTPage* p = record.pages.Find(page_no)) Discard(p);
    if (TKSTPage* p = cache_.Find(page_no)) Discard(p);
  }
}

void TKSTPageManager::WritePages(TKSTPage* const* pages, int32_t count) {
  for (int32_t i = 0; i < count; ++i) WritePage(pages[i]);
}

void TKSTPageManager::WriteListedPages(SessionRecord& record, bool write_first) {
  // The group is picked out first: writing takes pages out of the list.
  std::vector<TKSTPage*> group;
  for (int32_t i = 0; i < record.pages.Count(); ++i) {
    TKSTPage* page = record.pages.At(i);
    if (!write_first || page->write_first_) group.push_back(page);
  }
  // The written pages leave the list together at the end (or when a write
  // fails): taking each out on its own would shift the rest of a list of
  // thousands of pages every time.
  size_t written = 0;
  auto move_written = [&] {
    const std::vector<TKSTPage*> done(group.begin(), group.begin() + static_cast<std::ptrdiff_t>(written));
    std::vector<std::unique_ptr<TKSTPage>> taken;
    record.pages.DeleteAll(done, taken);
    for (auto& page : taken) CacheWrittenPage(std::move(page));
  };
  const auto max_run = static_cast<size_t>(std::max(MaxWriteRun(), 1));
  try {
    while (written < group.size()) {
      const size_t first = written;
      size_t end = first + 1;
      while (end < group.size() && end - first < max_run && group[end]->PageNo() == group[end - 1]->PageNo() + 1)
        ++end;
      if (end - first == 1)
        WritePage(group[first]);
      else
        WritePages(group.data() + first, static_cast<int32_t>(end - first));
      for (size_t i = first; i < end; ++i) {
        group[i]->dirty_ = false;
        group[i]->write_first_ = false;
      }
      written = end;
    }
  } catch (...) {
    move_written();
    throw;
  }
  move_written();
}

void TKSTPageManager::CancelChanges(TKSTSessionID session) {
  ++transaction_ends_;
  ReleasePageNosTakenAhead();
  SessionRecord* record = FindSession(session);
  if (!record) return;
  for (int32_t i = 0; i < record->pages.Count(); ++i) {
    const TKSTPage* p = record->pages.At(i);
    if (!p->dirty_) throw EKSTException(kErrRollbackCleanPage);
    if (p->use_count_ > 0) throw EKSTException(kErrRollbackUsedPage);
  }
  record->pages.Clear();
  record->to_free.SetCount(0);
  // Each number leaves the list once it is released, so that a failure
  // part-way never makes a later rollback release a number twice.
  std::vector<int32_t> unreleased(record->added.Items(), record->added.Items() + record->added.Count());
  try {
    ReleasePageNos(unreleased);
  } catch (...) {
    record->added.SetCount(0);
    for (int32_t page_no : unreleased) record->added.Append(page_no);
    throw;
  }
  record->added.SetCount(0);
}

void TKSTPageManager::CheckAllCommitted() const {
  for (const auto& r : sessions_)
    if (r->pages.Count() > 0) throw EKSTException(kErrNonCommittedPages);
}

}  // namespace kst
