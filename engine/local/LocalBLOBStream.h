// `TKSTLocalBLOBStream`: a BLOB field of a cursor's record opened as a
// stream (TKSTLocalCursor::OpenBlob).
//
// It wraps the table's opened BLOB (TKSTTableBlob: the stored form copied
// into a work stream, and the compressed stream that presents the plain
// bytes over it) and adds the mode it was opened with: 0 write (starts
// empty), 1 read only, 2 read and write. A stream of mode 1 refuses writes
// and size changes. A write of at least one byte and a size change mark the
// stream modified; the cursor stores only modified streams back into the
// record when it closes them.
//
// The cursor keeps the stream in its list of open BLOBs until CloseBlob,
// CloseBlobStream or CloseBlobs closes it. `Owner` is the dataset layer's
// stream that wraps this one (it registers itself through the cursor): its
// caller owns it and may keep it past the record's post, cancel or close, so
// the cursor's CloseBlobs tells it that this stream is gone before freeing
// it; its own destruction unregisters and closes this stream through the
// cursor.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/table/TableBlob.h"
#include "engine/streams/EngineStream.h"

namespace kst {

class TKSTCursor;
class TKSTBlobStreamOwner;

class TKSTLocalBLOBStream : public TKSTStream {
 public:
  static constexpr uint8_t kModeWrite = 0;
  static constexpr uint8_t kModeRead = 1;
  static constexpr uint8_t kModeReadWrite = 2;

  TKSTLocalBLOBStream(std::unique_ptr<TKSTTableBlob> blob, TKSTCursor* cursor, uint8_t mode, int32_t field_no);

  int64_t GetSize() override;
  // 10116 in mode 1.
  void SetSize(int64_t new_size) override;
  int32_t Read(void* buffer, int32_t count) override;
  // 30720 in mode 1.
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;

  bool Writable() const { return Mode != kModeRead; }
  TKSTTableBlob& Blob() { return *blob_; }
  TKSTCompressedBLOBStream& BlobStream() { return blob_->Stream(); }

  const uint8_t Mode;
  TKSTBlobStreamOwner* Owner = nullptr;  // not owned here; see the file comment
  const int32_t FieldNo;        // physical
  TKSTCursor* const Cursor;

 private:
  std::unique_ptr<TKSTTableBlob> blob_;
};

}  // namespace kst
