// `TKSTDiskBlobManager`: the BLOB values of one disk table, on the table's
// BLOB pages (BlobPages.h), with the table's BLOB-page directory
// (TKSTBTreeBlobPageIndex: shared page -> bytes used by its entries) and a
// cache entry per BLOB field of a record buffer that was read or handed back.
//
// Record buffers. A BLOB field takes 10 bytes in a record buffer: the 6-byte
// TKSTBlobRef followed by a uint32 slot. A slot below 2^31 is the handle of
// the field's cache entry (0 for none); record buffers are copied freely, so
// a handle counts only while the manager's cache list holds it, and handles
// are never reused. A slot with the top bit set is the stamp of the stored
// value the reference named when the record was read (below); while a cache
// entry takes the slot, the entry keeps the stamp and gives it back.
//
// Stamps. A reference alone does not say which value it names: a value
// rewritten twice can land where the first one stood (the old value is freed
// after the commit, and the smallest free id or page is taken again), so a
// record whose BLOB another process replaced can read byte for byte as the
// one a reader holds. Every record a cursor reads gets, per non-null BLOB
// field, a 31-bit stamp of the value its reference names, and the cursor's
// record comparison (SameStoredValues) refuses two buffers whose references
// agree but whose stamps, both known, differ.
// - A file open for several users: other processes write it, so the stamp
//   is read from the value's page: a CRC-32 of a shared entry's head and
//   whole stored form, or of a large value's first page's version (random
//   when the page was allocated, so a page taken again reads otherwise) and
//   data area (sizes, page list locator, first bytes). A large value's first
//   page that the session has not committed yet gives no stamp (its version
//   moves at the commit); nor does a page that cannot be read.
// - A file of one process: every writer of the table is this manager, which
//   counts the values it stores at each reference; the stamp is that count,
//   with no page read.
// An unknown stamp leaves the comparison to the reference alone.
//
// A cache entry is born when a stored value is first read for a record
// buffer (not modified) or when a stream or raw data is handed back
// (modified); it dies when the record is stored (after the write), when an
// edit is cancelled or when a caller releases it. A BLOB changed through a
// stream reaches the pages only when the record is stored; until then the
// old stored value stays valid. A value whose plain size is 0 is stored as
// no value.
//
// Commits that write BLOBs. The pages a record names are in place before
// the record: every BLOB page this manager changes is marked WriteFirst, so
// a commit writes it before the record, list and directory pages (a commit
// cut short leaves at worst a value nobody names). The full data pages
// inside a large value go further: they are written to the file as soon as
// the value is stored (TKSTDiskPageManager::WriteNewPages), long before the
// commit writes the first page and the list that name them; a process that
// dies in between leaves them allocated and unnamed. A replaced or deleted
// value is not freed by the change itself: its reference is queued for the
// session, and the owner applies the queue (ApplyDeferredFrees) once the
// commit that stops naming the value is written whole, as a commit of its
// own; a rollback drops the queue. The owner stays open for a queue that its
// last cursor leaves behind until that commit or rollback
// (TKSTDiskTableData::KeptForFrees). A process that dies between the two
// commits leaves the old value's pages allocated and unnamed: space lost
// until the table is emptied or dropped, never a record that names freed
// or reused pages. Emptying and dropping the table free at once.
//
// The BLOB-page directory is a hint. Its B-tree pages are written after the
// BLOB pages, so after a commit cut short it can over- or understate a page,
// and in a file whose commits freed pages before they wrote the pages that
// named them (as earlier versions of this engine did) it can still name a
// page that was freed. A page the directory offers is taken only after the
// page itself shows it is a shared BLOB page of this table with room; the
// figure is corrected (or the page unlisted) otherwise, and every figure the
// manager writes is the one measured on the page. A page number that
// becomes one of this table's BLOB pages anew loses any listing it kept;
// the directory's pages, like the BLOB pages, are written before the records
// (a write-first scope around every change), so that a record never names
// a large value whose page the directory still offers as a shared one.
//
// Callers hold the database lock and the table locks.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/storage/btree/PageDirectory.h"
#include "engine/storage/disk/BlobPages.h"
#include "engine/storage/disk/DiskRecordManager.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/table/FieldManager.h"
#include "engine/storage/table/TableBlob.h"
#include "engine/streams/BLOBDescriptor.h"
#include "platform/rtl/Stream.h"

namespace kst {

struct TKSTBlobCacheEntry {
  int32_t BlockCount = 0;
  int64_t UncompressedSize = 0;
  // The entry holds a new value not yet written to pages.
  bool Modified = false;
  // The stored form; empty when its length is 0.
  KSTBlock Data;
  // The stamp of the stored value the buffer's reference names (0: unknown),
  // kept while the entry holds the buffer's slot.
  uint32_t Stamp = 0;
  int64_t StoredLength() const { return Data.data() == nullptr ? 0 : Data.size(); }
};

class TKSTDiskBlobManager {
 public:
  // Offset of the cache handle (or stamp) in a BLOB field of a record buffer.
  static constexpr int32_t kHandleOffset = TKSTBlobRef::kEncodedLength;
  // A slot with this bit holds a stamp; handles stay below it.
  static constexpr uint32_t kStampBit = 0x80000000u;

  // The managers must outlive this one.
  TKSTDiskBlobManager(TKSTDiskPageManager& pages, TKSTBaseFieldManager& fields, TKSTDiskRecordManager& records);
  // Frees whatever cache entries are left (CheckCachesReleased reports them).
  ~TKSTDiskBlobManager();
  TKSTDiskBlobManager(const TKSTDiskBlobManager&) = delete;
  TKSTDiskBlobManager& operator=(const TKSTDiskBlobManager&) = delete;

  // 20150 while cache entries are alive (a table must release them all
  // before the manager goes).
  void CheckCachesReleased() const;

  // The directory's root page, the last item of the table's metadata.
  void SaveToStream(platform::TStream& stream) const;
  void LoadFromStream(platform::TStream& stream);
  // A new directory (the database's own session).
  void CreateBlobPageIndex();
  // Frees the stored BLOBs of every record (and those queued for the
  // session) at once and empties the directory.
  void FreeAllBlobs(TKSTSessionID session);
  // FreeAllBlobs, then the directory's pages.
  void DropBlobs(TKSTSessionID session);
  // The repair of a table: a new directory listing every shared page a
  // record names, with the bytes measured on the page. The old tree may be
  // the damage being repaired: it is not walked, and its pages stay
  // allocated.
  void RebuildBlobPageIndex(TKSTSessionID session);

  // Writes every modified BLOB field of the buffer and puts the new
  // references into it (inserting and updating a record); the values they
  // replace are queued for freeing.
  void StoreRecordBlobs(TKSTSessionID session, uint8_t* record);
  // Queues the stored values of the buffer's non-null BLOB fields for
  // freeing (deleting a record) and clears their references.
  void FreeRecordBlobs(TKSTSessionID session, uint8_t* record);
  // A deleted record's BLOB fields, with one walk over them: the cache
  // entry each names is dropped (changes not yet stored go with the
  // record), then as FreeRecordBlobs.
  void ReleaseDeletedRecordBlobs(TKSTSessionID session, uint8_t* record);
  // Stamps every non-null BLOB field of a record just read into `record`
  // with what its reference names now. Called under the read frame that
  // read the record, so that the pages are current.
  void StampRecordBlobs(TKSTSessionID session, uint8_t* record);
  // False when a BLOB field of both buffers holds the same reference but
  // stamps, both known, that differ: the value was replaced in between.
  bool SameStoredValues(const uint8_t* a, const uint8_t* b) const;
  // True only when both buffers name stored values, and name the same ones:
  // every BLOB field null in both, or the same reference with the same
  // known stamp in both, and at least one such value. A record read at a
  // place again that keeps every value of the record read there before is
  // that record (a record that took the place of a deleted one stores
  // values of its own, at other references or with other stamps).
  bool KeepsStoredValues(const uint8_t* a, const uint8_t* b) const;
  // The stamp the buffer holds for the field (0: unknown).
  uint32_t FieldStamp(const uint8_t* record, int32_t field_no) const;
  // The queue of values to free once the session's commit is written.
  bool HasDeferredFrees(TKSTSessionID session) const;
  // Whether any session's queue holds a value.
  bool HasDeferredFrees() const;
  // Whether a session other than `session` has a value queued.
  bool HasDeferredFreesOfOthers(TKSTSessionID session) const;
  // Frees the queued values in the session's pages and empties the queue
  // (also when a free raises: what it did not reach stays allocated).
  void ApplyDeferredFrees(TKSTSessionID session);
  void DropDeferredFrees(TKSTSessionID session);
  // The field's stored form into `stream`, its counts into `descriptor`
  // (0 and 0 for a null field); 20162 when the value cannot be loaded.
  void CopyBlobToStream(TKSTSessionID session, uint8_t* record, platform::TStream& stream,
                        TKSTBLOBDescriptor& descriptor, int32_t field_no);
  // A handed-back stream becomes the field's new (modified) value, unless it
  // was not modified. The field is null exactly when the plain size is 0.
  void SetBlobFromStream(uint8_t* record, int32_t field_no, TKSTTableBlob& blob);
  // The raw stored form: counts and the cache entry's own bytes (nullptr for
  // a null field or an empty form); 20291 when the value cannot be loaded.
  const uint8_t* GetBlobData(TKSTSessionID session, uint8_t* record, TKSTBlobInfo& info, int32_t field_no);
  void SetBlobData(uint8_t* record, const uint8_t* data, const TKSTBlobInfo& info, int32_t field_no);
  // Releases the field's cache entry; a modified one only with `force`.
  void ReleaseFieldCache(uint8_t* record, int32_t field_no, bool force);

  // Opens the field as a stream: mode 0 (write) or a null field gives a new,
  // empty BLOB; otherwise the stored form is copied into a temporary stream
  // (memory-only when asked). 20149 for a block size of 0, 20248 for a
  // negative plain size.
  std::unique_ptr<TKSTTableBlob> OpenBlob(TKSTSessionID session, uint8_t* record, uint8_t mode,
                                          int32_t field_no, bool memory_only);

  // Whoever may change the directory through this drops the fill hint.
  TKSTBTreeBlobPageIndex& BlobPageIndex() {
    ForgetFill();
    return directory_;
  }
  size_t CacheCount() const { return caches_.size(); }
  // The field's cache entry, or nullptr.
  TKSTBlobCacheEntry* FindCache(const uint8_t* record, int32_t field_no) const;

 private:
  // Queues the field's stored value, if it has one, for freeing once the
  // session's commit is written, and clears the field's reference.
  void QueueFieldFree(TKSTSessionID session, uint8_t* record, const TKSTFieldDef& field);
  const TKSTFieldDef& BlobField(int32_t field_no) const;
  TKSTBlobRef Reference(const uint8_t* record, const TKSTFieldDef& field) const;
  void SetReference(uint8_t* record, const TKSTFieldDef& field, const TKSTBlobRef& ref) const;
  uint32_t Handle(const uint8_t* record, const TKSTFieldDef& field) const;
  static bool IsStamp(uint32_t slot) { return (slot & kStampBit) != 0; }
  uint32_t Stamp(const uint8_t* record, const TKSTFieldDef& field) const;
  // Sets the field's stamp: in its cache entry while it has one, else in
  // the slot (0 clears a stamp).
  void SetStamp(uint8_t* record, const TKSTFieldDef& field, uint32_t stamp);
  // The stamp of the value `ref` names, as the session sees its pages now.
  uint32_t ValueStamp(TKSTSessionID session, const TKSTBlobRef& ref);
  void SetHandle(uint8_t* record, const TKSTFieldDef& field, uint32_t handle) const;
  // A new entry entered in the cache list and in the buffer (replacing a
  // released one).
  TKSTBlobCacheEntry& NewCache(uint8_t* record, const TKSTFieldDef& field);
  TKSTBlobCacheEntry* FindCache(const uint8_t* record, const TKSTFieldDef& field) const;
  // The field's entry, loaded when it has none; `missing` when the value
  // cannot be loaded. The field is not null.
  TKSTBlobCacheEntry& ReadEntry(TKSTSessionID session, uint8_t* record, const TKSTFieldDef& field,
                                const TKSTError& missing);
  void DropCache(uint8_t* record, const TKSTFieldDef& field);
  // The field's entry, read from the pages when it has none; nullptr for a
  // field without stored value.
  TKSTBlobCacheEntry* LoadCache(TKSTSessionID session, uint8_t* record, const TKSTFieldDef& field);

  void StoreFieldBlob(TKSTSessionID session, uint8_t* record, int32_t field_no);
  TKSTBlobRef WriteShared(TKSTSessionID session, const TKSTBlobCacheEntry& entry);
  // WriteShared's way for a value that the fill hint (below) places: true
  // when the value went to the hinted page (head.ID is then its id).
  bool WriteToFillPage(TKSTSessionID session, TKSTBlobEntryHead& head, const uint8_t* data);
  struct FillHint;
  // After WriteShared's search put a value of `need` bytes on `page_no`:
  // makes `next` (the page's entries, figure and directory path) the fill
  // hint when the search would offer the page again to every value of
  // `need` bytes or more.
  void NoteFillPage(TKSTSessionID session, int32_t page_no, FillHint& next, int32_t need, bool found_in_directory);
  void ForgetFill() { fill_.page_no = -1; }
  // Whether the directory's page `page_no` (listed with `listed` bytes) is a
  // shared BLOB page of this table that takes `need` more bytes under a new
  // id; if so `page` holds it, `view` is made over it and `id` is the new
  // id. Otherwise answers false, and `corrected` tells whether the
  // directory's figure for the page was wrong and is now mended.
  bool SharedPageTakes(TKSTSessionID session, int32_t page_no, int32_t listed, int32_t need, TKSTPageRef& page,
                       std::optional<TKSTSmallBlobPage>& view, int16_t& id, bool& corrected);
  // A BLOB page changed by this manager: dirty, and written before the pages
  // that point at it.
  static void MarkChanged(TKSTPage* page);
  TKSTBlobRef WriteLarge(TKSTSessionID session, const TKSTBlobCacheEntry& entry);
  TKSTPageRef NewBlobPage(TKSTSessionID session);
  TKSTPageRef FetchBlobPage(TKSTSessionID session, int32_t page_no);

  // Reading a stored value into an entry.
  // False when the page holds no entry of the id.
  bool ReadShared(TKSTSessionID session, const TKSTBlobRef& ref, TKSTBlobCacheEntry& entry);
  void ReadLarge(TKSTSessionID session, const TKSTBlobRef& ref, TKSTBlobCacheEntry& entry);
  // Whether id 255 names a large BLOB: its first page reads as one whose
  // page count fits its length.
  bool LooksLarge(TKSTSessionID session, int32_t page_no);
  // A large BLOB's head, locator and page list, checked (20178); the pages
  // that hold the list go to `list_pages` when given.
  struct LargeBlob {
    TKSTBlobEntryHead head;
    TKSTLargeBlobLocator locator;
    std::vector<int32_t> pages;
    std::vector<int32_t> list_pages;
  };
  LargeBlob ReadLargeBlob(TKSTSessionID session, int32_t first_page);

  void FreeValue(TKSTSessionID session, const TKSTBlobRef& ref);
  void FreeShared(TKSTSessionID session, const TKSTBlobRef& ref);
  void FreeLarge(TKSTSessionID session, const TKSTBlobRef& ref);
  bool IsLarge(TKSTSessionID session, const TKSTBlobRef& ref);

  TKSTDiskPageManager& pages_;
  TKSTBaseFieldManager& fields_;
  TKSTDiskRecordManager& records_;
  TKSTBTreeBlobPageIndex directory_;
  // Entries live in the map's nodes, which never move; FindCache hands out
  // a changeable entry as it did when they were held by pointer. An ordered
  // map: few entries live at a time and new handles go to its end, so a
  // lookup is a few compares where a hash costs a division.
  mutable std::map<uint32_t, TKSTBlobCacheEntry> caches_;
  uint32_t next_handle_ = 1;
  // The node of the last entry released, emptied, for the next entry.
  std::map<uint32_t, TKSTBlobCacheEntry>::node_type spare_cache_;
  std::unordered_map<TKSTSessionID, std::vector<TKSTBlobRef>> deferred_frees_;
  // A file of one process: how many values were stored at each reference
  // (page << 16 | id) while this manager lived; the stamps of such a file.
  std::unordered_map<uint64_t, uint32_t> stores_at_;
  // Reads go through a shared page entry by entry: one walk serves them.
  TKSTSharedEntryFinder finder_;

  // The shared page the last value went to. Values stored one after another
  // mostly go to the same page, and the directory's search (the last leaf
  // from its end, then the first leaf) would offer it again as long as it
  // has room and every entry the search looks at before it still refuses
  // the value: those entries refused a value of `least_need` bytes (none
  // comes before it when least_need is 0), and a bigger value asks for more.
  // While the hint holds, a value of at least least_need bytes that fits
  // the page's figure goes there directly, with the directory entry and the
  // page's id set kept here, so that what the file holds is what the search
  // would have left. It holds for one session while nothing else changed
  // the directory or the page: every other change here forgets it, and so
  // does any commit or rollback (TransactionEnds), after which the pages
  // need no longer be this session's own.
  struct FillHint {
    TKSTSessionID session = kInvalidSessionID;
    int32_t page_no = -1;  // -1: no hint
    uint64_t transaction_ends = 0;
    TKSTKeyPath path;        // the page's directory entry
    int32_t used = 0;        // the directory's figure, as measured on the page
    int32_t count = 0;       // entries on the page
    int32_t least_need = 0;  // the smallest value (head included) the hint places
    std::bitset<TKSTBlobRef::kAmbiguousID> ids;  // the ids below 255 in use
  };
  FillHint fill_;
};

}  // namespace kst
