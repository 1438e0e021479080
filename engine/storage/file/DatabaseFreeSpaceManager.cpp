#include "engine/storage/file/DatabaseFreeSpaceManager.h"

#include <algorithm>
#include <cstring>

#include "engine/core/EngineErrors.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/pager/Page.h"

namespace kst {

namespace {

constexpr int64_t kFirstGrowStep = 6;  // PFS, EAM, and room for the system files

std::string TypeNameForMessage(uint16_t type) {
  const char* name = PageTypeName(type);
  if (!name) throw EKSTException(30382, "Unknown Page Type: (%d)", {type});
  return name;
}

// Holds the header lock for one allocation or release.
class HeaderLock {
 public:
  HeaderLock(TKSTDiskPageManager& pages, int32_t code) : pages_(pages) {
    if (!TKSTDiskPageManager::RetryLock(TKSTDiskPageManager::kLockTries, TKSTDiskPageManager::kLockWaitMs,
                                        [&] { return pages_.LockHeader(); }))
      throw EKSTException(code, "Database is locked");
  }
  ~HeaderLock() { pages_.UnlockHeader(); }
  HeaderLock(const HeaderLock&) = delete;
  HeaderLock& operator=(const HeaderLock&) = delete;

 private:
  TKSTDiskPageManager& pages_;
};

}  // namespace

// A map page read straight from the file (never through the cache) for the
// length of one step; written back at once when a bit changed.
class TKSTDatabaseFreeSpaceManager::MapPage {
 public:
  MapPage(TKSTDiskPageManager& pages, int64_t page_no, uint16_t type, int32_t code)
      : pages_(pages), page_(&pages, static_cast<int32_t>(page_no)) {
    pages_.ReadPage(&page_);
    if (page_.PageType() != type) {
      const std::string found = TypeNameForMessage(page_.PageType());
      throw EKSTException(code, "Wrong page type. Found '%s', but expecting: '%s'",
                          {found, TypeNameForMessage(type)});
    }
  }
  uint8_t* Data() { return page_.Data(); }
  void Write() { pages_.WritePage(&page_); }

 private:
  TKSTDiskPageManager& pages_;
  TKSTPage page_;
};

TKSTDatabaseFreeSpaceManager::TKSTDatabaseFreeSpaceManager(TKSTDiskPageManager& pages)
    : pages_(pages),
      geometry_(pages.DataSize(), pages.GetMainHeader().PagesPerExtent),
      e_(pages.GetMainHeader().PagesPerExtent),
      h_(pages.GetMainHeader().HighestUsedPage),
      t_(pages.GetMainHeader().TotalPageCount),
      loaded_h_(h_),
      loaded_t_(t_) {}

TKSTDatabaseFreeSpaceManager::~TKSTDatabaseFreeSpaceManager() = default;

void TKSTDatabaseFreeSpaceManager::CheckNotMapPage(int32_t page_no) const {
  if (IsMapPage(page_no)) throw EKSTException(30434, "Cannot delete PFS or EAM page. PageNo=%d", {page_no});
}

int64_t TKSTDatabaseFreeSpaceManager::GrowStep() const {
  return t_ > 0 ? std::max<int64_t>(t_ / 10, e_) : kFirstGrowStep;
}

int64_t TKSTDatabaseFreeSpaceManager::LastIndex(int64_t pages_per_map) const {
  return std::max<int64_t>(int64_t{t_} - 1, 0) / pages_per_map;
}

void TKSTDatabaseFreeSpaceManager::LoadCounters() {
  pages_.ReadMainHeader();
  h_ = loaded_h_ = pages_.GetMainHeader().HighestUsedPage;
  t_ = loaded_t_ = pages_.GetMainHeader().TotalPageCount;
}

void TKSTDatabaseFreeSpaceManager::StoreCounters() {
  MainHeader& header = pages_.MutableMainHeader();
  const bool changed = h_ != loaded_h_ || t_ != loaded_t_ || header.HighestUsedPage != h_ ||
                       header.TotalPageCount != t_;
  if (!changed) return;
  header.HighestUsedPage = h_;
  header.TotalPageCount = t_;
  pages_.WriteMainHeader();
  loaded_h_ = h_;
  loaded_t_ = t_;
}

int32_t TKSTDatabaseFreeSpaceManager::AllocatePage() {
  HeaderLock lock(pages_, 20231);
  LoadCounters();
  int32_t result;
  try {
    result = FindFreePage();
    if (result == -1) result = ExtendDatabase();
    h_ = std::max(h_, result);
  } catch (...) {
    StoreCounters();  // a failed allocation may have grown the file
    throw;
  }
  StoreCounters();
  return result;
}

void TKSTDatabaseFreeSpaceManager::FreePage(int32_t page_no) {
  CheckNotMapPage(page_no);
  HeaderLock lock(pages_, 20232);
  LoadCounters();
  try {
    SetPageUsed(page_no, false);
    h_ = FindHighestUsedPage();
    ShrinkIfFree();
  } catch (...) {
    StoreCounters();
    throw;
  }
  StoreCounters();
}

int32_t TKSTDatabaseFreeSpaceManager::FindFreePage() {
  if (h_ == -1) return -1;
  const int64_t last = LastIndex(geometry_.PagesPerEAM());
  int32_t r = SearchEAM(last);
  for (int64_t k = 0; r == -1 && k < last; ++k) r = SearchEAM(k);
  return r;
}

int32_t TKSTDatabaseFreeSpaceManager::SearchEAM(int64_t eam_index) {
  const int64_t eam_page = geometry_.EAMPageNo(eam_index);
  if (eam_page >= t_) return -1;
  const int32_t d = pages_.DataSize();
  int64_t extent = -1;
  {
    MapPage eam(pages_, eam_page, kPageTypeEAM, 30423);
    const uint8_t* data = eam.Data();
    for (int32_t i = 0; i < d && extent < 0; ++i) {
      if (data[i] == 0xFF) continue;
      for (int32_t j = 0; j < 4; ++j)
        if (((data[i] >> (2 * j)) & 2) == 0) {
          extent = eam_index * geometry_.ExtentsPerEAM() + 4 * int64_t{i} + j;
          break;
        }
    }
  }
  if (extent < 0) return -1;

  // The PFS pages that cover the extent; the first free page of the first of
  // them that has one below T is the result (it need not lie in the extent).
  const int64_t p_size = geometry_.PagesPerPFS();
  const int64_t first_page = extent * e_;
  const int64_t p = first_page / p_size;
  int64_t q = (first_page + e_ - 1) / p_size;
  if (p * p_size >= t_) return -1;
  while (q * p_size >= t_) --q;
  for (int64_t index = p; index <= q; ++index) {
    MapPage pfs(pages_, index * p_size, kPageTypePFS, 30423);
    const uint8_t* data = pfs.Data();
    for (int32_t i = 0; i < d; ++i) {
      if (data[i] == 0xFF) continue;
      int32_t j = 0;
      while ((data[i] >> j) & 1) ++j;
      const int64_t page = index * p_size + 8 * int64_t{i} + j;
      if (page >= t_) return -1;
      SetPageUsed(static_cast<int32_t>(page), true);
      return static_cast<int32_t>(page);
    }
  }
  return -1;
}

void TKSTDatabaseFreeSpaceManager::CreateMapPage(int64_t page_no, uint16_t type) {
  TKSTPage page(&pages_, static_cast<int32_t>(page_no));
  page.AllocateBuffer();
  page.SetPageType(type);
  page.Data()[0] = 1;  // a PFS page's own bit, or extent 0 of an EAM page's range
  pages_.WritePage(&page);
}

int32_t TKSTDatabaseFreeSpaceManager::ExtendDatabase() {
  int64_t n_page = int64_t{h_} + 1;
  while (IsMapPage(n_page)) ++n_page;
  int64_t n = GrowStep();
  if (n_page >= t_ + n) n = n_page - t_ + 1;
  while (IsMapPage(t_ + n - 1)) ++n;
  if (t_ + n > INT32_MAX) throw EKSTException(30430, "Page: %d cannot be addressed. TotalPageCount=%d",
                                              {n_page, t_});

  const int64_t old_t = t_;
  pages_.ExtendFile(static_cast<int32_t>(n));
  t_ = pages_.GetMainHeader().TotalPageCount;

  // Every map page of the new range, PFS pages first (an EAM page's own bit
  // lives in a PFS page). Taken from the range itself, not from what the old
  // size suggests, so that a map page missing at the old end is made too.
  const int64_t p_size = geometry_.PagesPerPFS();
  std::vector<int64_t> new_pfs, new_eam;
  for (int64_t k = (old_t + p_size - 1) / p_size; k * p_size < t_; ++k) new_pfs.push_back(k * p_size);
  for (int64_t k = old_t / geometry_.PagesPerEAM(); geometry_.EAMPageNo(k) < t_; ++k)
    if (geometry_.EAMPageNo(k) >= old_t) new_eam.push_back(geometry_.EAMPageNo(k));
  for (int64_t page : new_pfs) CreateMapPage(page, kPageTypePFS);
  for (int64_t page : new_eam) CreateMapPage(page, kPageTypeEAM);

  h_ = static_cast<int32_t>(n_page);
  for (int64_t page : new_eam) {
    SetPfsBit(static_cast<int32_t>(page), true);
    UpdateExtentState(static_cast<int32_t>(page));
  }
  for (int64_t page : new_pfs) UpdateExtentState(static_cast<int32_t>(page));
  SetPageUsed(h_, true);
  return h_;
}

int32_t TKSTDatabaseFreeSpaceManager::FindHighestUsedPage() {
  if (h_ == -1) return -1;
  const int64_t p_size = geometry_.PagesPerPFS();
  const int32_t d = pages_.DataSize();
  for (int64_t index = LastIndex(p_size); index >= 0; --index) {
    MapPage pfs(pages_, index * p_size, kPageTypePFS, 30432);
    const uint8_t* data = pfs.Data();
    for (int32_t i = d - 1; i >= 0; --i) {
      if (data[i] == 0) continue;
      for (int32_t j = 7; j >= 0; --j) {
        if (((data[i] >> j) & 1) == 0) continue;
        const int64_t page = index * p_size + 8 * int64_t{i} + j;
        // A bit past the end of the file means nothing: it cannot be in use.
        if (page < t_ && !IsMapPage(page)) return static_cast<int32_t>(page);
      }
    }
  }
  return -1;
}

void TKSTDatabaseFreeSpaceManager::ShrinkIfFree() {
  const int64_t step = GrowStep();
  const int64_t free_tail = int64_t{t_} - h_ - 1;
  if (free_tail < step) return;
  int64_t cut = (free_tail / step) * step;
  // Never keep a PFS page and cut the EAM page right after it: the next
  // growth would take the EAM page for granted.
  const int64_t new_t = t_ - cut;
  if (new_t >= 1 && geometry_.IsPFSPage(new_t - 1) && geometry_.IsEAMPage(new_t)) --cut;
  if (cut <= 0) return;
  // The header the shrink writes must already carry the new H: the old one
  // may lie beyond the new end, and a file whose HighestUsedPage is not
  // below its TotalPageCount no longer opens.
  pages_.MutableMainHeader().HighestUsedPage = h_;
  pages_.ShrinkFile(static_cast<int32_t>(cut));
  t_ = pages_.GetMainHeader().TotalPageCount;
}

bool TKSTDatabaseFreeSpaceManager::IsPageUsed(int32_t page_no) {
  const auto bit = geometry_.PFSBit(page_no);
  if (bit.map_page > h_ || bit.map_page >= t_) return false;
  MapPage pfs(pages_, bit.map_page, kPageTypePFS, 30424);
  return (pfs.Data()[bit.byte] >> bit.shift) & 1;
}

void TKSTDatabaseFreeSpaceManager::SetPageUsed(int32_t page_no, bool used) {
  SetPfsBit(page_no, used);
  UpdateExtentState(page_no);
}

void TKSTDatabaseFreeSpaceManager::SetPfsBit(int32_t page_no, bool used) {
  if (page_no < 0 || page_no >= t_)
    throw EKSTException(30430, "Page: %d cannot be addressed. TotalPageCount=%d", {page_no, t_});
  const auto bit = geometry_.PFSBit(page_no);
  MapPage pfs(pages_, bit.map_page, kPageTypePFS, 30424);
  uint8_t& byte = pfs.Data()[bit.byte];
  const uint8_t mask = static_cast<uint8_t>(1u << bit.shift);
  if (used && (byte & mask)) throw EKSTException(30425, "Page: %d already used", {page_no});
  if (!used && !(byte & mask)) throw EKSTException(30427, "Page: %d already free", {page_no});
  byte = static_cast<uint8_t>(used ? byte | mask : byte & ~mask);
  pfs.Write();
}

void TKSTDatabaseFreeSpaceManager::UpdateExtentState(int32_t page_no) {
  if (page_no < 0 || page_no >= t_)
    throw EKSTException(30431, "Page: %d cannot be addressed. TotalPageCount=%d", {page_no, t_});
  const int64_t extent = geometry_.ExtentOf(page_no);
  const auto pair = geometry_.EAMBits(extent);
  MapPage eam(pages_, pair.map_page, kPageTypeEAM, 30428);

  // Count used and free pages of the extent until both are seen, reading
  // each covering PFS page once.
  int32_t used = 0, free = 0;
  std::unique_ptr<MapPage> pfs;
  int64_t pfs_page = -1;
  for (int64_t page = extent * e_; page < (extent + 1) * e_ && (used == 0 || free == 0); ++page) {
    const auto bit = geometry_.PFSBit(page);
    bool in_use = false;
    if (bit.map_page <= h_ && bit.map_page < t_) {
      if (bit.map_page != pfs_page) {
        pfs = std::make_unique<MapPage>(pages_, bit.map_page, kPageTypePFS, 30424);
        pfs_page = bit.map_page;
      }
      in_use = (pfs->Data()[bit.byte] >> bit.shift) & 1;
    }
    ++(in_use ? used : free);
  }
  const uint8_t value = used > 0 && free == 0 ? 3 : (used == 0 && free == 0 ? 0 : 1);
  uint8_t& byte = eam.Data()[pair.byte];
  const uint8_t updated = static_cast<uint8_t>((byte & ~(3u << pair.shift)) | (value << pair.shift));
  if (updated == byte) return;
  byte = updated;
  eam.Write();
}

}  // namespace kst
