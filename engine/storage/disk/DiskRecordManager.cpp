#include "engine/storage/disk/DiskRecordManager.h"

#include <cstring>

#include "engine/storage/disk/RecordErrors.h"
#include "engine/storage/format/DatabaseFormat.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/storage/table/TableErrors.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

TKSTDiskRecordManager::TKSTDiskRecordManager(TKSTDiskPageManager& pages, const TKSTBaseFieldManager& fields,
                                             int32_t table_id)
    : pages_(pages), fields_(fields), table_id_(table_id), directory_(&pages) {}

void TKSTDiskRecordManager::SetRecordLayout(int32_t memory_record_size, int32_t stored_record_size,
                                            int32_t field_count) {
  const int32_t slots = TKSTSmallRecordPage::SlotsPerPage(pages_.DataSize(), stored_record_size);
  if (slots == 0) throw EKSTException(kErrRecordTooLarge);
  memory_record_size_ = memory_record_size;
  field_count_ = field_count;
  CatchUpDirectory();
  RecordSize = stored_record_size;
  slots_per_page_ = slots;
  stored_record_ = KSTBlock(stored_record_size, true);
  directory_.RecordsPerPage = slots;
  RecordCount = 0;
  ChangeCounter = 0;
  ForgetHints();
}

void TKSTDiskRecordManager::ReadCounters(const MostUpdatedFile& counters) {
  CatchUpDirectory();
  ChangeCounter = counters.ChangeCounter;
  RecordCount = counters.RecordCount;
  // Another process or a rollback may have changed the pages behind the hints.
  ForgetHints();
}

void TKSTDiskRecordManager::WriteCounters(MostUpdatedFile& counters) const {
  counters.ChangeCounter = ChangeCounter;
  counters.RecordCount = static_cast<int32_t>(RecordCount);
}

void TKSTDiskRecordManager::LoadDirectoryRoot(platform::TStream& stream) {
  uint8_t bytes[4];
  stream.ReadBuffer(bytes, 4);
  CatchUpDirectory();
  directory_.SetRootPage(platform::DecodeInt32(bytes));
  ForgetHints();
}

void TKSTDiskRecordManager::SaveDirectoryRoot(platform::TStream& stream) const {
  uint8_t bytes[4];
  platform::EncodeInt32(bytes, directory_.RootPage());
  stream.WriteBuffer(bytes, 4);
}

void TKSTDiskRecordManager::CreateDirectory() { directory_.CreateRoot(kDatabaseSessionID); }

TKSTPageRef TKSTDiskRecordManager::FetchRecordPage(TKSTSessionID session, int32_t page_no) {
  return TKSTPageRef(pages_.GetPage(session, page_no, true, kPageTypeTableRecord));
}

TKSTPageRef TKSTDiskRecordManager::FetchAnyPage(TKSTSessionID session, int32_t page_no) {
  return TKSTPageRef(pages_.GetPage(session, page_no, true, kAnyPageType));
}

TKSTPageRef TKSTDiskRecordManager::FetchValidPage(TKSTSessionID session, int32_t page_no) {
  TKSTPageRef page = FetchAnyPage(session, page_no);
  if (!IsRecordPageValid(*page.get())) page.Reset();
  return page;
}

bool TKSTDiskRecordManager::IsRecordPageValid(const TKSTPage& page) const {
  const TKSTDatabaseFreeSpaceManager* free_space = pages_.FreeSpaceManager();
  if ((free_space != nullptr && free_space->SkipRecordPageCheck()) ||
      pages_.GetMainHeader().FormatVersion < kOldFormatVersionLimit)
    return true;
  return page.PageVersion() >= 0 && page.PageVersion() <= 0x7FFFFFFD &&
         page.PageType() == kPageTypeTableRecord && page.OwnerObjectID() == table_id_;
}

void TKSTDiskRecordManager::EmptyTable(TKSTSessionID session) {
  CatchUpDirectory();
  ForgetHints();
  if (directory_.RootPage() != -1) {
    int32_t page_no;
    for (bool more = directory_.FirstPage(session, page_no); more;
         more = directory_.NextPage(session, page_no, page_no))
      pages_.RemovePage(session, page_no);
    directory_.EmptyDirectory(session);
  }
  RecordCount = 0;
  // The counter keeps rising: a process that cached this table's pages at an
  // earlier value must not take the emptied table for the one it saw.
  CountChange();
}

void TKSTDiskRecordManager::DropRecords(TKSTSessionID session) {
  EmptyTable(session);
  directory_.DropDirectory(session);
}

bool TKSTDiskRecordManager::HintHolds(const DirectoryHint& hint, TKSTSessionID session) const {
  return hint.page_no != -1 && hint.session == session && hint.change_counter == ChangeCounter &&
         hint.path.Depth() > 0;
}

void TKSTDiskRecordManager::ForgetHints() {
  hint_.page_no = -1;
  hint_.path.Clear();
  remove_hint_.page_no = -1;
  remove_hint_.path.Clear();
  remove_hint_.records = -1;
  remove_hint_.directory_behind = false;
}

void TKSTDiskRecordManager::CatchUpDirectory() {
  if (!remove_hint_.directory_behind) return;
  remove_hint_.directory_behind = false;
  if (remove_hint_.transaction_ends != pages_.TransactionEnds()) {
    ForgetHints();
    return;
  }
  try {
    directory_.RemoveRecord(remove_hint_.session, remove_hint_.page_no, remove_hint_.records, &remove_hint_.path);
  } catch (...) {
    ForgetHints();
    throw;
  }
}

void TKSTDiskRecordManager::WriteDeferredRemovals(TKSTSessionID session) {
  if (remove_hint_.directory_behind && remove_hint_.session == session) CatchUpDirectory();
}

void TKSTDiskRecordManager::DropDeferredRemovals(TKSTSessionID session) {
  if (remove_hint_.directory_behind && remove_hint_.session == session) ForgetHints();
}

// A table that grows takes its records into the page it filled last: the
// directory entry of that page is remembered with the change counter of the
// insert, and while nothing else changed the table (same counter, same
// session) the next insert reads and bumps that entry directly instead of
// searching the directory twice. Anything else (a delete, an emptying, the
// counters reread after another process or a rollback) forgets it.
bool TKSTDiskRecordManager::InsertRecord(TKSTSessionID session, const uint8_t* record, TKSTRecordID& record_id) {
  try {
    CatchUpDirectory();
    int32_t page_no = -1;
    int32_t count = -1;  // the page's directory count when the hint gives it
    if (HintHolds(hint_, session)) {
      count = directory_.GetValue(session, hint_.path);
      if (count < slots_per_page_ && directory_.GetKey(session, hint_.path) == hint_.page_no)
        page_no = hint_.page_no;
      else
        count = -1;
    }
    TKSTPageRef page;
    if (page_no != -1 || directory_.FindPageWithFreeSlot(session, page_no)) {
      page = FetchRecordPage(session, page_no);
    } else {
      page = TKSTPageRef(pages_.AddPage(session, kPageTypeTableRecord));
      page->SetOwnerObjectID(table_id_);
      page_no = page->PageNo();
    }
    fields_.MemoryToStored(record, stored_record_.data());
    TKSTSmallRecordPage view = View(page.get());
    TKSTRecordID id;
    view.AddRecord(stored_record_.data(), id);
    page.Reset();
    if (count >= 0) {
      directory_.SetValue(session, hint_.path, static_cast<uint16_t>(count + 1));
    } else {
      directory_.AddRecords(session, page_no, 1);
      hint_.path.Clear();
      if (!directory_.FindPage(session, page_no, hint_.path)) hint_.path.Clear();
    }
    ++RecordCount;
    CountChange();
    hint_.session = session;
    hint_.page_no = page_no;
    hint_.change_counter = ChangeCounter;
    record_id = id;
    return true;
  } catch (const platform::Exception&) {
    // The caller reports "Error adding record"; the session's pages go with
    // its rollback.
    ForgetHints();
    return false;
  }
}

bool TKSTDiskRecordManager::UpdateRecord(TKSTSessionID session, const uint8_t* record,
                                         const TKSTRecordID& record_id) {
  TKSTPageRef page = FetchRecordPage(session, record_id.PageNo);
  if (!IsRecordPageValid(*page.get())) return false;
  fields_.MemoryToStored(record, stored_record_.data());
  if (!View(page.get()).WriteRecord(stored_record_.data(), record_id)) return false;
  // An update leaves the directory as it was: a hint that held still holds.
  const bool hint_held = hint_.change_counter == ChangeCounter;
  const bool remove_hint_held = remove_hint_.change_counter == ChangeCounter;
  CountChange();
  if (hint_held) hint_.change_counter = ChangeCounter;
  if (remove_hint_held) remove_hint_.change_counter = ChangeCounter;
  return true;
}

bool TKSTDiskRecordManager::DeleteRecord(TKSTSessionID session, const TKSTRecordID& record_id) {
  TKSTPageRef page = std::move(kept_page_);
  if (!page || kept_session_ != session || page->PageNo() != record_id.PageNo) {
    page.Reset();
    page = FetchRecordPage(session, record_id.PageNo);
  }
  if (!IsRecordPageValid(*page.get())) return false;
  // Deletes that follow one another on a page (a scan deleting as it goes)
  // find the page's directory entry where the last one left it, know how
  // many records the page held after the last one without counting its
  // slots again, and leave the entry's count behind (see the header). A
  // count left behind for another page catches up first.
  const bool same_page = HintHolds(remove_hint_, session) && remove_hint_.page_no == record_id.PageNo &&
                         remove_hint_.transaction_ends == pages_.TransactionEnds() && remove_hint_.records > 0;
  if (!same_page) {
    CatchUpDirectory();
    remove_hint_.path.Clear();
  }
  TKSTSmallRecordPage view = View(page.get());
  if (!view.RemoveRecord(record_id)) return false;
  const int32_t left = same_page ? remove_hint_.records - 1 : static_cast<int32_t>(view.PageRecordCount());
  remove_hint_.page_no = -1;  // until the directory is updated
  remove_hint_.records = -1;
  remove_hint_.directory_behind = false;
  hint_.page_no = -1;
  hint_.path.Clear();
  --RecordCount;
  CountChange();
  page.Reset();
  if (left == 0) pages_.RemovePage(session, record_id.PageNo);
  // The first delete on a page writes its entry at once (a page the
  // directory does not list is refused here), as does the one that empties
  // it: the page leaves the listing.
  const bool behind = same_page && left > 0;
  if (!behind) directory_.RemoveRecord(session, record_id.PageNo, left, &remove_hint_.path);
  if (remove_hint_.path.Depth() > 0) {
    remove_hint_.session = session;
    remove_hint_.page_no = record_id.PageNo;
    remove_hint_.change_counter = ChangeCounter;
    remove_hint_.records = left;
    remove_hint_.transaction_ends = pages_.TransactionEnds();
    remove_hint_.directory_behind = behind;
  }
  return true;
}

void TKSTDiskRecordManager::CopyOut(const TKSTSmallRecordPage& page, const TKSTRecordID& id,
                                    TKSTRecordRequest& request, const TKSTError& missing) {
  if (request.RecordBuffer != nullptr) {
    const uint8_t* stored = page.RecordData(id);
    if (stored == nullptr) throw EKSTException(missing);
    fields_.StoredToMemory(stored, request.RecordBuffer);
  }
  request.RecordID = id;
  request.Result = grRecordRead;
  request.Bof = false;
  request.Eof = false;
}

void TKSTDiskRecordManager::ReadLast(TKSTSessionID session, TKSTRecordRequest& request) {
  int32_t page_no;
  if (!directory_.LastPage(session, page_no)) return;
  TKSTPageRef page = FetchValidPage(session, page_no);
  if (!page) return;
  TKSTSmallRecordPage view = View(page.get());
  TKSTRecordID id;
  view.LastRecord(id);
  CopyOut(view, id, request, kErrRecordPriorPage);
}

void TKSTDiskRecordManager::GetRecord(TKSTSessionID session, TKSTRecordRequest& request) {
  request.Result = grNotFound;
  if (RecordCount == 0) {
    request.Result = grEof;
    return;
  }
  if (request.Bof) {
    if (request.Mode == grmNext) {
      int32_t page_no;
      if (!directory_.FirstPage(session, page_no)) return;
      TKSTPageRef page = FetchValidPage(session, page_no);
      if (!page) return;
      TKSTSmallRecordPage view = View(page.get());
      TKSTRecordID id;
      view.FirstRecord(id);
      CopyOut(view, id, request, kErrRecordNextSamePage);
    } else if (request.Mode == grmPrior) {
      request.Result = grBof;
    }
    return;
  }
  if (request.Eof) {
    if (request.Mode == grmNext)
      request.Result = grEof;
    else if (request.Mode == grmPrior)
      ReadLast(session, request);
    return;
  }
  const TKSTRecordID current = request.RecordID;
  switch (request.Mode) {
    case grmNext: {
      request.Result = grEof;
      TKSTPageRef page = FetchValidPage(session, current.PageNo);
      if (!page) return;
      TKSTRecordID id = current;
      {
        const TKSTSmallRecordPage view = View(page.get());
        if (view.NextRecord(id)) {
          CopyOut(view, id, request, kErrRecordNextSamePage);
          return;
        }
      }
      page.Reset();
      int32_t next;
      if (!directory_.NextPage(session, current.PageNo, next)) return;
      TKSTPageRef next_page = FetchRecordPage(session, next);
      TKSTSmallRecordPage view = View(next_page.get());
      view.FirstRecord(id);
      CopyOut(view, id, request, kErrRecordPageNth);
      return;
    }
    case grmPrior: {
      TKSTPageRef page = FetchValidPage(session, current.PageNo);
      if (!page) {
        // The page went away under the cursor: continue from the end.
        ReadLast(session, request);
        return;
      }
      request.Result = grBof;
      TKSTRecordID id = current;
      {
        const TKSTSmallRecordPage view = View(page.get());
        if (view.PriorRecord(id)) {
          CopyOut(view, id, request, kErrRecordPriorSamePage);
          return;
        }
      }
      page.Reset();
      int32_t prior;
      if (!directory_.PriorPage(session, current.PageNo, prior)) return;
      TKSTPageRef prior_page = FetchRecordPage(session, prior);
      TKSTSmallRecordPage view = View(prior_page.get());
      view.LastRecord(id);
      CopyOut(view, id, request, kErrRecordPriorPage);
      return;
    }
    case grmCurrent: {
      TKSTPageRef page = FetchValidPage(session, current.PageNo);
      if (!page) return;
      TKSTSmallRecordPage view = View(page.get());
      if (view.RecordData(current) != nullptr) CopyOut(view, current, request, kErrRecordNextSamePage);
      return;
    }
    default:
      return;
  }
}

// The answers GetRecord gives for grmCurrent, then grmNext, else grmPrior,
// with the record's page fetched once: a neighbour on the same page (the
// usual case) costs no further fetch, and the neighbour is not copied out.
bool TKSTDiskRecordManager::GetRecordAndNeighbour(TKSTSessionID session, const TKSTRecordID& record_id,
                                                  uint8_t* into, std::optional<TKSTRecordID>& neighbour) {
  kept_page_.Reset();
  if (RecordCount == 0) return false;
  TKSTPageRef page = FetchValidPage(session, record_id.PageNo);
  if (!page) return false;
  neighbour.reset();
  TKSTRecordID id = record_id;
  // The record's page is kept for the delete unless the neighbour's search
  // had to move on to the next page.
  auto keep = [&] {
    kept_page_ = std::move(page);
    kept_session_ = session;
    return true;
  };
  {
    const TKSTSmallRecordPage view = View(page.get());
    const uint8_t* stored = view.RecordData(record_id);
    if (stored == nullptr) return false;
    fields_.StoredToMemory(stored, into);
    if (view.NextRecord(id)) {
      neighbour = id;
      return keep();
    }
  }
  int32_t other;
  if (directory_.NextPage(session, record_id.PageNo, other)) {
    page = FetchRecordPage(session, other);
    View(page.get()).FirstRecord(id);
    neighbour = id;
    return true;
  }
  {
    const TKSTSmallRecordPage view = View(page.get());
    id = record_id;
    if (view.PriorRecord(id)) {
      neighbour = id;
      return keep();
    }
  }
  if (directory_.PriorPage(session, record_id.PageNo, other)) {
    TKSTPageRef prior = FetchRecordPage(session, other);
    View(prior.get()).LastRecord(id);
    neighbour = id;
  }
  return keep();
}

int TKSTDiskRecordManager::CompareRecordIDs(const TKSTRecordID& a, const TKSTRecordID& b) {
  if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
  if (a.SlotNo != b.SlotNo) return a.SlotNo < b.SlotNo ? -1 : 1;
  return 0;
}

int64_t TKSTDiskRecordManager::EstimateRecNo(TKSTSessionID, const TKSTRecordID&) { return RecordCount / 2; }

void TKSTDiskRecordManager::GotoRecordNumber(TKSTSessionID session, TKSTRecordID& record_id, int64_t n) {
  if (n < 1) throw EKSTException(kErrRecordNumberBelowOne, {n});
  CatchUpDirectory();
  int32_t page_no, ordinal;
  directory_.RecNoToPage(session, page_no, ordinal, n - 1);
  TKSTPageRef page = FetchRecordPage(session, page_no);
  View(page.get()).NthRecord(ordinal, record_id);
}

int64_t TKSTDiskRecordManager::GetRecordNumber(TKSTSessionID session, const TKSTRecordID& record_id) {
  CatchUpDirectory();
  int32_t before;
  {
    TKSTPageRef page = FetchRecordPage(session, record_id.PageNo);
    before = View(page.get()).CountBefore(record_id);
  }
  int64_t rec_no;
  directory_.PageToRecNo(session, record_id.PageNo, rec_no, before);
  return rec_no + 1;
}

int64_t TKSTDiskRecordManager::GetRecordNoLimit(TKSTSessionID session) {
  int32_t last;
  if (RecordCount == 0 || directory_.RootPage() == -1 || !directory_.LastPage(session, last)) return 1;
  return (int64_t{last} + 1) * slots_per_page_;
}

void TKSTDiskRecordManager::RebuildDirectory(TKSTSessionID session, std::vector<UnreadablePage>* unreadable) {
  ForgetHints();
  // The old tree may be the damage being repaired: it is not walked, and its
  // pages stay allocated.
  directory_.CreateRoot(session);
  RecordCount = 0;
  TKSTDatabaseFreeSpaceManager* free_space = pages_.FreeSpaceManager();
  // A page freed by this format carries the freed marker in its own header,
  // which therefore tells whether it is in use; the maps are asked only for
  // an old-format file. A damaged map page must not cost the records of the
  // pages it calls free.
  const bool ask_maps = pages_.GetMainHeader().FormatVersion < kOldFormatVersionLimit;
  const int32_t page_count = pages_.GetPageCount();
  for (int32_t page_no = 1; page_no < page_count; ++page_no) {
    if (free_space != nullptr && free_space->IsMapPage(page_no)) continue;
    int64_t count = 0;
    try {
      TKSTPageRef page = FetchAnyPage(session, page_no);
      if (page->PageType() != kPageTypeTableRecord || page->OwnerObjectID() != table_id_ ||
          !IsRecordPageValid(*page.get()) || page->PageVersion() < 0 || page->PageVersion() >= kFreedPageVersion ||
          (ask_maps && free_space != nullptr && !free_space->IsPageUsed(page_no)))
        continue;
      count = View(page.get()).PageRecordCount();
    } catch (const platform::Exception& e) {
      // Repair takes what it can read: a page that cannot be read holds no
      // records it could copy. When its header (always stored in the clear)
      // says it held records of this table, their loss is reported.
      PageHeader header;
      if (unreadable != nullptr && pages_.ReadStoredHeader(page_no, header) &&
          header.PageType == kPageTypeTableRecord && header.OwnerObjectID == table_id_ && header.PageVersion >= 0 &&
          header.PageVersion < kFreedPageVersion)
        unreadable->push_back({page_no, e.what()});
      continue;
    }
    if (count == 0) continue;
    directory_.AddRecords(session, page_no, static_cast<int32_t>(count));
    RecordCount += count;
  }
}

void TKSTDiskRecordManager::CheckDirectory(TKSTSessionID session) {
  CatchUpDirectory();
  directory_.CheckRecordCount(session, static_cast<int32_t>(RecordCount));
}

}  // namespace kst
