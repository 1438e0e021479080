#include "platform/sys/ZeroedPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace platform {

namespace {

size_t PageSize() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// Mappings given back by this thread, for its next blocks of the same size.
// Unmapping a range and mapping a new one costs a TLB shootdown, the page
// tables and a fault for every page touched again; a codec that starts a
// fresh model for every block of a BLOB pays that for each block.
struct TKeptMappings {
  struct Mapping {
    void* start;
    size_t size;
    size_t resident;  // bytes cleared in place, still memory of the process
  };
  std::vector<Mapping> mappings;
  std::vector<unsigned char> resident_scratch;  // ClearBody's, kept for the next
  size_t bytes = 0;
  size_t resident = 0;
  ~TKeptMappings();
};

// Set when the thread's keep is gone (its thread is ending): a block given
// back after that goes to the system.
constinit thread_local bool t_keep_gone = false;

TKeptMappings::~TKeptMappings() {
  t_keep_gone = true;
  for (const Mapping& m : mappings) ::munmap(m.start, m.size);
}

constexpr size_t kKeptMappings = 32;
constexpr size_t kKeptAddressBytes = size_t{1} << 30;  // address space, not memory
// A mapping that kept more touched memory than this, or more than the keep
// may still hold, gives it back to the system instead of clearing it.
constexpr size_t kClearedBytes = size_t{4} << 20;
constexpr size_t kKeptResidentBytes = size_t{16} << 20;
// A touch pattern this scattered is cleared by the system in one call.
constexpr size_t kClearedRuns = 64;

TKeptMappings& Kept() {
  thread_local TKeptMappings kept;
  return kept;
}

// The first page from `from` on that mincore reported resident (any bit
// set: the bits besides the lowest are reserved, and a page taken for
// resident by mistake is only cleared in place, which is as correct as
// handing it back), or `pages`. A big model leaves long runs of untouched
// pages: they are skipped 32 at a time.
size_t NextResident(const unsigned char* resident, size_t from, size_t pages) {
  size_t i = from;
  for (; i < pages && (i % 8) != 0; ++i)
    if (resident[i] != 0) return i;
  for (; i + 32 <= pages; i += 32) {
    uint64_t w[4];
    std::memcpy(w, resident + i, sizeof w);
    if ((w[0] | w[1] | w[2] | w[3]) != 0) break;
  }
  for (; i < pages; ++i)
    if (resident[i] != 0) return i;
  return pages;
}

// The first page from `from` on that is not resident, or `pages`.
size_t NextNotResident(const unsigned char* resident, size_t from, size_t pages) {
  if (from >= pages) return pages;
  const void* hit = std::memchr(resident + from, 0, pages - from);
  return hit == nullptr ? pages : static_cast<size_t>(static_cast<const unsigned char*>(hit) - resident);
}

// Makes every byte of `body` (whole pages) read as zero again. The pages the
// last user touched are resident: they are cleared in place, which keeps
// them mapped for the next user. The others read as zero already, unless the
// system swapped them out: those ranges are handed back to the system, which
// zero-fills them on the next touch.
// `kept` receives the bytes that stay resident; at most `budget` of them.
// `resident` is the caller's scratch space for mincore's answer. The work
// goes by runs of resident pages, not page by page: a big model's range
// has tens of thousands of pages and few runs.
bool ClearBody(uint8_t* body, size_t size, size_t budget, size_t& kept, std::vector<unsigned char>& resident) {
  kept = 0;
  const size_t page = PageSize();
  const size_t pages = size / page;
  try {
    if (resident.size() < pages) resident.resize(pages);
  } catch (const std::bad_alloc&) {
    return ::madvise(body, size, MADV_DONTNEED) == 0;
  }
  const unsigned char* in = resident.data();
  if (::mincore(body, size, resident.data()) != 0) return ::madvise(body, size, MADV_DONTNEED) == 0;
  size_t resident_bytes = 0, runs = 0;
  for (size_t i = NextResident(in, 0, pages); i < pages;) {
    const size_t end = NextNotResident(in, i, pages);
    resident_bytes += (end - i) * page;
    ++runs;
    i = NextResident(in, end, pages);
  }
  if (resident_bytes > std::min(kClearedBytes, budget) || runs > kClearedRuns)
    return ::madvise(body, size, MADV_DONTNEED) == 0;
  kept = resident_bytes;
  size_t i = 0;
  while (i < pages) {
    const size_t start = NextResident(in, i, pages);
    // The pages before the run read as zero, unless swapped out.
    if (start > i && ::madvise(body + i * page, (start - i) * page, MADV_DONTNEED) != 0) return false;
    if (start == pages) break;
    const size_t end = NextNotResident(in, start, pages);
    std::memset(body + start * page, 0, (end - start) * page);
    i = end;
  }
  return true;
}

}  // namespace

TZeroedPages::TZeroedPages(TZeroedPages&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mapping_size_(std::exchange(other.mapping_size_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

TZeroedPages& TZeroedPages::operator=(TZeroedPages&& other) noexcept {
  if (this != &other) {
    Release();
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapping_size_ = std::exchange(other.mapping_size_, 0);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool TZeroedPages::Reserve(size_t size) {
  Release();
  const size_t page = PageSize();
  if (size == 0 || size > SIZE_MAX / 2) return false;
  const size_t body = (size + page - 1) / page * page;
  const size_t total = body + 2 * page;
  TKeptMappings& kept = Kept();
  for (size_t i = 0; !t_keep_gone && i < kept.mappings.size(); ++i) {
    if (kept.mappings[i].size != total) continue;
    mapping_ = kept.mappings[i].start;
    kept.bytes -= total;
    kept.resident -= kept.mappings[i].resident;
    kept.mappings.erase(kept.mappings.begin() + static_cast<ptrdiff_t>(i));
    mapping_size_ = total;
    data_ = static_cast<uint8_t*>(mapping_) + page + (body - size);
    size_ = size;
    return true;
  }
  // The range is reserved inaccessible and only the body opened, so the two
  // guard pages never become usable memory.
  void* m = ::mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return false;
  uint8_t* first = static_cast<uint8_t*>(m) + page;
  if (::mprotect(first, body, PROT_READ | PROT_WRITE) != 0) {
    ::munmap(m, total);
    return false;
  }
  mapping_ = m;
  mapping_size_ = total;
  data_ = first + (body - size);  // ends at the trailing guard page
  size_ = size;
  return true;
}

void TZeroedPages::Release() noexcept {
  if (mapping_ != nullptr && t_keep_gone) {
    ::munmap(mapping_, mapping_size_);
  } else if (mapping_ != nullptr) {
    TKeptMappings& kept = Kept();
    const size_t page = PageSize();
    // The oldest make room for the newest.
    while (!kept.mappings.empty() &&
           (kept.mappings.size() >= kKeptMappings || kept.bytes + mapping_size_ > kKeptAddressBytes)) {
      ::munmap(kept.mappings.front().start, kept.mappings.front().size);
      kept.bytes -= kept.mappings.front().size;
      kept.resident -= kept.mappings.front().resident;
      kept.mappings.erase(kept.mappings.begin());
    }
    bool keep = mapping_size_ <= kKeptAddressBytes;
    if (keep) {
      try {
        kept.mappings.reserve(kept.mappings.size() + 1);
      } catch (const std::bad_alloc&) {
        keep = false;
      }
    }
    size_t resident = 0;
    if (keep)
      keep = ClearBody(static_cast<uint8_t*>(mapping_) + page, mapping_size_ - 2 * page,
                       kKeptResidentBytes - kept.resident, resident, kept.resident_scratch);
    if (keep) {
      kept.mappings.push_back({mapping_, mapping_size_, resident});
      kept.bytes += mapping_size_;
      kept.resident += resident;
    } else {
      ::munmap(mapping_, mapping_size_);
    }
  }
  mapping_ = nullptr;
  mapping_size_ = 0;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace platform
