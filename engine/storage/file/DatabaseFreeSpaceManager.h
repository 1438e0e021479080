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
// Invariants kept here:
//  - Every map page below T exists with its type; a map page is in use, never
//    handed out and never freed.
//  - A PFS page and the EAM page right after it stand or fall together: a
//    shrink never keeps the one and cuts the other, and growing the file
//    creates every map page of the new range.
//  - Pages after H are free; the file shrinks by whole grow steps of them.
//
// The owner (the disk page manager) creates it when the file is opened or
// created and frees it when the file closes.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/format/PageFormat.h"

namespace kst {

class TKSTDiskPageManager;
class TKSTPage;

class TKSTDatabaseFreeSpaceManager {
 public:
  // Takes E, H and T from the page manager's main header copy and the map
  // geometry from its data size.
  explicit TKSTDatabaseFreeSpaceManager(TKSTDiskPageManager& pages);
  ~TKSTDatabaseFreeSpaceManager();

  // A free page number, marked used; grows the file when none is free.
  // Raises 20231 when the header lock cannot be had.
  int32_t AllocatePage();
  // Marks the page free, recomputes H and shrinks the file when a grow step
  // of free pages gathered at its end. 20232 without the header lock; 30434
  // for a map page; 30427 for a page already free.
  void FreePage(int32_t page_no);

  // 30434 "Cannot delete PFS or EAM page. PageNo=%d" for a map page.
  void CheckNotMapPage(int32_t page_no) const;
  bool IsMapPage(int64_t page_no) const { return geometry_.IsMapPage(page_no); }
  // The page's PFS bit; false when its PFS page lies above H.
  bool IsPageUsed(int32_t page_no);

  // When set, every record page passes the record-page validity test (a
  // database being copied for repair).
  bool SkipRecordPageCheck() const { return skip_record_page_check_; }
  void SetSkipRecordPageCheck(bool skip) { skip_record_page_check_ = skip; }

  // H and T as last read or computed.
  int32_t HighestUsedPage() const { return h_; }
  int32_t TotalPageCount() const { return t_; }
  const FreeSpaceMapGeometry& Geometry() const { return geometry_; }

 private:
  class MapPage;

  void LoadCounters();
  void StoreCounters();
  int32_t FindFreePage();
  int32_t SearchEAM(int64_t eam_index);
  int32_t ExtendDatabase();
  int32_t FindHighestUsedPage();
  void ShrinkIfFree();
  void SetPageUsed(int32_t page_no, bool used);
  void SetPfsBit(int32_t page_no, bool used);
  void UpdateExtentState(int32_t page_no);
  void CreateMapPage(int64_t page_no, uint16_t type);
  int64_t GrowStep() const;
  int64_t LastIndex(int64_t pages_per_map) const;

  TKSTDiskPageManager& pages_;
  FreeSpaceMapGeometry geometry_;
  int32_t e_;
  int32_t h_;
  int32_t t_;
  int32_t loaded_h_;  // as read by LoadCounters: StoreCounters writes what changed
  int32_t loaded_t_;
  bool skip_record_page_check_ = false;
};

}  // namespace kst
