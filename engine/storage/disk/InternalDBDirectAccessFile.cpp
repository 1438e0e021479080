#include "engine/storage/disk/InternalDBDirectAccessFile.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/storage/disk/DiskErrors.h"
#include "engine/storage/disk/PageBounds.h"
#include "engine/storage/disk/RegionLockQuery.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/storage/format/SystemFileFormat.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

namespace {
constexpr int32_t kTypeOffset = 8;
constexpr int32_t kNextOffset = 10;
constexpr int32_t kHeader = static_cast<int32_t>(kPageHeaderLength);
}  // namespace

TKSTInternalDBDirectAccessFile::TKSTInternalDBDirectAccessFile(TKSTDiskPageManager& pages, uint16_t page_type)
    : pages_(pages), page_type_(page_type) {}

void TKSTInternalDBDirectAccessFile::CheckOpen(const char* operation) const {
  if (!IsOpen()) throw EKSTException(kErrDirectFileClosed, {operation});
}

int64_t TKSTInternalDBDirectAccessFile::PagesInFile() const { return kst::PagesInFile(pages_); }

void TKSTInternalDBDirectAccessFile::Create(int32_t size) {
  if (IsOpen()) throw EKSTException(kErrDirectFileExists, {start_page_});
  if (size < 0) throw EKSTException(kErrDirectSizeInvalid, {-1, size});
  const InternalFileChain chain{pages_.DataSize()};
  const int64_t count = chain.PagesFor(size);
  std::vector<int32_t> numbers;
  TKSTPageRef previous;
  for (int64_t i = 0; i < count; ++i) {
    TKSTPageRef page(pages_.AddPage(kDatabaseSessionID, page_type_));
    page->SetEncrypt(false);  // lock targets and shared bytes stay plain
    if (i == 0) {
      InternalFileHeader header;
      header.StoredSize = size;
      header.EncodeDirectTo(page->Data());
    } else {
      previous->SetNextPageNo(page->PageNo());
      previous->SetDirty(true);
    }
    numbers.push_back(page->PageNo());
    previous = std::move(page);
  }
  start_page_ = numbers.front();
  usable_size_ = size;
  page_numbers_ = std::move(numbers);
}

int32_t TKSTInternalDBDirectAccessFile::ReadLink(int32_t page_no) {
  uint8_t header[kPageHeaderLength];
  pages_.ReadPagePart(header + 1, page_no, kHeader - 1, 1);
  const uint16_t type = platform::DecodeFixed16(header + kTypeOffset);
  if (type != page_type_) throw EKSTException(kErrDirectPageType, {type, page_type_});
  return platform::DecodeInt32(header + kNextOffset);
}

int32_t TKSTInternalDBDirectAccessFile::GetSize() {
  CheckOpen("GetSize");
  return ReadStoredSize(start_page_);
}

int32_t TKSTInternalDBDirectAccessFile::ReadStoredSize(int32_t start_page) {
  uint8_t bytes[InternalFileHeader::kDirectEncodedLength];
  pages_.ReadPagePart(bytes, start_page, sizeof bytes, kHeader);
  InternalFileHeader header;
  header.DecodeDirectFrom(bytes, sizeof bytes);
  return header.StoredSize;
}

std::vector<int32_t> TKSTInternalDBDirectAccessFile::WalkChain(int32_t start_page, int64_t count) {
  const int64_t in_file = PagesInFile();
  std::vector<int32_t> numbers;
  int32_t page_no = start_page;
  for (int64_t i = 0; count < 0 || i < count; ++i) {
    const bool seen = std::find(numbers.begin(), numbers.end(), page_no) != numbers.end();
    if (page_no < 0 || page_no >= in_file || seen || static_cast<int64_t>(numbers.size()) >= in_file)
      throw EKSTException(kErrDirectChainDamaged, {start_page, page_no});
    const int32_t next = ReadLink(page_no);
    numbers.push_back(page_no);
    if (next == -1) break;
    page_no = next;
  }
  return numbers;
}

void TKSTInternalDBDirectAccessFile::Open(int32_t start_page) {
  Close();
  const int64_t in_file = PagesInFile();
  if (start_page < 0 || start_page >= in_file) throw EKSTException(kErrDirectChainDamaged, {start_page, start_page});
  const int32_t size = ReadStoredSize(start_page);
  const InternalFileChain chain{pages_.DataSize()};
  if (size < 0 || chain.PagesFor(size) > in_file) throw EKSTException(kErrDirectSizeInvalid, {start_page, size});
  const int64_t count = chain.PagesFor(size);
  std::vector<int32_t> numbers = WalkChain(start_page, count);
  int32_t usable = size;
  if (numbers.size() == 1) {
    // A one-page file can use the whole page.
    usable = pages_.DataSize() - InternalFileHeader::kPayloadOffset;
  } else if (static_cast<int64_t>(numbers.size()) < count) {
    throw EKSTException(kErrDirectChainDamaged, {start_page, numbers.back()});
  }
  start_page_ = start_page;
  usable_size_ = usable;
  page_numbers_ = std::move(numbers);
}

void TKSTInternalDBDirectAccessFile::OpenKnown(const TKSTDirectFileChain& chain) {
  Close();
  start_page_ = chain.start_page;
  usable_size_ = chain.usable_size;
  page_numbers_ = chain.page_numbers;
}

void TKSTInternalDBDirectAccessFile::Delete(int32_t start_page) {
  if (start_page < 0) {
    if (!IsOpen()) return;
    start_page = start_page_;
  }
  const std::vector<int32_t> numbers = WalkChain(start_page, -1);
  for (int32_t page_no : numbers) pages_.RemovePage(kDatabaseSessionID, page_no);
  Close();
}

void TKSTInternalDBDirectAccessFile::Close() {
  start_page_ = -1;
  usable_size_ = 0;
  page_numbers_.clear();
}

TKSTInternalDBDirectAccessFile::Location TKSTInternalDBDirectAccessFile::Seek(int32_t position) const {
  const InternalFileChain chain{pages_.DataSize()};
  if (position < 0 || position > usable_size_ ||
      chain.PageIndexOf(position) >= static_cast<int64_t>(page_numbers_.size()))
    throw EKSTException(kErrDirectSeekAfterEnd, {usable_size_, position});
  return {page_numbers_[static_cast<size_t>(chain.PageIndexOf(position))],
          kHeader + chain.DataOffsetOf(position)};
}

template <class Fn>
int32_t TKSTInternalDBDirectAccessFile::Transfer(int32_t count, int32_t position, Fn transfer) {
  if (count <= 0) return 0;
  const InternalFileChain chain{pages_.DataSize()};
  Location at = Seek(position);
  size_t index = static_cast<size_t>(chain.PageIndexOf(position));
  int32_t done = 0;
  while (done < count) {
    const int32_t next = ReadLink(at.page_no);
    const int32_t part = std::min(pages_.PageSize() - at.offset, count - done);
    transfer(done, at.page_no, part, at.offset);
    done += part;
    if (done == count || next == -1 || ++index >= page_numbers_.size()) break;
    at = {page_numbers_[index], kHeader};
  }
  return done;
}

int32_t TKSTInternalDBDirectAccessFile::DirectReadBuffer(void* buffer, int32_t count, int32_t position) {
  CheckOpen("DirectReadBuffer");
  auto* out = static_cast<uint8_t*>(buffer);
  return Transfer(count, position, [&](int32_t done, int32_t page_no, int32_t part, int32_t offset) {
    pages_.ReadPagePart(out + done, page_no, part, offset);
  });
}

int32_t TKSTInternalDBDirectAccessFile::DirectWriteBuffer(const void* buffer, int32_t count, int32_t position) {
  CheckOpen("DirectWriteBuffer");
  // Bounded by the usable size, not the stored one: a one-page file uses the
  // whole page (a lock file made for fewer than (D - 10) / 12 slots reopens
  // with that many, and its record-id slots lie beyond the stored size).
  if (position < 0 || int64_t{position} + count > usable_size_)
    throw EKSTException(kErrDirectWriteAfterEnd, {usable_size_, position, count});
  const auto* in = static_cast<const uint8_t*>(buffer);
  return Transfer(count, position, [&](int32_t done, int32_t page_no, int32_t part, int32_t offset) {
    pages_.WritePagePart(in + done, page_no, part, offset);
  });
}

bool TKSTInternalDBDirectAccessFile::LockFile() {
  CheckOpen("LockFile");
  return pages_.LockPageByte(start_page_, 0);
}

bool TKSTInternalDBDirectAccessFile::UnlockFile() {
  CheckOpen("UnlockFile");
  return pages_.UnlockPageByte(start_page_, 0);
}

bool TKSTInternalDBDirectAccessFile::LockByte(int32_t position) {
  CheckOpen("LockByte");
  const Location at = Seek(position);
  return pages_.LockPageByte(at.page_no, at.offset);
}

bool TKSTInternalDBDirectAccessFile::UnlockByte(int32_t position) {
  CheckOpen("UnlockByte");
  const Location at = Seek(position);
  return pages_.UnlockPageByte(at.page_no, at.offset);
}

template <class Fn>
bool TKSTInternalDBDirectAccessFile::ForEachPagePart(int32_t position, int32_t count, Fn fn) {
  Seek(int32_t(int64_t{position} + count - 1));  // the whole range lies in the file
  int32_t done = 0;
  while (done < count) {
    const Location at = Seek(position + done);
    const int32_t part = std::min(pages_.PageSize() - at.offset, count - done);
    if (!fn(at, part)) return false;
    done += part;
  }
  return true;
}

bool TKSTInternalDBDirectAccessFile::LockRegion(int32_t position, int32_t count) {
  CheckOpen("LockRegion");
  if (count <= 0) return true;
  std::vector<std::pair<Location, int32_t>> taken;
  const bool all = ForEachPagePart(position, count, [&](const Location& at, int32_t part) {
    taken.reserve(taken.size() + 1);  // so that a part locked is always recorded
    if (!pages_.LockPageRegion(at.page_no, at.offset, part)) return false;
    taken.emplace_back(at, part);
    return true;
  });
  if (!all)
    for (const auto& [at, part] : taken) pages_.UnlockPageRegion(at.page_no, at.offset, part);
  return all;
}

bool TKSTInternalDBDirectAccessFile::UnlockRegion(int32_t position, int32_t count) {
  CheckOpen("UnlockRegion");
  if (count <= 0) return true;
  bool all = true;
  ForEachPagePart(position, count, [&](const Location& at, int32_t part) {
    all = pages_.UnlockPageRegion(at.page_no, at.offset, part) && all;
    return true;
  });
  return all;
}

bool TKSTInternalDBDirectAccessFile::IsByteLocked(int32_t position) {
  CheckOpen("IsByteLocked");
  const Location at = Seek(position);
  return QueryRegionLocked(pages_.File(), pages_.PageOffset(at.page_no) + at.offset, 1);
}

bool TKSTInternalDBDirectAccessFile::IsRegionLocked(int32_t position, int32_t count) {
  CheckOpen("IsRegionLocked");
  return IsRegionLockedBesides(position, count, {});
}

bool TKSTInternalDBDirectAccessFile::IsRegionLockedBesides(int32_t position, int32_t count,
                                                           const std::vector<int32_t>& own) {
  CheckOpen("IsRegionLocked");
  if (count <= 0) return false;
  Seek(int32_t(int64_t{position} + count - 1));  // the whole range lies in the file
  int32_t done = 0;
  std::vector<int64_t> own_here;
  while (done < count) {
    const Location at = Seek(position + done);
    const int32_t part = std::min(pages_.PageSize() - at.offset, count - done);
    const int64_t base = pages_.PageOffset(at.page_no) + at.offset;
    own_here.clear();
    for (int32_t byte : own)
      if (byte >= position + done && byte < position + done + part) own_here.push_back(base + (byte - position - done));
    const bool locked = own_here.empty() ? QueryRegionLocked(pages_.File(), base, part)
                                         : QueryRegionLockedBesides(pages_.File(), base, part, own_here);
    if (locked) return true;
    done += part;
  }
  return false;
}

}  // namespace kst
