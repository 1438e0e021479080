#include "engine/storage/pager/Page.h"

#include <cstring>

#include "engine/core/EngineErrors.h"
#include "engine/core/MemoryManager.h"
#include "engine/storage/format/PageFormat.h"
#include "engine/storage/pager/PageManager.h"
#include "engine/storage/pager/PagerErrors.h"
#include "platform/sys/ByteOrder.h"

namespace kst {

TKSTPage::TKSTPage(TKSTPageManager* manager, int32_t page_no)
    : manager_(manager), geometry_(&manager->Geometry()), page_no_(page_no) {}

TKSTPage::~TKSTPage() {
  if (buffer_owned_ && buffer_) manager_->BufferPool().Give(buffer_, buffer_size_);
}

void TKSTPage::AllocateBuffer() {
  buffer_ = manager_->BufferPool().Take(true);
  buffer_size_ = PageSize();
  buffer_owned_ = true;
  InitHeader();
}

void TKSTPage::AllocateBufferForRead() {
  buffer_ = manager_->BufferPool().Take(false);
  buffer_size_ = PageSize();
  buffer_owned_ = true;
}

void TKSTPage::ClearBuffer() {
  std::memset(buffer_, 0, static_cast<size_t>(PageSize()));
  InitHeader();
}

void TKSTPage::InitHeader() {
  if (HeaderSize() >= static_cast<int32_t>(PageHeader::kEncodedLength)) PageHeader{}.EncodeTo(buffer_);
}

void TKSTPage::ReallocBuffer(int32_t new_size) {
  if (!buffer_) throw EKSTException(kErrPageBufferNil);
  if (new_size < PageSize()) throw EKSTException(kErrInvalidPageModification);
  if (buffer_owned_) {
    MemoryManager().ReallocMem(buffer_, new_size);
    buffer_size_ = new_size;
    return;
  }
  auto* copy = static_cast<uint8_t*>(MemoryManager().AllocMem(new_size));
  std::memcpy(copy, buffer_, static_cast<size_t>(PageSize()));
  buffer_ = copy;
  buffer_size_ = new_size;
  buffer_owned_ = true;
}

void TKSTPage::AttachBuffer(uint8_t* buffer, bool owned) {
  if (buffer_owned_ && buffer_) {
    void* p = buffer_;
    MemoryManager().FreeAndNillMem(p);
  }
  buffer_ = buffer;
  buffer_size_ = 0;  // of unknown size: freed, never pooled
  buffer_owned_ = owned;
}

void TKSTPage::RefreshFromStorage() {
  if (!manager_->MultiUser()) return;
  const int32_t stored = manager_->ReadStoredVersion(page_no_);
  // A version that cannot be read (or a page freed meanwhile) keeps the
  // cached image: the reader's own checks decide what to make of it.
  if (stored == kFreedPageVersion || stored == PageVersion()) {
    SetPageVersion(stored);
    return;
  }
  manager_->ReadPage(this);
}

bool TKSTPage::GetSessionStamp(TKSTSessionID session, int32_t table_id, int32_t* stamp) const {
  const int64_t index = int64_t{session} + 2;
  if (index < 0 || index >= static_cast<int64_t>(stamps_.size())) return false;
  const SessionStamp& s = stamps_[static_cast<size_t>(index)];
  if (!s.known || s.table_id != table_id) return false;
  *stamp = s.stamp;
  return true;
}

void TKSTPage::SetSessionStamp(TKSTSessionID session, int32_t table_id, int32_t stamp) {
  const int64_t index = int64_t{session} + 2;
  if (index < 0) return;
  if (index >= static_cast<int64_t>(stamps_.size())) stamps_.resize(static_cast<size_t>(index) + 1);
  stamps_[static_cast<size_t>(index)] = {table_id, stamp, true};
}

}  // namespace kst
