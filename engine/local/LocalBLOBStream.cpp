/*
 * Passes every stream operation to the compressed stream of the wrapped table BLOB. Writes and
 * size changes are refused in read mode, and a change that may alter the content marks the stream
 * modified.
 */
#include "engine/local/LocalBLOBStream.h"

#include "engine/local/LocalErrors.h"

namespace kst {

TKSTLocalBLOBStream::TKSTLocalBLOBStream(std::unique_ptr<TKSTTableBlob> blob, TKSTCursor* cursor, uint8_t mode,
                                         int32_t field_no)
    : Mode(mode), FieldNo(field_no), Cursor(cursor), blob_(std::move(blob)) {}

int64_t TKSTLocalBLOBStream::GetSize() { return blob_->Stream().GetSize(); }

// The stream is marked modified only when the size actually changes, so setting the current size
// again leaves the flag as it was.
void TKSTLocalBLOBStream::SetSize(int64_t new_size) {
  if (Mode == kModeRead) throw EKSTException(kErrBlobStreamSizeReadOnly);
  const int64_t old_size = blob_->Stream().GetSize();
  blob_->Stream().SetSize(new_size);
  if (blob_->Stream().GetSize() != old_size) SetModified(true);
}

// Reads and seeks work in every mode and never mark the stream modified.
int32_t TKSTLocalBLOBStream::Read(void* buffer, int32_t count) { return blob_->Stream().Read(buffer, count); }

int32_t TKSTLocalBLOBStream::Write(const void* buffer, int32_t count) {
  if (Mode == kModeRead) throw EKSTException(kErrBlobStreamWriteReadOnly);
  // A write that stores no bytes, such as a count of 0, leaves the modified flag unchanged.
  const int32_t written = blob_->Stream().Write(buffer, count);
  if (written > 0) SetModified(true);
  return written;
}

int64_t TKSTLocalBLOBStream::Seek(int64_t offset, uint16_t origin) { return blob_->Stream().Seek(offset, origin); }

}  // namespace kst
