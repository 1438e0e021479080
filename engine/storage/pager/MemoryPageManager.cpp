#include "engine/storage/pager/MemoryPageManager.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/core/MemoryManager.h"
#include "engine/core/StreamHelpers.h"
#include "engine/storage/pager/PagerErrors.h"
#include "engine/core/CoreErrors.h"
#include "engine/streams/EngineStream.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

namespace {

void WriteInt32(TKSTStream& stream, int32_t value, const TKSTError& code) {
  uint8_t field[4];
  platform::EncodeInt32(field, value);
  StreamWriteExact(field, 4, stream, code);
}

void WriteUInt16(TKSTStream& stream, uint16_t value, const TKSTError& code) {
  uint8_t field[2];
  platform::EncodeFixed16(field, value);
  StreamWriteExact(field, 2, stream, code);
}

int32_t ReadInt32(TKSTStream& stream, const TKSTError& code) {
  uint8_t field[4];
  StreamReadExact(field, 4, stream, code);
  return platform::DecodeInt32(field);
}

uint16_t ReadUInt16(TKSTStream& stream, const TKSTError& code) {
  uint8_t field[2];
  StreamReadExact(field, 2, stream, code);
  return platform::DecodeFixed16(field);
}

// A stored number that no store of this kind can hold.
void Require(bool ok, const char* item, int64_t value) {
  if (!ok) throw EKSTException(kErrMemoryPageStoreInvalid, {item, value});
}

}  // namespace

TKSTMemoryPageManager::TKSTMemoryPageManager() : TKSTPageManager(kPageSize, 0) {
  SetCacheCapacity(INT32_MAX);
}

TKSTMemoryPageManager::~TKSTMemoryPageManager() { FreeBuffers(); }

void TKSTMemoryPageManager::FreeBuffers() {
  for (uint8_t*& b : buffers_) {
    void* p = b;
    MemoryManager().FreeQuietly(p);
  }
  buffers_.clear();
}

bool TKSTMemoryPageManager::IsAllocated(int32_t page_no) const {
  return page_no >= 0 && page_no < allocation_bits_.NumberOfBits() && allocation_bits_.GetBit(page_no);
}

void TKSTMemoryPageManager::GrowBuffers(int32_t page_no) {
  const size_t old_size = buffers_.size();
  if (static_cast<size_t>(page_no) < old_size) return;
  const size_t new_size = std::max(static_cast<size_t>(page_no) + 1, old_size + kPageGrowth);
  buffers_.reserve(new_size);
  while (buffers_.size() < new_size)
    buffers_.push_back(static_cast<uint8_t*>(MemoryManager().AllocMem(kPageSize)));
}

void TKSTMemoryPageManager::AllocatePageNo(TKSTPage* page) {
  int32_t page_no = 0;
  if (!allocation_bits_.FindFirstBit(false, page_no)) {
    page_no = capacity_ == 0 ? 0 : highest_page_ + 1;
    if (page_no >= capacity_) {
      capacity_ = page_no + page_growth_;
      allocation_bits_.SetSize(capacity_);
    }
  }
  if (allocation_bits_.GetBit(page_no)) throw EKSTException(kErrMemoryPageNotReleased);
  GrowBuffers(page_no);
  allocation_bits_.SetBit(page_no, true);
  ++page_count_;
  highest_page_ = std::max(highest_page_, page_no);
  page->SetPageNo(page_no);
  page->AttachBuffer(buffers_[static_cast<size_t>(page_no)], false);
}

void TKSTMemoryPageManager::ReleasePageNo(int32_t page_no) {
  if (!IsAllocated(page_no)) return;
  allocation_bits_.SetBit(page_no, false);
  --page_count_;
}

bool TKSTMemoryPageManager::ReadPage(TKSTPage* page) {
  if (!IsAllocated(page->PageNo())) throw EKSTException(kErrMemoryPageReadNotAllocated);
  page->AttachBuffer(buffers_[static_cast<size_t>(page->PageNo())], false);
  page->SetLoaded(true);
  return true;
}

void TKSTMemoryPageManager::WritePage(TKSTPage* page) {
  if (!IsAllocated(page->PageNo())) throw EKSTException(kErrMemoryPageWriteNotAllocated);
  uint8_t* stored = buffers_[static_cast<size_t>(page->PageNo())];
  if (page->Buffer() != stored) std::memcpy(stored, page->Buffer(), kPageSize);
}

void TKSTMemoryPageManager::SaveToStream(TKSTStream& stream) {
  WriteInt32(stream, capacity_, kErrSaveMemoryCapacity);
  WriteInt32(stream, highest_page_, kErrSaveMemoryHighestPage);
  WriteInt32(stream, page_growth_, kErrSaveMemoryPageGrowth);
  WriteUInt16(stream, PageSize(), kErrSaveMemoryPageSize);
  WriteUInt16(stream, HeaderSize(), kErrSaveMemoryHeaderSize);
  WriteInt32(stream, page_count_, kErrSaveMemoryPageCount);
  allocation_bits_.SaveToStream(stream);
  // Buffers run ahead of the capacity by up to one growth step; the pages
  // beyond the capacity hold nothing yet.
  static const uint8_t kZeroPage[kPageSize] = {};
  for (int32_t i = 0; i < capacity_; ++i) {
    const uint8_t* b = static_cast<size_t>(i) < buffers_.size() ? buffers_[static_cast<size_t>(i)] : kZeroPage;
    StreamWriteExact(b, kPageSize, stream, kErrSaveMemoryPage);
  }
}

void TKSTMemoryPageManager::LoadFromStream(TKSTStream& stream) {
  const int32_t capacity = ReadInt32(stream, kErrLoadMemoryCapacity);
  Require(capacity >= 0, "Capacity", capacity);
  const int32_t highest = ReadInt32(stream, kErrLoadMemoryHighestPage);
  Require(highest >= -1 && highest < std::max(capacity, 1), "HighestPage", highest);
  const int32_t growth = ReadInt32(stream, kErrLoadMemoryPageGrowth);
  Require(growth > 0, "PageGrowth", growth);
  const uint16_t page_size = ReadUInt16(stream, kErrLoadMemoryPageSize);
  Require(page_size == kPageSize, "PageSize", page_size);
  const uint16_t header_size = ReadUInt16(stream, kErrLoadMemoryHeaderSize);
  Require(header_size == 0, "HeaderSize", header_size);
  const int32_t page_count = ReadInt32(stream, kErrLoadMemoryPageCount);
  TKSTBitsArray bits;
  bits.LoadFromStream(stream);
  Require(bits.NumberOfBits() == capacity, "Capacity", capacity);
  Require(page_count == bits.NumberOfSetBits(), "PageCount", page_count);
  // Never reserve more than the stream can still deliver.
  StreamCheckReadable(stream, int64_t{capacity} * kPageSize, kErrLoadMemoryPage);

  std::vector<uint8_t*> loaded;
  try {
    loaded.reserve(static_cast<size_t>(capacity));
    for (int32_t i = 0; i < capacity; ++i) {
      loaded.push_back(static_cast<uint8_t*>(MemoryManager().AllocMem(kPageSize)));
      StreamReadExact(loaded.back(), kPageSize, stream, kErrLoadMemoryPage);
    }
  } catch (...) {
    for (uint8_t*& b : loaded) {
      void* p = b;
      MemoryManager().FreeQuietly(p);
    }
    throw;
  }
  FreeBuffers();
  buffers_ = std::move(loaded);
  allocation_bits_.SetSize(0);
  allocation_bits_.SetSize(capacity);
  for (int32_t i = 0; i < capacity; ++i)
    if (bits.GetBit(i)) allocation_bits_.SetBit(i, true);
  capacity_ = capacity;
  highest_page_ = highest;
  page_growth_ = growth;
  page_count_ = page_count;
}

}  // namespace kst
