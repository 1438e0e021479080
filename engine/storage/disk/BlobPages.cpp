#include "engine/storage/disk/BlobPages.h"

#include <cstring>

#include "engine/storage/disk/BlobErrors.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

void TKSTBlobRef::EncodeTo(uint8_t* dst) const {
  platform::EncodeInt32(dst, PageNo);
  platform::EncodeFixed16(dst + 4, static_cast<uint16_t>(ID));
}

TKSTBlobRef TKSTBlobRef::DecodeFrom(const uint8_t* src) {
  return TKSTBlobRef{platform::DecodeInt32(src), static_cast<int16_t>(platform::DecodeFixed16(src + 4))};
}

void TKSTBlobEntryHead::EncodeTo(uint8_t* dst) const {
  platform::EncodeFixed16(dst, static_cast<uint16_t>(ID));
  platform::EncodeInt32(dst + 2, BlockCount);
  platform::EncodeInt64(dst + 6, StoredLength);
  platform::EncodeInt64(dst + 14, UncompressedSize);
}

TKSTBlobEntryHead TKSTBlobEntryHead::DecodeFrom(const uint8_t* src) {
  TKSTBlobEntryHead h;
  h.ID = static_cast<int16_t>(platform::DecodeFixed16(src));
  h.BlockCount = platform::DecodeInt32(src + 2);
  h.StoredLength = platform::DecodeInt64(src + 6);
  h.UncompressedSize = platform::DecodeInt64(src + 14);
  return h;
}

void TKSTLargeBlobLocator::EncodeTo(uint8_t* dst) const {
  platform::EncodeInt32(dst, ListPageNo);
  platform::EncodeFixed16(dst + 4, ListOffset);
  platform::EncodeInt32(dst + 6, PageCount);
}

TKSTLargeBlobLocator TKSTLargeBlobLocator::DecodeFrom(const uint8_t* src) {
  TKSTLargeBlobLocator l;
  l.ListPageNo = platform::DecodeInt32(src);
  l.ListOffset = platform::DecodeFixed16(src + 4);
  l.PageCount = platform::DecodeInt32(src + 6);
  return l;
}

TKSTLargeBlobLayout::TKSTLargeBlobLayout(int64_t stored_length, int32_t data_size) {
  const int64_t first = data_size - TKSTLargeBlobLocator::kDataOffset;
  if (stored_length <= first) {
    PageCount = 1;
    LastDataBytes = static_cast<int32_t>(TKSTLargeBlobLocator::kDataOffset + stored_length);
    return;
  }
  const int64_t rest = stored_length - first;
  PageCount = 1 + (rest + data_size - 1) / data_size;
  LastDataBytes = static_cast<int32_t>(rest - (PageCount - 2) * data_size);
}

template <class Visit>
int32_t TKSTSmallBlobPage::Walk(const TKSTPage* page, const uint8_t* data, Visit visit) {
  const int32_t size = page->DataSize();
  const int32_t count = platform::DecodeFixed16(data);
  if (int64_t{count} * TKSTBlobEntryHead::kEncodedLength > size - kEntriesOffset)
    throw EKSTException(kErrSharedBlobPageDamaged, {page->PageNo(), count, kEntriesOffset, 0});
  int64_t offset = kEntriesOffset;
  for (int32_t i = 0; i < count; ++i) {
    int64_t length = -1;
    if (offset + TKSTBlobEntryHead::kEncodedLength <= size)
      length = platform::DecodeInt64(data + offset + 6);
    if (length < 0 || length > size - offset - TKSTBlobEntryHead::kEncodedLength)
      throw EKSTException(kErrSharedBlobPageDamaged, {page->PageNo(), count, offset, length});
    if (!visit(static_cast<int32_t>(offset))) return static_cast<int32_t>(offset);
    offset += TKSTBlobEntryHead::kEncodedLength + length;
  }
  return static_cast<int32_t>(offset);
}

TKSTSmallBlobPage::TKSTSmallBlobPage(TKSTPage* page) : page_(page), data_(page->Data()) {
  offsets_.reserve(platform::DecodeFixed16(data_));
  end_ = Walk(page, data_, [&](int32_t offset) {
    offsets_.push_back(offset);
    return true;
  });
}

int32_t TKSTSmallBlobPage::Locate(const TKSTPage* page, int16_t id) {
  const uint8_t* data = page->Data();
  int32_t found = -1;
  Walk(page, data, [&](int32_t offset) {
    if (static_cast<int16_t>(platform::DecodeFixed16(data + offset)) != id) return true;
    found = offset;
    return false;
  });
  return found;
}

TKSTBlobEntryHead TKSTSmallBlobPage::Head(int32_t i) const {
  return TKSTBlobEntryHead::DecodeFrom(data_ + EntryOffset(i));
}

const uint8_t* TKSTSmallBlobPage::StoredForm(int32_t i) const {
  return data_ + EntryOffset(i) + TKSTBlobEntryHead::kEncodedLength;
}

int32_t TKSTSmallBlobPage::FindEntry(int16_t id) const {
  for (int32_t i = 0; i < EntryCount(); ++i)
    if (static_cast<int16_t>(platform::DecodeFixed16(data_ + EntryOffset(i))) == id) return i;
  return -1;
}

int16_t TKSTSmallBlobPage::NewID() const {
  for (int32_t id = EntryCount(); id < TKSTBlobRef::kAmbiguousID; ++id)
    if (FindEntry(static_cast<int16_t>(id)) < 0) return static_cast<int16_t>(id);
  return kNoID;
}

void TKSTSmallBlobPage::StoreCount() {
  platform::EncodeFixed16(data_, static_cast<uint16_t>(offsets_.size()));
  page_->SetDirty(true);
}

void TKSTSmallBlobPage::AppendEntryAt(TKSTPage* page, int32_t count, int32_t end, const TKSTBlobEntryHead& head,
                                      const uint8_t* data) {
  uint8_t* place = page->Data() + end;
  head.EncodeTo(place);
  if (head.StoredLength > 0)
    std::memcpy(place + TKSTBlobEntryHead::kEncodedLength, data, static_cast<size_t>(head.StoredLength));
  platform::EncodeFixed16(page->Data(), static_cast<uint16_t>(count + 1));
  page->SetDirty(true);
}

void TKSTSmallBlobPage::AppendEntry(const TKSTBlobEntryHead& head, const uint8_t* data) {
  AppendEntryAt(page_, EntryCount(), end_, head, data);
  offsets_.push_back(end_);
  end_ += TKSTBlobEntryHead::kEncodedLength + static_cast<int32_t>(head.StoredLength);
}

void TKSTSmallBlobPage::RemoveEntry(int32_t i) {
  const int32_t from = EntryOffset(i);
  const int32_t next = i + 1 < EntryCount() ? EntryOffset(i + 1) : end_;
  const int32_t gap = next - from;
  uint8_t* data = data_;
  std::memmove(data + from, data + next, static_cast<size_t>(end_ - next));
  std::memset(data + end_ - gap, 0, static_cast<size_t>(gap));
  offsets_.erase(offsets_.begin() + i);
  for (size_t k = static_cast<size_t>(i); k < offsets_.size(); ++k) offsets_[k] -= gap;
  end_ -= gap;
  StoreCount();
}

bool TKSTSharedEntryFinder::Knows(const TKSTPage* page) const {
  return page == page_ && page->Buffer() == buffer_ && page->PageNo() == page_no_ && page->PageVersion() == version_;
}

int32_t TKSTSharedEntryFinder::Locate(const TKSTPage* page, int16_t id) {
  if (page->Dirty()) {
    Forget();
    return TKSTSmallBlobPage::Locate(page, id);
  }
  const int32_t size = page->DataSize();
  if (!Knows(page)) {
    Forget();
    const int32_t count = platform::DecodeFixed16(page->Data());
    // A count the page cannot hold: Locate raises.
    if (int64_t{count} * TKSTBlobEntryHead::kEncodedLength > size - TKSTSmallBlobPage::kEntriesOffset)
      return TKSTSmallBlobPage::Locate(page, id);
    page_ = page;
    buffer_ = page->Buffer();
    page_no_ = page->PageNo();
    version_ = page->PageVersion();
    count_ = count;
    next_ = TKSTSmallBlobPage::kEntriesOffset;
    ids_.clear();
    offsets_.clear();
    distinct_ = true;
    seen_.reset();
  }
  const auto known = static_cast<int32_t>(ids_.size());
  int32_t index = -1;
  const bool in_range = id >= 0 && id < TKSTBlobRef::kAmbiguousID;
  if (!distinct_ || !in_range || seen_[static_cast<size_t>(id)]) {
    if (in_range && id < known && ids_[static_cast<size_t>(id)] == id && distinct_) {
      index = id;
    } else {
      for (int32_t i = 0; i < known; ++i)
        if (ids_[static_cast<size_t>(i)] == id) {
          index = i;
          break;
        }
    }
  }
  if (index >= 0) return offsets_[static_cast<size_t>(index)];
  int32_t found = -1;
  if (!WalkOn(page, id, found)) {
    Forget();
    return TKSTSmallBlobPage::Locate(page, id);
  }
  return found;
}

// The checks are those of TKSTSmallBlobPage::Walk, entry by entry.
bool TKSTSharedEntryFinder::WalkOn(const TKSTPage* page, int16_t id, int32_t& found) {
  const uint8_t* data = page->Data();
  const int64_t size = page->DataSize();
  while (static_cast<int32_t>(ids_.size()) < count_) {
    const int64_t offset = next_;
    if (offset + TKSTBlobEntryHead::kEncodedLength > size) return false;
    const int64_t length = platform::DecodeInt64(data + offset + 6);
    if (length < 0 || length > size - offset - TKSTBlobEntryHead::kEncodedLength) return false;
    const auto entry_id = static_cast<int16_t>(platform::DecodeFixed16(data + offset));
    if (entry_id >= 0 && entry_id < TKSTBlobRef::kAmbiguousID && !seen_[static_cast<size_t>(entry_id)])
      seen_.set(static_cast<size_t>(entry_id));
    else
      distinct_ = false;
    ids_.push_back(entry_id);
    offsets_.push_back(static_cast<int32_t>(offset));
    next_ = static_cast<int32_t>(offset + TKSTBlobEntryHead::kEncodedLength + length);
    if (entry_id == id) {
      found = static_cast<int32_t>(offset);
      return true;
    }
  }
  return true;
}

}  // namespace kst
