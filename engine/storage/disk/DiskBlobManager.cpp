#include "engine/storage/disk/DiskBlobManager.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "engine/core/BufferBits.h"
#include "engine/core/DataTypes.h"
#include "engine/storage/disk/BlobErrors.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/storage/table/TableErrors.h"
#include "engine/streams/Crc32.h"
#include "engine/streams/TemporaryStream.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

namespace {

constexpr int32_t kHead = TKSTBlobEntryHead::kEncodedLength;
constexpr int64_t kTransferChunk = int64_t{1} << 30;
constexpr size_t kRunPages = 64;  // pages of a large BLOB read with one call

void WriteAll(platform::TStream& stream, const uint8_t* data, int64_t count) {
  for (int64_t done = 0; done < count;) {
    const auto n = static_cast<int32_t>(std::min(count - done, kTransferChunk));
    stream.WriteBuffer(data + done, n);
    done += n;
  }
}

// Pages of a large BLOB's list that do not share its last data page.
int64_t ExtraListPages(const TKSTLargeBlobLayout& layout, int32_t d) {
  const int64_t per_page = d / 4;
  int64_t rest = layout.PageCount;
  if (layout.LastDataBytes < d) rest -= std::min<int64_t>(rest, (d - layout.LastDataBytes) / 4);
  return (rest + per_page - 1) / per_page;
}

}  // namespace

TKSTDiskBlobManager::TKSTDiskBlobManager(TKSTDiskPageManager& pages, TKSTBaseFieldManager& fields,
                                         TKSTDiskRecordManager& records)
    : pages_(pages), fields_(fields), records_(records), directory_(&pages) {}

TKSTDiskBlobManager::~TKSTDiskBlobManager() = default;

void TKSTDiskBlobManager::CheckCachesReleased() const {
  if (!caches_.empty()) throw EKSTException(kErrBlobCacheNotReleased);
}

void TKSTDiskBlobManager::SaveToStream(platform::TStream& stream) const {
  uint8_t bytes[4];
  platform::EncodeInt32(bytes, directory_.RootPage());
  stream.WriteBuffer(bytes, 4);
}

void TKSTDiskBlobManager::LoadFromStream(platform::TStream& stream) {
  uint8_t bytes[4];
  stream.ReadBuffer(bytes, 4);
  ForgetFill();
  directory_.SetRootPage(platform::DecodeInt32(bytes));
}

void TKSTDiskBlobManager::CreateBlobPageIndex() {
  ForgetFill();
  directory_.CreateRoot(kDatabaseSessionID);
}

// ---- record buffers ----------------------------------------------------------

const TKSTFieldDef& TKSTDiskBlobManager::BlobField(int32_t field_no) const {
  const TKSTFieldDefs& fields = fields_.FieldDefs();
  if (field_no < 0 || field_no >= fields.GetCount() || !IsBlobValueKind(fields.GetFieldDef(field_no)->BaseType))
    throw EKSTException(kErrGetFieldNo, {field_no, fields.GetCount()});
  return *fields.GetFieldDef(field_no);
}

TKSTBlobRef TKSTDiskBlobManager::Reference(const uint8_t* record, const TKSTFieldDef& field) const {
  return TKSTBlobRef::DecodeFrom(record + field.MemoryOffset);
}

void TKSTDiskBlobManager::SetReference(uint8_t* record, const TKSTFieldDef& field, const TKSTBlobRef& ref) const {
  ref.EncodeTo(record + field.MemoryOffset);
}

uint32_t TKSTDiskBlobManager::Handle(const uint8_t* record, const TKSTFieldDef& field) const {
  return platform::DecodeFixed32(record + field.MemoryOffset + kHandleOffset);
}

void TKSTDiskBlobManager::SetHandle(uint8_t* record, const TKSTFieldDef& field, uint32_t handle) const {
  platform::EncodeFixed32(record + field.MemoryOffset + kHandleOffset, handle);
}

TKSTBlobCacheEntry* TKSTDiskBlobManager::FindCache(const uint8_t* record, int32_t field_no) const {
  return FindCache(record, BlobField(field_no));
}

TKSTBlobCacheEntry* TKSTDiskBlobManager::FindCache(const uint8_t* record, const TKSTFieldDef& field) const {
  const uint32_t handle = Handle(record, field);
  if (handle == 0 || IsStamp(handle)) return nullptr;
  auto it = caches_.find(handle);
  return it == caches_.end() ? nullptr : &it->second;
}

TKSTBlobCacheEntry& TKSTDiskBlobManager::NewCache(uint8_t* record, const TKSTFieldDef& field) {
  DropCache(record, field);
  // The reference still names the same stored value: the entry keeps its
  // stamp while it holds the slot.
  const uint32_t stamp = Stamp(record, field);
  const uint32_t handle = next_handle_++;
  if (next_handle_ == kStampBit) next_handle_ = 1;  // 0 marks "no entry", the top bit a stamp
  TKSTBlobCacheEntry* result;
  if (spare_cache_) {
    // A read opens and releases an entry per record: the list node of the
    // last one released serves the next instead of a new allocation.
    spare_cache_.key() = handle;
    result = &caches_.insert(caches_.end(), std::move(spare_cache_))->second;
  } else {
    result = &caches_.try_emplace(caches_.end(), handle)->second;
  }
  result->Stamp = stamp;
  SetHandle(record, field, handle);
  return *result;
}

void TKSTDiskBlobManager::DropCache(uint8_t* record, const TKSTFieldDef& field) {
  const uint32_t handle = Handle(record, field);
  if (handle == 0 || IsStamp(handle)) return;
  SetHandle(record, field, 0);
  auto node = caches_.extract(handle);
  if (!node) return;
  // The stamp goes back to the slot the entry held.
  TKSTBlobCacheEntry& entry = node.mapped();
  SetHandle(record, field, entry.Stamp);
  if (spare_cache_) return;
  // Emptied as the erase would have: the data freed quietly, the rest reset.
  { const KSTBlock discard = std::move(entry.Data); }
  entry.BlockCount = 0;
  entry.UncompressedSize = 0;
  entry.Modified = false;
  entry.Stamp = 0;
  spare_cache_ = std::move(node);
}

uint32_t TKSTDiskBlobManager::Stamp(const uint8_t* record, const TKSTFieldDef& field) const {
  const uint32_t slot = Handle(record, field);
  if (IsStamp(slot)) return slot;
  const TKSTBlobCacheEntry* entry = FindCache(record, field);
  return entry == nullptr ? 0 : entry->Stamp;
}

void TKSTDiskBlobManager::SetStamp(uint8_t* record, const TKSTFieldDef& field, uint32_t stamp) {
  if (TKSTBlobCacheEntry* entry = FindCache(record, field))
    entry->Stamp = stamp;
  else
    SetHandle(record, field, stamp);
}

uint32_t TKSTDiskBlobManager::FieldStamp(const uint8_t* record, int32_t field_no) const {
  return Stamp(record, BlobField(field_no));
}

namespace {
uint64_t ReferenceKey(const TKSTBlobRef& ref) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(ref.PageNo)) << 16) | static_cast<uint16_t>(ref.ID);
}
}  // namespace

uint32_t TKSTDiskBlobManager::ValueStamp(TKSTSessionID session, const TKSTBlobRef& ref) {
  if (!ref.HasValue()) return 0;
  if (!pages_.MultiUser()) {
    const auto it = stores_at_.find(ReferenceKey(ref));
    return kStampBit | (it == stores_at_.end() ? 0 : it->second & ~kStampBit);
  }
  try {
    uint32_t crc = 0;
    if (IsLarge(session, ref)) {
      // The first page is written once, when the value is stored; its
      // version moves by one at that commit, so only a committed image
      // gives a stamp that stays.
      const TKSTSortedPageList* own = pages_.SessionPages(session);
      if (own != nullptr && own->Find(ref.PageNo) != nullptr) return 0;
      TKSTPageRef page = FetchBlobPage(session, ref.PageNo);
      if (page->Dirty()) return 0;
      uint8_t version[4];
      platform::EncodeInt32(version, page->PageVersion());
      crc = CalculateCRC32(0, version, 4);
      crc = CalculateCRC32(crc, page->Data(), pages_.DataSize());
    } else {
      TKSTPageRef page = FetchBlobPage(session, ref.PageNo);
      const int32_t offset = finder_.Locate(page.get(), ref.ID);
      if (offset < 0) return 0;
      const int64_t length = TKSTBlobEntryHead::DecodeFrom(page->Data() + offset).StoredLength;
      crc = CalculateCRC32(0, page->Data() + offset, platform::CheckedCast<int32_t>(kHead + length));
    }
    return kStampBit | crc;
  } catch (const platform::Exception&) {
    // A value that cannot be read now has no stamp: the reference decides.
    return 0;
  }
}

void TKSTDiskBlobManager::StampRecordBlobs(TKSTSessionID session, uint8_t* record) {
  const TKSTFieldDefs& fields = fields_.FieldDefs();
  for (const int32_t i : fields_.BlobFieldNos()) {
    const TKSTFieldDef& field = *fields.GetFieldDef(i);
    SetStamp(record, field, GetBufferBit(i, record) ? 0 : ValueStamp(session, Reference(record, field)));
  }
}

bool TKSTDiskBlobManager::KeepsStoredValues(const uint8_t* a, const uint8_t* b) const {
  const TKSTFieldDefs& fields = fields_.FieldDefs();
  bool any = false;
  for (const int32_t i : fields_.BlobFieldNos()) {
    const TKSTFieldDef& field = *fields.GetFieldDef(i);
    const bool in_a = !GetBufferBit(i, a) && Reference(a, field).HasValue();
    const bool in_b = !GetBufferBit(i, b) && Reference(b, field).HasValue();
    if (in_a != in_b) return false;
    if (!in_a) continue;
    const uint32_t sa = Stamp(a, field);
    if (Reference(a, field).PageNo != Reference(b, field).PageNo || Reference(a, field).ID != Reference(b, field).ID ||
        sa == 0 || sa != Stamp(b, field))
      return false;
    any = true;
  }
  return any;
}

bool TKSTDiskBlobManager::SameStoredValues(const uint8_t* a, const uint8_t* b) const {
  const TKSTFieldDefs& fields = fields_.FieldDefs();
  for (const int32_t i : fields_.BlobFieldNos()) {
    if (GetBufferBit(i, a) || GetBufferBit(i, b)) continue;
    const TKSTFieldDef& field = *fields.GetFieldDef(i);
    if (Reference(a, field).PageNo != Reference(b, field).PageNo ||
        Reference(a, field).ID != Reference(b, field).ID)
      continue;
    const uint32_t sa = Stamp(a, field);
    const uint32_t sb = Stamp(b, field);
    if (sa != 0 && sb != 0 && sa != sb) return false;
  }
  return true;
}

void TKSTDiskBlobManager::ReleaseFieldCache(uint8_t* record, int32_t field_no, bool force) {
  const TKSTFieldDef& field = BlobField(field_no);
  TKSTBlobCacheEntry* entry = FindCache(record, field);
  if (entry == nullptr) {
    // A handle whose entry is gone names nothing; a stamp stays.
    if (!IsStamp(Handle(record, field))) SetHandle(record, field, 0);
    return;
  }
  if (entry->Modified && !force) return;
  DropCache(record, field);
}

TKSTBlobCacheEntry* TKSTDiskBlobManager::LoadCache(TKSTSessionID session, uint8_t* record,
                                                   const TKSTFieldDef& field) {
  const TKSTBlobRef ref = Reference(record, field);
  if (!ref.HasValue()) return nullptr;
  TKSTBlobCacheEntry& entry = NewCache(record, field);
  bool found = true;
  try {
    if (ref.ID == TKSTBlobRef::kLargeID) {
      ReadLarge(session, ref, entry);
    } else if (ref.ID != TKSTBlobRef::kAmbiguousID) {
      found = ReadShared(session, ref, entry);
    } else if (LooksLarge(session, ref.PageNo)) {
      // Written by a file that gave shared entries the id 255: the first
      // page's locator decides which reading comes first.
      try {
        ReadLarge(session, ref, entry);
      } catch (const platform::Exception&) {
        found = ReadShared(session, ref, entry);
      }
    } else {
      bool shared = false;
      try {
        shared = ReadShared(session, ref, entry);
      } catch (const platform::Exception&) {
        shared = false;
      }
      if (!shared) ReadLarge(session, ref, entry);
    }
  } catch (...) {
    DropCache(record, field);
    throw;
  }
  if (!found) {
    // The page does not hold the id: nothing to read (the callers raise).
    DropCache(record, field);
    return nullptr;
  }
  return &entry;
}

// ---- reading -----------------------------------------------------------------

TKSTPageRef TKSTDiskBlobManager::FetchBlobPage(TKSTSessionID session, int32_t page_no) {
  return TKSTPageRef(pages_.GetPage(session, page_no, true, kPageTypeTableBlob));
}

bool TKSTDiskBlobManager::ReadShared(TKSTSessionID session, const TKSTBlobRef& ref, TKSTBlobCacheEntry& entry) {
  TKSTPageRef page = FetchBlobPage(session, ref.PageNo);
  const int32_t offset = finder_.Locate(page.get(), ref.ID);
  if (offset < 0) return false;
  const uint8_t* at = page->Data() + offset;
  const TKSTBlobEntryHead head = TKSTBlobEntryHead::DecodeFrom(at);
  entry.BlockCount = head.BlockCount;
  entry.UncompressedSize = head.UncompressedSize;
  entry.Data.Reset();
  if (head.StoredLength > 0) {
    entry.Data = KSTBlock(head.StoredLength);
    std::memcpy(entry.Data.data(), at + kHead, static_cast<size_t>(head.StoredLength));
  }
  return true;
}

TKSTDiskBlobManager::LargeBlob TKSTDiskBlobManager::ReadLargeBlob(TKSTSessionID session, int32_t first_page) {
  const int32_t d = pages_.DataSize();
  LargeBlob blob;
  {
    TKSTPageRef page = FetchBlobPage(session, first_page);
    blob.head = TKSTBlobEntryHead::DecodeFrom(page->Data());
    blob.locator = TKSTLargeBlobLocator::DecodeFrom(page->Data() + TKSTLargeBlobLocator::kOffset);
  }
  const TKSTLargeBlobLocator& loc = blob.locator;
  const int32_t page_count = pages_.GetPageCount();
  auto damaged = [&]() {
    return EKSTException(kErrLargeBlobDamaged,
                         {first_page, blob.head.StoredLength, loc.PageCount, loc.ListPageNo, int32_t{loc.ListOffset}});
  };
  const int64_t length = blob.head.StoredLength;
  if (length < 0) throw damaged();
  const TKSTLargeBlobLayout layout(length, d);
  if (loc.PageCount < 1 || loc.PageCount != layout.PageCount || loc.PageCount >= page_count ||
      loc.ListPageNo <= 0 || loc.ListPageNo >= page_count || loc.ListOffset > d)
    throw damaged();
  const auto n = static_cast<size_t>(loc.PageCount);
  blob.pages.reserve(n);
  // A list of N numbers spans at most this many pages; more links are a loop.
  const int64_t max_list_pages = int64_t{loc.PageCount} * 4 / d + 2;
  int32_t list_page = loc.ListPageNo;
  int32_t offset = loc.ListOffset;
  while (blob.pages.size() < n) {
    if (list_page <= 0 || list_page >= page_count ||
        static_cast<int64_t>(blob.list_pages.size()) >= max_list_pages)
      throw damaged();
    TKSTPageRef page = FetchBlobPage(session, list_page);
    blob.list_pages.push_back(list_page);
    const size_t take = std::min(static_cast<size_t>((d - offset) / 4), n - blob.pages.size());
    for (size_t k = 0; k < take; ++k) {
      const int32_t p = platform::DecodeInt32(page->Data() + offset + 4 * k);
      if (p <= 0 || p >= page_count) throw damaged();
      blob.pages.push_back(p);
    }
    list_page = page->NextPageNo();
    offset = 0;
  }
  if (blob.pages.front() != first_page) throw damaged();
  return blob;
}

void TKSTDiskBlobManager::ReadLarge(TKSTSessionID session, const TKSTBlobRef& ref, TKSTBlobCacheEntry& entry) {
  const LargeBlob blob = ReadLargeBlob(session, ref.PageNo);
  const int32_t d = pages_.DataSize();
  const int64_t length = blob.head.StoredLength;
  KSTBlock data(length > 0 ? length : 1);
  int64_t done = 0;
  auto take = [&](size_t i, const uint8_t* page_data) {
    const int32_t from = i == 0 ? TKSTLargeBlobLocator::kDataOffset : 0;
    const int64_t n = std::min<int64_t>(d - from, length - done);
    std::memcpy(data.data() + done, page_data + from, static_cast<size_t>(n));
    done += n;
  };
  // Data pages that no page object holds are read straight from the file,
  // consecutive ones with one read: they are read once, and through the
  // cache they would only push out the pages worth keeping.
  const size_t count = blob.pages.size();
  const int32_t page_size = pages_.PageSize();
  std::vector<uint8_t> run;
  for (size_t i = 0; i < count && done < length;) {
    size_t end = i;
    while (end < count && end - i < kRunPages && (end == i || blob.pages[end] == blob.pages[end - 1] + 1) &&
           !pages_.IsPageInMemory(session, blob.pages[end]))
      ++end;
    if (end - i >= 2) {
      const auto n = static_cast<int32_t>(end - i);
      run.resize(static_cast<size_t>(n) * page_size);
      if (pages_.ReadPageRun(blob.pages[i], n, kPageTypeTableBlob, run.data())) {
        for (int32_t k = 0; k < n && done < length; ++k)
          take(i + k, run.data() + static_cast<size_t>(k) * page_size + pages_.HeaderSize());
        i = end;
        continue;
      }
    }
    TKSTPageRef page = FetchBlobPage(session, blob.pages[i]);
    take(i, page->Data());
    ++i;
  }
  entry.BlockCount = blob.head.BlockCount;
  entry.UncompressedSize = blob.head.UncompressedSize;
  entry.Data.Reset();
  if (length > 0) entry.Data = std::move(data);
}

bool TKSTDiskBlobManager::LooksLarge(TKSTSessionID session, int32_t page_no) {
  try {
    TKSTPageRef page = FetchBlobPage(session, page_no);
    const int64_t length = TKSTBlobEntryHead::DecodeFrom(page->Data()).StoredLength;
    const int64_t n =
        TKSTLargeBlobLocator::DecodeFrom(page->Data() + TKSTLargeBlobLocator::kOffset).PageCount;
    const int64_t d = pages_.DataSize();
    return (n - 2) * d < length && length < n * d;
  } catch (const platform::Exception&) {
    // A page that cannot be read as a large BLOB's first page is no such page.
    return false;
  }
}

bool TKSTDiskBlobManager::IsLarge(TKSTSessionID session, const TKSTBlobRef& ref) {
  if (ref.ID == TKSTBlobRef::kLargeID) return true;
  return ref.ID == TKSTBlobRef::kAmbiguousID && LooksLarge(session, ref.PageNo);
}

// ---- writing -----------------------------------------------------------------

void TKSTDiskBlobManager::MarkChanged(TKSTPage* page) {
  page->SetDirty(true);
  page->SetWriteFirst(true);
}

TKSTPageRef TKSTDiskBlobManager::NewBlobPage(TKSTSessionID session) {
  TKSTPageRef page(pages_.AddPage(session, kPageTypeTableBlob));
  // Repair and checks tell whose page it is by its owner.
  page->SetOwnerObjectID(records_.TableID());
  MarkChanged(page.get());
  return page;
}

bool TKSTDiskBlobManager::SharedPageTakes(TKSTSessionID session, int32_t page_no, int32_t listed, int32_t need,
                                          TKSTPageRef& page, std::optional<TKSTSmallBlobPage>& view, int16_t& id,
                                          bool& corrected) {
  corrected = false;
  // The figure the page really has; 0 unlists it.
  auto mend = [&](int32_t used) {
    if (used == listed) return;
    directory_.SetUsedBytes(session, page_no, used);
    corrected = true;
  };
  // A number the directory still names after its page was freed (in a
  // file whose commits freed pages before they wrote the directory, see the
  // header) may be free, or in use as any other page by now. A page this
  // process holds in its cache or its session's changes is in use (a freed
  // page leaves both, and another process's free shows in its version when
  // the page is refreshed); the maps are asked about the others.
  TKSTDatabaseFreeSpaceManager& space = *pages_.FreeSpaceManager();
  const TKSTSortedPageList* own = pages_.SessionPages(session);
  const bool held = (own != nullptr && own->Find(page_no) != nullptr) || pages_.Cache().Find(page_no) != nullptr;
  if (page_no <= 0 || space.IsMapPage(page_no) || (!held && !space.IsPageUsed(page_no))) {
    mend(0);
    return false;
  }
  TKSTPageRef candidate(pages_.GetPage(session, page_no, true, kAnyPageType));
  if (candidate->PageVersion() == kFreedPageVersion || candidate->PageType() != kPageTypeTableBlob ||
      candidate->OwnerObjectID() != records_.TableID()) {
    mend(0);
    return false;
  }
  std::optional<TKSTSmallBlobPage> seen;
  try {
    seen.emplace(candidate.get());
  } catch (const EKSTException& e) {
    if (e.NativeErrorCode() != kErrSharedBlobPageDamaged.code) throw;
  }
  // No shared page stays empty (its last free removes it): a page without
  // entries is a large BLOB's first page, whose reserved bytes read as 0.
  if (!seen || seen->EntryCount() == 0) {
    mend(0);
    return false;
  }
  mend(seen->UsedSize() - TKSTSmallBlobPage::kEntriesOffset);
  id = seen->NewID();
  if (id == TKSTSmallBlobPage::kNoID || int64_t{seen->UsedSize()} + need > pages_.DataSize()) return false;
  page = std::move(candidate);
  view = std::move(seen);
  return true;
}

TKSTBlobRef TKSTDiskBlobManager::WriteShared(TKSTSessionID session, const TKSTBlobCacheEntry& entry) {
  const int32_t d = pages_.DataSize();
  const int64_t length = entry.StoredLength();
  const auto need = static_cast<int32_t>(length + kHead);
  TKSTBlobEntryHead head;
  head.BlockCount = entry.BlockCount;
  head.StoredLength = length;
  head.UncompressedSize = entry.UncompressedSize;
  if (WriteToFillPage(session, head, entry.Data.data())) return TKSTBlobRef{fill_.page_no, head.ID};
  // The search below may mend the directory, and the value changes a page.
  ForgetFill();
  TKSTPageRef page;
  std::optional<TKSTSmallBlobPage> view;
  int16_t id = TKSTSmallBlobPage::kNoID;
  // Each refusal that mends the directory changes what it offers next; one
  // that finds the figure right (a page out of ids) ends the search. The
  // bound only guards against a directory that keeps offering pages.
  constexpr int kMaxCandidates = 64;
  int32_t page_no = -1;
  int32_t listed = 0;
  for (int tries = 0; tries < kMaxCandidates && directory_.FindPageWithRoom(session, need, page_no, &listed);
       ++tries) {
    bool corrected = false;
    if (SharedPageTakes(session, page_no, listed, need, page, view, id, corrected) || !corrected) break;
  }
  const bool found_in_directory = static_cast<bool>(page);
  if (!page) {
    page = NewBlobPage(session);
    view.emplace(page.get());
    id = 0;
  }
  page_no = page->PageNo();
  if (int64_t{view->UsedSize()} + need > d)
    throw EKSTException(kErrBlobPageFull,
                        {view->EntryCount(), view->UsedSize(), need, d, directory_.UsedBytes(session, page_no)});
  head.ID = id;
  view->AppendEntry(head, entry.Data.data());
  MarkChanged(page.get());
  const int32_t used = view->UsedSize() - TKSTSmallBlobPage::kEntriesOffset;
  FillHint next;
  next.count = view->EntryCount();
  next.used = used;
  for (int32_t i = 0; i < next.count; ++i) {
    const int16_t taken = view->Head(i).ID;
    if (taken >= 0 && taken < TKSTBlobRef::kAmbiguousID) next.ids.set(static_cast<size_t>(taken));
  }
  view.reset();
  page.Reset();
  directory_.SetUsedBytes(session, page_no, used, &next.path);
  NoteFillPage(session, page_no, next, need, found_in_directory);
  return TKSTBlobRef{page_no, id};
}

void TKSTDiskBlobManager::NoteFillPage(TKSTSessionID session, int32_t page_no, FillHint& next, int32_t need,
                                       bool found_in_directory) {
  const TKSTKeyPath& path = next.path;
  if (path.Depth() == 0) return;
  // The search looks at the last entry of the last leaf first: nothing comes
  // before a page listed there. Any other page the search offered comes
  // after entries that refused this value; a new page listed elsewhere may
  // not be offered at all.
  TKSTKeyPath last;
  const bool first_offered = directory_.GotoLast(session, last) && last.Last().PageNo == path.Last().PageNo &&
                             last.Last().EntryNo == path.Last().EntryNo;
  if (!first_offered && !found_in_directory) return;
  next.session = session;
  next.transaction_ends = pages_.TransactionEnds();
  next.least_need = first_offered ? 0 : need;
  next.page_no = page_no;
  fill_ = next;
}

bool TKSTDiskBlobManager::WriteToFillPage(TKSTSessionID session, TKSTBlobEntryHead& head, const uint8_t* data) {
  FillHint& fill = fill_;
  const auto need = static_cast<int32_t>(head.StoredLength + kHead);
  if (fill.page_no == -1 || fill.session != session || fill.transaction_ends != pages_.TransactionEnds() ||
      need < fill.least_need || !directory_.HasRoom(fill.used, need))
    return false;
  // The id the page would give: the smallest unused one from the count up.
  int32_t id = fill.count;
  while (id < TKSTBlobRef::kAmbiguousID && fill.ids.test(static_cast<size_t>(id))) ++id;
  // A page out of ids takes no more values: the search decides what comes.
  if (id >= TKSTBlobRef::kAmbiguousID) return false;
  const int32_t page_no = fill.page_no;
  // Taken back once the value and the figure are written.
  ForgetFill();
  TKSTPageRef page(pages_.GetPage(session, page_no, true, kPageTypeTableBlob));
  const int32_t end = TKSTSmallBlobPage::kEntriesOffset + fill.used;
  // The page as the hint knows it, or the search decides.
  if (platform::DecodeFixed16(page->Data()) != fill.count || end + need > pages_.DataSize()) return false;
  const int32_t used = fill.used + need;
  if (!directory_.SetValueOf(session, fill.path, page_no, static_cast<uint16_t>(used))) return false;
  head.ID = static_cast<int16_t>(id);
  TKSTSmallBlobPage::AppendEntryAt(page.get(), fill.count, end, head, data);
  MarkChanged(page.get());
  fill.ids.set(static_cast<size_t>(id));
  fill.used = used;
  ++fill.count;
  fill.page_no = page_no;
  return true;
}

TKSTBlobRef TKSTDiskBlobManager::WriteLarge(TKSTSessionID session, const TKSTBlobCacheEntry& entry) {
  const int32_t d = pages_.DataSize();
  const int64_t length = entry.StoredLength();
  const uint8_t* data = entry.Data.data();
  const TKSTLargeBlobLayout layout(length, d);
  if (layout.PageCount > INT32_MAX) platform::RaiseRangeError();
  // Every page number at once: one pass over the free-space maps instead of
  // one per page.
  TKSTPageNoReservation reservation(
      pages_, platform::CheckedCast<int32_t>(layout.PageCount + ExtraListPages(layout, d)));

  TKSTPageRef first = NewBlobPage(session);
  TKSTBlobEntryHead head;
  head.ID = 0;  // the reserved bytes
  head.BlockCount = entry.BlockCount;
  head.StoredLength = length;
  head.UncompressedSize = entry.UncompressedSize;
  head.EncodeTo(first->Data());
  std::vector<int32_t> pages;
  pages.reserve(static_cast<size_t>(layout.PageCount));
  pages.push_back(first->PageNo());
  int64_t done = std::min<int64_t>(length, d - TKSTLargeBlobLocator::kDataOffset);
  std::memcpy(first->Data() + TKSTLargeBlobLocator::kDataOffset, data, static_cast<size_t>(done));
  // The full data pages between the first and the last go to the file now,
  // a run at a time, instead of waiting in memory for the commit: nothing
  // names them until the first page and the list (in the session's pages)
  // are written. The last data page, which the list may share, stays a page
  // of the session like those.
  if (layout.PageCount > 2) {
    const auto middle = platform::CheckedCast<int32_t>(layout.PageCount - 2);
    pages_.WriteNewPages(session, kPageTypeTableBlob, records_.TableID(), data + done, middle, pages);
    done += int64_t{middle} * d;
  }
  while (done < length) {
    TKSTPageRef page = NewBlobPage(session);
    const int64_t n = std::min<int64_t>(d, length - done);
    std::memcpy(page->Data(), data + done, static_cast<size_t>(n));
    pages.push_back(page->PageNo());
    done += n;
  }

  // The page list, behind the data of the last data page or from a new page.
  TKSTLargeBlobLocator locator;
  locator.PageCount = static_cast<int32_t>(pages.size());
  TKSTPageRef list;
  std::vector<int32_t> list_pages;  // those that hold no data
  if (layout.LastDataBytes >= d) {
    list = NewBlobPage(session);
    list_pages.push_back(list->PageNo());
    locator.ListOffset = 0;
  } else {
    list = TKSTPageRef(pages_.GetPage(session, pages.back(), true, kPageTypeTableBlob));
    locator.ListOffset = static_cast<uint16_t>(layout.LastDataBytes);
  }
  locator.ListPageNo = list->PageNo();
  int32_t offset = locator.ListOffset;
  for (size_t i = 0; i < pages.size();) {
    const size_t take = std::min(static_cast<size_t>((d - offset) / 4), pages.size() - i);
    for (size_t k = 0; k < take; ++k) platform::EncodeInt32(list->Data() + offset + 4 * k, pages[i + k]);
    MarkChanged(list.get());
    i += take;
    if (i < pages.size()) {
      TKSTPageRef next = NewBlobPage(session);
      list_pages.push_back(next->PageNo());
      list->SetNextPageNo(next->PageNo());
      list = std::move(next);
      offset = 0;
    }
  }
  list.Reset();
  locator.EncodeTo(first->Data() + TKSTLargeBlobLocator::kOffset);
  MarkChanged(first.get());
  first.Reset();
  // A number the directory still names from a shared page freed under it
  // must not be offered as one: this page's bytes could read as entries.
  if (directory_.RootPage() != -1)
    for (const auto* group : {&pages, &list_pages})
      for (const int32_t p : *group)
        if (directory_.UsedBytes(session, p) != -1) {
          ForgetFill();
          directory_.SetUsedBytes(session, p, 0);
        }
  return TKSTBlobRef{pages.front(), TKSTBlobRef::kLargeID};
}

void TKSTDiskBlobManager::StoreFieldBlob(TKSTSessionID session, uint8_t* record, int32_t field_no) {
  const TKSTFieldDef& field = BlobField(field_no);
  TKSTBlobCacheEntry* entry = FindCache(record, field);
  if (entry == nullptr || !entry->Modified) return;
  // The buffer keeps the old reference until the new value is written: a
  // store that fails leaves a buffer that still names the old value, which
  // stays on its pages (its free is only queued, and the failed change's
  // rollback drops the queue).
  TKSTBlobRef ref = Reference(record, field);
  if (ref.HasValue()) {
    deferred_frees_[session].push_back(ref);
    ref = TKSTBlobRef{};
  }
  if (entry->UncompressedSize > 0)
    ref = IsSharedBlob(entry->StoredLength(), pages_.DataSize()) ? WriteShared(session, *entry)
                                                                 : WriteLarge(session, *entry);
  SetReference(record, field, ref);
  entry->Modified = false;
  if (!pages_.MultiUser() && ref.HasValue()) ++stores_at_[ReferenceKey(ref)];
  // The buffer now names the new value.
  entry->Stamp = ValueStamp(session, ref);
  DropCache(record, field);
}

void TKSTDiskBlobManager::StoreRecordBlobs(TKSTSessionID session, uint8_t* record) {
  TKSTWriteFirstScope first(pages_);
  const TKSTFieldDefs& fields = fields_.FieldDefs();
  for (int32_t i = 0; i < fields.GetCount(); ++i)
    if (IsBlobValueKind(fields.GetFieldDef(i)->BaseType)) StoreFieldBlob(session, record, i);
}

// ---- freeing -----------------------------------------------------------------

void TKSTDiskBlobManager::FreeShared(TKSTSessionID session, const TKSTBlobRef& ref) {
  ForgetFill();
  TKSTPageRef page = FetchBlobPage(session, ref.PageNo);
  TKSTSmallBlobPage view(page.get());
  const int32_t i = view.FindEntry(ref.ID);
  if (i < 0) throw EKSTException(kErrBlobEntryNotFound);
  view.RemoveEntry(i);
  MarkChanged(page.get());
  const bool empty = view.EntryCount() == 0;
  // Measured, not subtracted: the directory's figure may be off after a
  // commit that was cut short.
  const int32_t used = empty ? 0 : view.UsedSize() - TKSTSmallBlobPage::kEntriesOffset;
  page.Reset();
  if (empty) pages_.RemovePage(session, ref.PageNo);
  directory_.SetUsedBytes(session, ref.PageNo, used);
}

void TKSTDiskBlobManager::FreeLarge(TKSTSessionID session, const TKSTBlobRef& ref) {
  const LargeBlob blob = ReadLargeBlob(session, ref.PageNo);
  for (const int32_t p : blob.pages) pages_.RemovePage(session, p);
  // The first list page is the last data page when the list began behind
  // the data: it is removed already.
  for (const int32_t p : blob.list_pages)
    if (p != blob.pages.back()) pages_.RemovePage(session, p);
}

void TKSTDiskBlobManager::FreeValue(TKSTSessionID session, const TKSTBlobRef& ref) {
  if (IsLarge(session, ref))
    FreeLarge(session, ref);
  else
    FreeShared(session, ref);
}

void TKSTDiskBlobManager::QueueFieldFree(TKSTSessionID session, uint8_t* record, const TKSTFieldDef& field) {
  const TKSTBlobRef ref = Reference(record, field);
  if (ref.HasValue()) deferred_frees_[session].push_back(ref);
  SetReference(record, field, TKSTBlobRef{});
  SetStamp(record, field, 0);
}

void TKSTDiskBlobManager::FreeRecordBlobs(TKSTSessionID session, uint8_t* record) {
  const TKSTFieldDefs& fields = fields_.FieldDefs();
  for (const int32_t i : fields_.BlobFieldNos()) {
    if (GetBufferBit(i, record)) continue;
    const TKSTFieldDef& field = *fields.GetFieldDef(i);
    QueueFieldFree(session, record, field);
    if (TKSTBlobCacheEntry* entry = FindCache(record, field)) entry->Modified = false;
  }
}

void TKSTDiskBlobManager::ReleaseDeletedRecordBlobs(TKSTSessionID session, uint8_t* record) {
  const TKSTFieldDefs& fields = fields_.FieldDefs();
  for (const int32_t i : fields_.BlobFieldNos()) {
    const TKSTFieldDef& field = *fields.GetFieldDef(i);
    DropCache(record, field);
    if (!GetBufferBit(i, record)) QueueFieldFree(session, record, field);
  }
}

bool TKSTDiskBlobManager::HasDeferredFrees(TKSTSessionID session) const {
  const auto it = deferred_frees_.find(session);
  return it != deferred_frees_.end() && !it->second.empty();
}

bool TKSTDiskBlobManager::HasDeferredFrees() const {
  for (const auto& entry : deferred_frees_)
    if (!entry.second.empty()) return true;
  return false;
}

bool TKSTDiskBlobManager::HasDeferredFreesOfOthers(TKSTSessionID session) const {
  for (const auto& entry : deferred_frees_)
    if (entry.first != session && !entry.second.empty()) return true;
  return false;
}

void TKSTDiskBlobManager::ApplyDeferredFrees(TKSTSessionID session) {
  const auto it = deferred_frees_.find(session);
  if (it == deferred_frees_.end()) return;
  const std::vector<TKSTBlobRef> refs = std::move(it->second);
  deferred_frees_.erase(it);
  TKSTWriteFirstScope first(pages_);
  for (const TKSTBlobRef& ref : refs) FreeValue(session, ref);
}

void TKSTDiskBlobManager::DropDeferredFrees(TKSTSessionID session) { deferred_frees_.erase(session); }

void TKSTDiskBlobManager::FreeAllBlobs(TKSTSessionID session) {
  if (!fields_.CheckBlobFields()) return;
  // A zeroed buffer: its handles name no cache entry.
  KSTBlock record(std::max(fields_.FieldDefs().GetRecordBufferSize(), 1), true);
  TKSTRecordRequest request;
  request.Bof = true;
  request.Mode = grmNext;
  request.RecordBuffer = record.data();
  for (records_.GetRecord(session, request); request.Result == grRecordRead;
       records_.GetRecord(session, request)) {
    FreeRecordBlobs(session, record.data());
    request.Mode = grmNext;
  }
  // Everything queued goes now, the session's earlier changes included: once
  // the directory is emptied no later free could find its pages there.
  ApplyDeferredFrees(session);
  TKSTWriteFirstScope first(pages_);
  ForgetFill();
  directory_.EmptyDirectory(session);
}

void TKSTDiskBlobManager::RebuildBlobPageIndex(TKSTSessionID session) {
  if (!fields_.CheckBlobFields()) return;
  // Page -> bytes its entries use, for every shared page a record names.
  std::map<int32_t, int32_t> used;
  KSTBlock record(std::max(fields_.FieldDefs().GetRecordBufferSize(), 1), true);
  TKSTRecordRequest request;
  request.Bof = true;
  request.Mode = grmNext;
  request.RecordBuffer = record.data();
  const TKSTFieldDefs& fields = fields_.FieldDefs();
  for (records_.GetRecord(session, request); request.Result == grRecordRead;
       records_.GetRecord(session, request)) {
    for (int32_t i = 0; i < fields.GetCount(); ++i) {
      const TKSTFieldDef& field = *fields.GetFieldDef(i);
      if (!IsBlobValueKind(field.BaseType) || GetBufferBit(i, record.data())) continue;
      const TKSTBlobRef ref = Reference(record.data(), field);
      if (!ref.HasValue() || used.count(ref.PageNo) != 0) continue;
      try {
        if (IsLarge(session, ref)) continue;
        TKSTPageRef page = FetchBlobPage(session, ref.PageNo);
        if (page->OwnerObjectID() != records_.TableID()) continue;
        const TKSTSmallBlobPage view(page.get());
        if (view.EntryCount() > 0) used[ref.PageNo] = view.UsedSize() - TKSTSmallBlobPage::kEntriesOffset;
      } catch (const platform::Exception&) {
        // A page that cannot be read offers no room: it stays unlisted.
      }
    }
    request.Bof = false;
    request.Mode = grmNext;
  }
  TKSTWriteFirstScope first(pages_);
  ForgetFill();
  directory_.CreateRoot(session);
  for (const auto& [page_no, bytes] : used) directory_.SetUsedBytes(session, page_no, bytes);
}

void TKSTDiskBlobManager::DropBlobs(TKSTSessionID session) {
  if (!fields_.CheckBlobFields()) return;
  FreeAllBlobs(session);
  ForgetFill();
  directory_.DropDirectory(session);
}

// ---- streams and raw data ------------------------------------------------------

TKSTBlobCacheEntry& TKSTDiskBlobManager::ReadEntry(TKSTSessionID session, uint8_t* record, const TKSTFieldDef& field,
                                                   const TKSTError& missing) {
  TKSTBlobCacheEntry* entry = FindCache(record, field);
  if (entry == nullptr) entry = LoadCache(session, record, field);
  if (entry == nullptr) throw EKSTException(missing);
  return *entry;
}

void TKSTDiskBlobManager::CopyBlobToStream(TKSTSessionID session, uint8_t* record, platform::TStream& stream,
                                           TKSTBLOBDescriptor& descriptor, int32_t field_no) {
  const TKSTFieldDef& field = BlobField(field_no);
  descriptor.BlockCount = 0;
  descriptor.UncompressedSize = 0;
  if (GetBufferBit(field_no, record)) return;
  const TKSTBlobCacheEntry& entry = ReadEntry(session, record, field, kErrBlobCannotRead);
  WriteAll(stream, entry.Data.data(), entry.StoredLength());
  descriptor.BlockCount = entry.BlockCount;
  descriptor.UncompressedSize = entry.UncompressedSize;
}

void TKSTDiskBlobManager::SetBlobFromStream(uint8_t* record, int32_t field_no, TKSTTableBlob& blob) {
  if (!blob.Stream().Modified()) return;
  const TKSTFieldDef& field = BlobField(field_no);
  const TKSTBLOBDescriptor& descriptor = blob.Stream().Descriptor();
  const auto block_count = platform::CheckedCast<int32_t>(descriptor.BlockCount);
  // The blob is handed back to be closed: its work stream's block becomes
  // the entry's data as it is.
  KSTBlock data = blob.TakeStoredForm();
  TKSTBlobCacheEntry& entry = NewCache(record, field);
  entry.BlockCount = block_count;
  entry.UncompressedSize = descriptor.UncompressedSize;
  entry.Modified = true;
  entry.Data = std::move(data);
  SetBufferBit(descriptor.UncompressedSize == 0, field_no, record);
}

const uint8_t* TKSTDiskBlobManager::GetBlobData(TKSTSessionID session, uint8_t* record, TKSTBlobInfo& info,
                                                int32_t field_no) {
  const TKSTFieldDef& field = BlobField(field_no);
  info = TKSTBlobInfo{};
  if (GetBufferBit(field_no, record)) return nullptr;
  const TKSTBlobCacheEntry& entry = ReadEntry(session, record, field, kErrBlobRawRead);
  info.BlockCount = entry.BlockCount;
  info.UncompressedSize = entry.UncompressedSize;
  info.StoredSize = entry.StoredLength();
  return entry.Data.data();
}

void TKSTDiskBlobManager::SetBlobData(uint8_t* record, const uint8_t* data, const TKSTBlobInfo& info,
                                      int32_t field_no) {
  const TKSTFieldDef& field = BlobField(field_no);
  KSTBlock copy;
  if (info.StoredSize > 0) {
    copy = KSTBlock(info.StoredSize);
    std::memcpy(copy.data(), data, static_cast<size_t>(info.StoredSize));
  }
  TKSTBlobCacheEntry& entry = NewCache(record, field);
  entry.BlockCount = info.BlockCount;
  entry.UncompressedSize = info.UncompressedSize;
  entry.Modified = true;
  entry.Data = std::move(copy);
  SetBufferBit(info.StoredSize == 0, field_no, record);
}

std::unique_ptr<TKSTTableBlob> TKSTDiskBlobManager::OpenBlob(TKSTSessionID session, uint8_t* record, uint8_t mode,
                                                             int32_t field_no, bool memory_only) {
  const TKSTFieldDef& field = BlobField(field_no);
  if (field.BlobBlockSize == 0) throw EKSTException(kErrBlobStreamBlockSizeZero);
  TKSTBLOBDescriptor descriptor;
  descriptor.BlockSize = field.BlobBlockSize;
  descriptor.CompAlg = field.BlobCompressionAlgorithm;
  descriptor.CompMode = field.BlobCompressionMode;
  if (mode == 0 || record == nullptr || GetBufferBit(field_no, record))
    return std::make_unique<TKSTTableBlob>(field_no, memory_only, KSTBlock(), descriptor, true);
  try {
    const TKSTBlobCacheEntry& entry = ReadEntry(session, record, field, kErrBlobCannotRead);
    descriptor.BlockCount = entry.BlockCount;
    descriptor.UncompressedSize = entry.UncompressedSize;
    if (descriptor.UncompressedSize < 0) throw EKSTException(kErrBlobInvalidSize);
    // The blob's work stream starts out as one copy of the entry's bytes,
    // handed over whole: a write would only add a second copy. The blob may
    // outlive the entry (a release or a store drops it), so it gets a copy
    // of its own rather than the entry's block.
    const int64_t length = entry.StoredLength();
    KSTBlock work;
    if (length > 0) {
      work = KSTBlock(length);
      std::memcpy(work.data(), entry.Data.data(), static_cast<size_t>(length));
    }
    return std::make_unique<TKSTTableBlob>(field_no, memory_only, std::move(work), descriptor, false);
  } catch (...) {
    ReleaseFieldCache(record, field_no, true);
    throw;
  }
}

}  // namespace kst
