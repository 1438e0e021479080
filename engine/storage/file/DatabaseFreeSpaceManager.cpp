#include "engine/storage/file/DatabaseFreeSpaceManager.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/storage/file/FileErrors.h"
#include "platform/rtl/Random.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

namespace {

constexpr int64_t kFirstGrowStep = 6;  // PFS, EAM, and room for the system files

std::string TypeNameForMessage(uint16_t type) {
  const char* name = PageTypeName(type);
  if (!name) throw EKSTException(kErrUnknownPageType, {type});
  return name;
}

// The first byte from `from` on that is not 0xFF (a full byte of a map), or
// `size`; eight bytes at a time, since a filled file's maps start with long
// runs of them.
int32_t SkipFullBytes(const uint8_t* data, int32_t from, int32_t size) {
  int32_t i = from;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (word != ~uint64_t{0}) break;
  }
  while (i < size && data[i] == 0xFF) ++i;
  return i;
}

}  // namespace

// One operation on the maps. Every kept image is checked again (when the
// file is shared) the first time the operation uses it. An operation that
// ends with an exception may leave images changed that never reached the
// file, or that disagree with it: all of them go.
class TKSTDatabaseFreeSpaceManager::MapScope {
 public:
  explicit MapScope(TKSTDatabaseFreeSpaceManager& owner)
      : owner_(owner), exceptions_(std::uncaught_exceptions()) {
    ++owner_.operation_;
  }
  ~MapScope() {
    if (std::uncaught_exceptions() > exceptions_) owner_.maps_.clear();
  }
  MapScope(const MapScope&) = delete;
  MapScope& operator=(const MapScope&) = delete;

 private:
  TKSTDatabaseFreeSpaceManager& owner_;
  int exceptions_;
};

uint8_t* TKSTDatabaseFreeSpaceManager::MapData(int64_t page_no, uint16_t type, const TKSTError& wrong_type) {
  const auto key = static_cast<int32_t>(page_no);
  auto it = maps_.find(key);
  if (it == maps_.end()) {
    CachedMap map;
    map.image.resize(PageHeader::kEncodedLength + static_cast<size_t>(file_.MapPageDataSize()));
    file_.ReadMapPage(key, map.image.data());
    map.checked = operation_;
    it = maps_.emplace(key, std::move(map)).first;
  } else if (it->second.checked != operation_ && !it->second.dirty) {
    uint8_t* image = it->second.image.data();
    if (file_.MapsShared() &&
        file_.ReadMapPageVersion(key) != platform::DecodeInt32(image + PageHeader::kPageVersionOffset))
      file_.ReadMapPage(key, image);
    it->second.checked = operation_;
  }
  uint8_t* image = it->second.image.data();
  const uint16_t found = platform::DecodeFixed16(image + PageHeader::kPageTypeOffset);
  if (found != type) {
    // A page of the wrong type is read again by whoever asks next.
    if (!it->second.dirty) maps_.erase(it);
    throw EKSTException(wrong_type, {TypeNameForMessage(found), TypeNameForMessage(type)});
  }
  return image + PageHeader::kEncodedLength;
}

void TKSTDatabaseFreeSpaceManager::FlushMaps() {
  for (auto& [page_no, map] : maps_)
    if (map.dirty) {
      file_.WriteMapPage(page_no, map.image.data());
      map.dirty = false;
    }
}

TKSTDatabaseFreeSpaceManager::TKSTDatabaseFreeSpaceManager(TKSTFreeSpaceFile& file)
    : file_(file),
      geometry_(file.MapPageDataSize(), file.MapPagesPerExtent()),
      e_(file.MapPagesPerExtent()),
      h_(file.PageCounts().HighestUsedPage),
      t_(file.PageCounts().TotalPageCount),
      loaded_h_(h_),
      loaded_t_(t_) {}

TKSTDatabaseFreeSpaceManager::~TKSTDatabaseFreeSpaceManager() = default;

void TKSTDatabaseFreeSpaceManager::CheckNotMapPage(int32_t page_no) const {
  if (IsMapPage(page_no)) throw EKSTException(kErrMapPageNotDeletable, {page_no});
}

int64_t TKSTDatabaseFreeSpaceManager::GrowStep() const {
  return t_ > 0 ? std::max<int64_t>(t_ / 10, e_) : kFirstGrowStep;
}

int64_t TKSTDatabaseFreeSpaceManager::LastIndex(int64_t pages_per_map) const {
  return std::max<int64_t>(int64_t{t_} - 1, 0) / pages_per_map;
}

void TKSTDatabaseFreeSpaceManager::LoadCounters() {
  const TKSTPageCounts counts = file_.ReadPageCounts();
  // The file changed size behind this manager: a map page at or past the
  // smaller end may have been cut and made anew, its version restarted.
  if (counts.TotalPageCount != t_) DropMapsFrom(std::min(counts.TotalPageCount, t_));
  // Unchecked images stand only while nobody else writes the file: counters
  // other than the ones this manager left show that somebody did.
  if (!file_.MapsShared() && (counts.HighestUsedPage != h_ || counts.TotalPageCount != t_)) maps_.clear();
  h_ = loaded_h_ = counts.HighestUsedPage;
  t_ = loaded_t_ = counts.TotalPageCount;
}

void TKSTDatabaseFreeSpaceManager::StoreCounters() {
  const TKSTPageCounts header = file_.PageCounts();
  const bool changed = h_ != loaded_h_ || t_ != loaded_t_ || header.HighestUsedPage != h_ ||
                       header.TotalPageCount != t_;
  if (!changed) return;
  file_.WritePageCounts({h_, t_});
  loaded_h_ = h_;
  loaded_t_ = t_;
}

int32_t TKSTDatabaseFreeSpaceManager::AllocatePage() {
  std::vector<int32_t> page;
  AllocatePages(1, page);
  return page.front();
}

void TKSTDatabaseFreeSpaceManager::AllocatePages(int32_t count, std::vector<int32_t>& pages,
                                                 bool grow_for_first_only) {
  TKSTHeaderLockGuard lock(file_, kErrAllocateHeaderLocked);
  MapScope maps(*this);
  LoadCounters();
  const int32_t old_h = h_;
  const size_t from = pages.size();
  try {
    for (int32_t i = 0; i < count; ++i) {
      int32_t result = FindFreePage();
      if (result == -1 && i > 0 && grow_for_first_only) break;
      if (result == -1) result = ExtendDatabase();
      h_ = std::max(h_, result);
      pages.push_back(result);
    }
    FlushMaps();
  } catch (...) {
    GiveBack(pages, from, old_h);
    throw;
  }
  StoreCounters();
}

void TKSTDatabaseFreeSpaceManager::GiveBack(std::vector<int32_t>& pages, size_t from, int32_t old_h) {
  // Best effort: what cannot be marked free stays used, a lost page rather
  // than one handed out twice.
  try {
    while (pages.size() > from) {
      SetPageUsed(pages.back(), false);
      pages.pop_back();
    }
    h_ = old_h;
  } catch (...) {
  }
  pages.resize(from);
  try {
    FlushMaps();
  } catch (...) {
  }
  StoreCounters();  // a failed allocation may have grown the file
}

void TKSTDatabaseFreeSpaceManager::FreePage(int32_t page_no) {
  std::vector<int32_t> pages{page_no};
  FreePages(pages);
}

// A batch is worked out in memory first, page by page in the order given,
// exactly as separate releases would leave it: each page's extent state
// computed with the H of that moment, H searched for again only when its own
// page goes, and the shrinks those releases would make added up (each one's
// grow step taken from the T left by the one before). Nothing reaches the
// file until every page passed its checks; then the maps are written, each
// once and ascending, and the file is cut once.
void TKSTDatabaseFreeSpaceManager::FreePages(std::vector<int32_t>& pages, const TKSTBeforeFree& before_free) {
  if (pages.empty()) return;
  for (int32_t page_no : pages) CheckNotMapPage(page_no);
  TKSTHeaderLockGuard lock(file_, kErrFreeHeaderLocked);
  MapScope maps(*this);
  LoadCounters();
  const int32_t old_t = t_;
  try {
    for (size_t i = 0; i < pages.size(); ++i) {
      const int32_t page_no = pages[i];
      SetPageUsed(page_no, false);
      // The stored H may lag behind the maps: the first page searches the
      // whole file; after that every page above H is known to be free.
      if (i == 0)
        h_ = FindHighestUsedPage();
      else if (page_no == h_)
        h_ = HighestUsedBelow(page_no);
      t_ = static_cast<int32_t>(t_ - ShrinkCut());
    }
    if (before_free) before_free(pages);
  } catch (...) {
    // Nothing was written: the maps read are forgotten with the scope.
    h_ = loaded_h_;
    t_ = loaded_t_;
    throw;
  }

  const int32_t kept_t = t_;
  t_ = old_t;  // until the cut
  try {
    // The maps reach the file before a shrink cuts it.
    FlushMaps();
  } catch (...) {
    try {
      FlushMaps();
    } catch (...) {
    }
    KeepUnwritten(pages);
    StoreCounters();
    throw;
  }
  pages.clear();
  try {
    // The header the shrink writes carries the new H: the old one may lie
    // beyond the new end, and a file whose HighestUsedPage is not below its
    // TotalPageCount no longer opens.
    if (kept_t < old_t) {
      t_ = file_.ShrinkFile(old_t - kept_t, h_);
      DropMapsFrom(t_);
    }
  } catch (...) {
    StoreCounters();
    throw;
  }
  StoreCounters();
}

void TKSTDatabaseFreeSpaceManager::KeepUnwritten(std::vector<int32_t>& pages) {
  std::erase_if(pages, [&](int32_t page_no) {
    const auto it = maps_.find(static_cast<int32_t>(geometry_.PFSBit(page_no).map_page));
    return it == maps_.end() || !it->second.dirty;
  });
  // Still marked used in the file: none of them may lie above H.
  for (int32_t page_no : pages) h_ = std::max(h_, page_no);
}

void TKSTDatabaseFreeSpaceManager::DropMapsFrom(int64_t page_no) {
  maps_.erase(maps_.lower_bound(static_cast<int32_t>(std::clamp<int64_t>(page_no, 0, INT32_MAX))), maps_.end());
}

int32_t TKSTDatabaseFreeSpaceManager::FindFreePage() {
  if (h_ == -1) return -1;
  for (;;) {
    const int64_t last = LastIndex(geometry_.PagesPerEAM());
    int32_t r = SearchEAM(last);
    for (int64_t k = 0; r == -1 && k < last; ++k) r = SearchEAM(k);
    // A damaged map may call a page in use free: handing it out would
    // overwrite it. The search marked it used, which mends the map; the
    // next free page is looked for.
    if (r == -1 || !file_.StoredPageInUse(r)) return r;
  }
}

int32_t TKSTDatabaseFreeSpaceManager::SearchEAM(int64_t eam_index) {
  const int64_t eam_page = geometry_.EAMPageNo(eam_index);
  if (eam_page >= t_) return -1;
  const int32_t d = file_.MapPageDataSize();
  int64_t extent = -1;
  {
    const uint8_t* data = MapData(eam_page, kPageTypeEAM, kErrFindFreeWrongType);
    for (int32_t i = SkipFullBytes(data, 0, d); i < d && extent < 0; i = SkipFullBytes(data, i + 1, d)) {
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
    const uint8_t* data = MapData(index * p_size, kPageTypePFS, kErrFindFreeWrongType);
    const int32_t i = SkipFullBytes(data, 0, d);
    if (i == d) continue;
    int32_t j = 0;
    while ((data[i] >> j) & 1) ++j;
    const int64_t page = index * p_size + 8 * int64_t{i} + j;
    if (page >= t_) return -1;
    SetPageUsed(static_cast<int32_t>(page), true);
    return static_cast<int32_t>(page);
  }
  return -1;
}

void TKSTDatabaseFreeSpaceManager::CreateMapPage(int64_t page_no, uint16_t type, bool new_file) {
  std::vector<uint8_t> image(PageHeader::kEncodedLength + static_cast<size_t>(file_.MapPageDataSize()));
  PageHeader header;
  header.PageType = type;
  // The first maps of a new file count their writes from 0. A map page made
  // by growing a file may have stood there before, cut off by a shrink: it
  // starts at a random version like every other new page, so that an image
  // another process kept of the old one does not pass for it.
  if (!new_file) header.PageVersion = platform::Random(kInitialPageVersionLimit);
  header.EncodeTo(image.data());
  image[PageHeader::kEncodedLength] = 1;  // a PFS page's own bit, or extent 0 of an EAM page's range
  CachedMap& map = maps_[static_cast<int32_t>(page_no)];
  map.image = std::move(image);
  map.dirty = true;
  map.checked = operation_;
}

int32_t TKSTDatabaseFreeSpaceManager::ExtendDatabase() {
  // The maps reach the file before the header: an allocation whose header
  // write failed leaves pages marked used above the stored HighestUsedPage.
  // The page after the highest one the maps mark is the first that is surely
  // free.
  h_ = std::max(h_, FindHighestUsedPage());
  int64_t n_page = int64_t{h_} + 1;
  while (IsMapPage(n_page)) ++n_page;
  int64_t n = GrowStep();
  if (n_page >= t_ + n) n = n_page - t_ + 1;
  while (IsMapPage(t_ + n - 1)) ++n;
  if (t_ + n > INT32_MAX) throw EKSTException(kErrFileFull, {n_page, t_});

  const int64_t old_t = t_;
  t_ = file_.ExtendFile(static_cast<int32_t>(n));

  // Every map page of the new range, PFS pages first (an EAM page's own bit
  // lives in a PFS page). Taken from the range itself, not from what the old
  // size suggests, so that a map page missing at the old end is made too.
  const int64_t p_size = geometry_.PagesPerPFS();
  std::vector<int64_t> new_pfs, new_eam;
  for (int64_t k = (old_t + p_size - 1) / p_size; k * p_size < t_; ++k) new_pfs.push_back(k * p_size);
  for (int64_t k = old_t / geometry_.PagesPerEAM(); geometry_.EAMPageNo(k) < t_; ++k)
    if (geometry_.EAMPageNo(k) >= old_t) new_eam.push_back(geometry_.EAMPageNo(k));
  for (int64_t page : new_pfs) CreateMapPage(page, kPageTypePFS, old_t == 0);
  for (int64_t page : new_eam) CreateMapPage(page, kPageTypeEAM, old_t == 0);

  // An EAM page only marks itself used in its PFS page: its own extent's
  // pair keeps what the new page holds (extent state "has a free page" for
  // pair 0) until a page of that extent changes. Only the extents of new
  // PFS pages are brought up to date here. With one page per extent the
  // stored EAM bytes depend on this; a search led to that extent by the
  // stale pair merely goes on to the covering PFS page's first free page.
  // The existing PFS pages' bits for pages at or past the old end mean
  // nothing, yet a growth whose header write failed leaves some of them set:
  // the new pages start free.
  std::vector<int32_t> cleared;
  for (int64_t page = old_t; page < t_; ++page) {
    const auto bit = geometry_.PFSBit(page);
    if (bit.map_page >= old_t) continue;  // a PFS page made just now
    uint8_t& byte = MapData(bit.map_page, kPageTypePFS, kErrSetPfsBitWrongType)[bit.byte];
    const uint8_t mask = static_cast<uint8_t>(1u << bit.shift);
    if ((byte & mask) == 0) continue;
    byte = static_cast<uint8_t>(byte & ~mask);
    MarkDirty(bit.map_page);
    cleared.push_back(static_cast<int32_t>(page));
  }

  h_ = static_cast<int32_t>(n_page);
  for (int64_t page : new_eam) SetPfsBit(static_cast<int32_t>(page), true);
  for (int32_t page : cleared) UpdateExtentState(page);
  for (int64_t page : new_pfs) UpdateExtentState(static_cast<int32_t>(page));
  SetPageUsed(h_, true);
  return h_;
}

int32_t TKSTDatabaseFreeSpaceManager::FindHighestUsedPage() {
  if (h_ == -1) return -1;
  const int64_t p_size = geometry_.PagesPerPFS();
  return HighestUsedBelow((LastIndex(p_size) + 1) * p_size);
}

int32_t TKSTDatabaseFreeSpaceManager::HighestUsedBelow(int64_t end) {
  // A bit at or past the end of the file means nothing: it cannot be in use.
  end = std::min<int64_t>(end, t_);
  const int64_t p_size = geometry_.PagesPerPFS();
  for (int64_t index = (end - 1) / p_size; end > 0 && index >= 0; --index) {
    const uint8_t* data = MapData(index * p_size, kPageTypePFS, kErrHighestUsedWrongType);
    const int64_t last_byte = (std::min(end - index * p_size, p_size) - 1) / 8;
    for (int64_t i = last_byte; i >= 0; --i) {
      if (data[i] == 0) continue;
      for (int32_t j = 7; j >= 0; --j) {
        if (((data[i] >> j) & 1) == 0) continue;
        const int64_t page = index * p_size + 8 * i + j;
        if (page < end && !IsMapPage(page)) return static_cast<int32_t>(page);
      }
    }
  }
  return -1;
}

int64_t TKSTDatabaseFreeSpaceManager::ShrinkCut() const {
  const int64_t step = GrowStep();
  const int64_t free_tail = int64_t{t_} - h_ - 1;
  if (free_tail < step) return 0;
  int64_t cut = (free_tail / step) * step;
  // Never keep a PFS page and cut the EAM page right after it: the next
  // growth would take the EAM page for granted.
  const int64_t new_t = t_ - cut;
  if (new_t >= 1 && geometry_.IsPFSPage(new_t - 1) && geometry_.IsEAMPage(new_t)) --cut;
  return std::max<int64_t>(cut, 0);
}

bool TKSTDatabaseFreeSpaceManager::IsPageUsed(int32_t page_no) {
  const auto bit = geometry_.PFSBit(page_no);
  if (bit.map_page > h_ || bit.map_page >= t_) return false;
  MapScope maps(*this);
  return (MapData(bit.map_page, kPageTypePFS, kErrIsPageUsedWrongType)[bit.byte] >> bit.shift) & 1;
}

void TKSTDatabaseFreeSpaceManager::SetPageUsed(int32_t page_no, bool used) {
  SetPfsBit(page_no, used);
  UpdateExtentState(page_no);
}

void TKSTDatabaseFreeSpaceManager::SetPfsBit(int32_t page_no, bool used) {
  if (page_no < 0 || page_no >= t_)
    throw EKSTException(kErrPfsBitNotAddressable, {page_no, t_});
  const auto bit = geometry_.PFSBit(page_no);
  uint8_t& byte = MapData(bit.map_page, kPageTypePFS, kErrSetPfsBitWrongType)[bit.byte];
  const uint8_t mask = static_cast<uint8_t>(1u << bit.shift);
  if (used && (byte & mask)) throw EKSTException(kErrPageAlreadyUsed, {page_no});
  if (!used && !(byte & mask)) throw EKSTException(kErrPageAlreadyFree, {page_no});
  byte = static_cast<uint8_t>(used ? byte | mask : byte & ~mask);
  MarkDirty(bit.map_page);
}

void TKSTDatabaseFreeSpaceManager::UpdateExtentState(int32_t page_no) {
  if (page_no < 0 || page_no >= t_)
    throw EKSTException(kErrExtentNotAddressable, {page_no, t_});
  const int64_t extent = geometry_.ExtentOf(page_no);
  const auto pair = geometry_.EAMBits(extent);
  uint8_t* eam = MapData(pair.map_page, kPageTypeEAM, kErrExtentStateWrongType);

  // Count used and free pages of the extent until both are seen.
  int32_t used = 0, free = 0;
  const uint8_t* pfs = nullptr;
  int64_t pfs_page = -1;
  for (int64_t page = extent * e_; page < (extent + 1) * e_ && (used == 0 || free == 0); ++page) {
    const auto bit = geometry_.PFSBit(page);
    bool in_use = false;
    if (bit.map_page <= h_ && bit.map_page < t_) {
      if (bit.map_page != pfs_page) {
        pfs = MapData(bit.map_page, kPageTypePFS, kErrIsPageUsedWrongType);
        pfs_page = bit.map_page;
      }
      in_use = (pfs[bit.byte] >> bit.shift) & 1;
    }
    ++(in_use ? used : free);
  }
  const uint8_t value = used > 0 && free == 0 ? 3 : (used == 0 && free == 0 ? 0 : 1);
  uint8_t& byte = eam[pair.byte];
  const uint8_t updated = static_cast<uint8_t>((byte & ~(3u << pair.shift)) | (value << pair.shift));
  if (updated == byte) return;
  byte = updated;
  MarkDirty(pair.map_page);
}

}  // namespace kst
