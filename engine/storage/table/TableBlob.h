// `TKSTTableBlob`: a BLOB field of a record opened as a stream.
//
// The stored form of the BLOB is copied into a work stream that the blob
// owns, and a compressed stream over it presents the plain bytes. Writing
// goes to the work stream; the engine stores it back into the record with
// TKSTTableData::SetBlobFromStream when the stream was modified.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/core/MemoryManager.h"
#include "engine/streams/BLOBDescriptor.h"
#include "engine/streams/CompressedBLOBStream.h"
#include "engine/streams/EngineStream.h"
#include "engine/streams/TemporaryStream.h"

namespace kst {

// What a record holds of one BLOB value (the copy of ReadBlobData and
// WriteBlobData, used to move a BLOB between tables without unpacking it).
struct TKSTBlobInfo {
  int32_t BlockCount = 0;
  int64_t UncompressedSize = 0;
  int64_t StoredSize = 0;
};

class TKSTTableBlob {
 public:
  // A blob over a work stream of the caller's.
  TKSTTableBlob(int32_t field_no, std::unique_ptr<TKSTStream> stored, const TKSTBLOBDescriptor& descriptor,
                bool is_new)
      : FieldNo(field_no), owned_(std::move(stored)), stored_(owned_.get()), stream_(*stored_, descriptor, is_new) {}
  // A blob over a temporary work stream of its own that starts out holding
  // `block` (empty for none). Opening a stored BLOB this way is one
  // allocation for the blob and its streams together. The block passes to
  // the work stream before the BLOB stream reads the stored form, so when
  // that refuses it the work stream alone frees it; the caller keeps it only
  // when the blob was never built.
  TKSTTableBlob(int32_t field_no, bool memory_only, KSTBlock block, const TKSTBLOBDescriptor& descriptor,
                bool is_new)
      : FieldNo(field_no),
        work_(std::in_place, memory_only, block.release()),
        stored_(&*work_),
        stream_(*stored_, descriptor, is_new) {}
  TKSTTableBlob(const TKSTTableBlob&) = delete;
  TKSTTableBlob& operator=(const TKSTTableBlob&) = delete;

  TKSTCompressedBLOBStream& Stream() { return stream_; }
  TKSTStream& Stored() { return *stored_; }
  // The whole stored form as one block of engine memory (empty for an empty
  // form). A work stream that still holds it in memory gives its own block
  // up instead of a copy (a BLOB of a megabyte is otherwise copied once more
  // on its way to the pages), so the blob is spent afterwards: nothing but
  // its destruction may follow.
  KSTBlock TakeStoredForm();

  const int32_t FieldNo;

 private:
  std::unique_ptr<TKSTStream> owned_;
  std::optional<TKSTTemporaryStream> work_;
  TKSTStream* stored_;
  TKSTCompressedBLOBStream stream_;  // declared after the stream it reads
};

}  // namespace kst
