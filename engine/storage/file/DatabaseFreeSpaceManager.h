// `TKSTDatabaseFreeSpaceManager`: which page number a new page of a database
// file gets, which numbers are free, and when the file grows or shrinks.
//
// Its state lives in the file: one bit per page in the PFS pages, two bits
// per extent in the EAM pages (layout in PageFormat.h), and TotalPageCount
// (T) and HighestUsedPage (H) of the main header. Every allocation and
// release runs under the header lock and rereads the main header first, so
// processes sharing the file see each other's allocations; the map pages and
// the header are written at once, outside any session's transaction.
//
// Within one allocation or release, or one batch of them, the map pages are
// read at most once each and written once each, in ascending order, before
// the header. Their images are kept between operations: a map page is read
// from the file only when this manager has no image of it, or when the file
// may be shared (TKSTFreeSpaceFile::MapsShared) and the page's stored
// PageVersion, which every map write advances, no longer matches the image.
// That check is made once per operation for each map page it touches, under
// the header lock, so a process or database object that changed a map in
// between is always seen. A file that changed its size behind the manager's
// back loses the images at and after the smaller end; a failed operation
// loses all of them (it may have changed images it could not write). A batch
// of releases leaves the maps, H and T as the same releases made one by one
// would; only the versions of the map pages, which count their writes,
// differ.
//
// Invariants kept here:
//  - Every map page below T exists with its type; a map page is in use, never
//    handed out and never freed.
//  - A PFS page and the EAM page right after it stand or fall together: a
//    shrink never keeps the one and cuts the other, and growing the file
//    creates every map page of the new range.
//  - Pages after H are free; the file shrinks by whole grow steps of them.
//
// The maps reach the file only through TKSTFreeSpaceFile, which the disk
// page manager implements; it creates the manager when the file is opened or
// created and frees it when the file closes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "engine/storage/file/HeaderLock.h"
#include "engine/storage/format/PageFormat.h"

namespace kst {

// HighestUsedPage (H) and TotalPageCount (T) of the main header.
struct TKSTPageCounts {
  int32_t HighestUsedPage;
  int32_t TotalPageCount;
};

// The database file as the free-space maps see it. Map pages are read and
// written whole and at once, never through a page cache, and are never
// encrypted. Every call but the geometry is made under the header lock,
// taken through this same interface.
class TKSTFreeSpaceFile : public TKSTHeaderLockable {
 public:
  // D, the data bytes of a page, and E, the pages of an extent.
  virtual int32_t MapPageDataSize() const = 0;
  virtual int32_t MapPagesPerExtent() const = 0;
  // H and T as last read or written, without I/O.
  virtual TKSTPageCounts PageCounts() const = 0;
  // H and T of the main header, read from the file now.
  virtual TKSTPageCounts ReadPageCounts() = 0;
  // Puts H and T into the main header and writes it.
  virtual void WritePageCounts(const TKSTPageCounts& counts) = 0;
  // Reads the image of a map page (PageHeader, then D data bytes). A read
  // the system refused leaves zeros, which fail the caller's type check.
  virtual void ReadMapPage(int32_t page_no, uint8_t* image) = 0;
  // Writes the image, advancing its PageVersion in `image` as every page
  // write does.
  virtual void WriteMapPage(int32_t page_no, uint8_t* image) = 0;
  // Whether anyone but this manager may write the map pages between two of
  // its operations (another process or database object on the file): kept
  // images are then checked against the stored version before use.
  virtual bool MapsShared() const = 0;
  // The PageVersion stored in the page's header; kFreedPageVersion when it
  // cannot be read (the image is then read again, which reports it).
  virtual int32_t ReadMapPageVersion(int32_t page_no) = 0;
  // Whether the page's stored header says that it holds a page in use (its
  // magic, a page type and a version other than the freed marker): a page
  // the maps call free never does, unless a map is damaged. False when that
  // cannot be told (an old-format file frees pages without the marker).
  virtual bool StoredPageInUse(int32_t page_no) = 0;
  // Adds n zero pages at the end and returns the new T; the main header is
  // written afterwards by WritePageCounts.
  virtual int32_t ExtendFile(int32_t n) = 0;
  // Drops the last n pages, first writing the main header with the new T and
  // `highest_used` as H, and returns the new T.
  virtual int32_t ShrinkFile(int32_t n, int32_t highest_used) = 0;

 protected:
  ~TKSTFreeSpaceFile() = default;
};

class TKSTDatabaseFreeSpaceManager {
 public:
  // Takes E, H and T from the file's main header copy and the map geometry
  // from its data size. The file must outlive the manager.
  explicit TKSTDatabaseFreeSpaceManager(TKSTFreeSpaceFile& file);
  ~TKSTDatabaseFreeSpaceManager();

  // A free page number, marked used; grows the file when none is free.
  // Raises 20231 when the header lock cannot be had.
  int32_t AllocatePage();
  // `count` free page numbers, marked used, appended to `pages` in the order
  // `count` calls of AllocatePage would hand them out, under one header lock.
  // A failure hands out none: the pages taken so far are marked free again
  // (a grown file stays grown, its new map pages written). With
  // `grow_for_first_only` the file grows, when it must, only for the first
  // number: the others are taken from the free pages there are, and fewer
  // than `count` may come back (never none).
  void AllocatePages(int32_t count, std::vector<int32_t>& pages, bool grow_for_first_only = false);
  // Marks the page free, recomputes H and shrinks the file when a grow step
  // of free pages gathered at its end. 20232 without the header lock; 30434
  // for a map page; 30427 for a page already free.
  void FreePage(int32_t page_no);
  // Called by FreePages with the numbers about to be freed, after every
  // check passed and before any map page is written.
  using TKSTBeforeFree = std::function<void(const std::vector<int32_t>&)>;
  // Frees the pages under one header lock and leaves the maps, H and T as
  // FreePage of each in turn would (each map page written once, the file
  // shrunk once by what those calls would have cut together). On return,
  // and when an exception passes, `pages` holds the numbers that are still
  // in use, in order; every number taken out of it is free for good. A
  // failed check (30434, 30427, a map page that cannot be read) frees none.
  void FreePages(std::vector<int32_t>& pages, const TKSTBeforeFree& before_free = nullptr);

  // 30434 "Cannot delete PFS or EAM page. PageNo=%d" for a map page.
  void CheckNotMapPage(int32_t page_no) const;
  bool IsMapPage(int64_t page_no) const { return geometry_.IsMapPage(page_no); }
  // The page's PFS bit; false when its PFS page lies above H.
  bool IsPageUsed(int32_t page_no);

  // When set, every record page passes the record-page validity test (a
  // database being copied for repair).
  bool SkipRecordPageCheck() const { return skip_record_page_check_; }
  void SetSkipRecordPageCheck(bool skip) { skip_record_page_check_ = skip; }

  // Drops the kept image of a map page that was written past this manager
  // (the next operation reads it again), or of every map page.
  void ForgetMap(int32_t page_no) { maps_.erase(page_no); }
  void ForgetMaps() { maps_.clear(); }

  // H and T as last read or computed.
  int32_t HighestUsedPage() const { return h_; }
  int32_t TotalPageCount() const { return t_; }
  const FreeSpaceMapGeometry& Geometry() const { return geometry_; }

 private:
  // A map page's image as last read or written; changed and not yet written
  // only while an operation runs.
  struct CachedMap {
    std::vector<uint8_t> image;
    bool dirty = false;
    uint64_t checked = 0;  // the operation that last found it current
  };
  class MapScope;

  // The data area of a map page: the kept image, or one read when there is
  // none or the stored version shows it is stale; its type is checked on
  // every access (raising `wrong_type`).
  uint8_t* MapData(int64_t page_no, uint16_t type, const TKSTError& wrong_type);
  void MarkDirty(int64_t page_no) { maps_[static_cast<int32_t>(page_no)].dirty = true; }
  // Writes the changed map pages, ascending.
  void FlushMaps();
  // Marks the pages from `from` on free again after a failed batch, writes
  // what the maps hold and drops the pages from the list.
  void GiveBack(std::vector<int32_t>& pages, size_t from, int32_t old_h);

  // Rereads H and T; drops the kept images the file may have changed.
  void LoadCounters();
  // Drops the kept images of the map pages from `page_no` on.
  void DropMapsFrom(int64_t page_no);
  void StoreCounters();
  int32_t FindFreePage();
  int32_t SearchEAM(int64_t eam_index);
  int32_t ExtendDatabase();
  int32_t FindHighestUsedPage();
  // The highest page below `end` (and below T) that is marked used and is
  // not a map page; -1 when there is none.
  int32_t HighestUsedBelow(int64_t end);
  // The pages at the end of the file that a release leaving the present H
  // and T cuts: whole grow steps of the free tail.
  int64_t ShrinkCut() const;
  // Drops from `pages` those whose PFS page reached the file; H stays at or
  // above every one left.
  void KeepUnwritten(std::vector<int32_t>& pages);
  void SetPageUsed(int32_t page_no, bool used);
  void SetPfsBit(int32_t page_no, bool used);
  void UpdateExtentState(int32_t page_no);
  // A new map page's image, to be written with the operation's maps;
  // `new_file` for the first maps of a file that had no pages.
  void CreateMapPage(int64_t page_no, uint16_t type, bool new_file);
  int64_t GrowStep() const;
  int64_t LastIndex(int64_t pages_per_map) const;

  TKSTFreeSpaceFile& file_;
  FreeSpaceMapGeometry geometry_;
  int32_t e_;
  int32_t h_;
  int32_t t_;
  int32_t loaded_h_;  // as read by LoadCounters: StoreCounters writes what changed
  int32_t loaded_t_;
  bool skip_record_page_check_ = false;
  std::map<int32_t, CachedMap> maps_;
  uint64_t operation_ = 0;  // counts the operations, for CachedMap::checked
};

}  // namespace kst
