#include "platform/sys/ZeroedPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace platform {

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
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  if (size == 0 || size > SIZE_MAX / 2) return false;
  const size_t body = (size + page - 1) / page * page;
  const size_t total = body + 2 * page;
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
  if (mapping_ != nullptr) ::munmap(mapping_, mapping_size_);
  mapping_ = nullptr;
  mapping_size_ = 0;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace platform
