#include "engine/streams/TemporaryStream.h"

namespace kst {

TKSTTemporaryStream::TKSTTemporaryStream(bool memory_only) : memory_only_(memory_only) {}

TKSTTemporaryStream::TKSTTemporaryStream(bool memory_only, void* block)
    : memory_stream_(block), memory_only_(memory_only) {}

// While in memory the calls go to the memory stream by name, not through
// Current(): a BLOB read is a handful of these, and a direct call is one the
// compiler can inline.

int64_t TKSTTemporaryStream::GetSize() { return in_memory_ ? memory_stream_.GetSize() : file_stream_->GetSize(); }

void TKSTTemporaryStream::SetSize(int64_t new_size) { Current().SetSize(new_size); }

int32_t TKSTTemporaryStream::Read(void* buffer, int32_t count) {
  return in_memory_ ? memory_stream_.TKSTMemoryStream::Read(buffer, count) : file_stream_->Read(buffer, count);
}

int64_t TKSTTemporaryStream::Seek(int64_t offset, uint16_t origin) {
  return in_memory_ ? memory_stream_.TKSTMemoryStream::Seek(offset, origin) : file_stream_->Seek(offset, origin);
}

int32_t TKSTTemporaryStream::Write(const void* buffer, int32_t count) {
  // The test is on the size, not the position. A write that the memory
  // stream would refuse (nothing to write, a position below 0) never moves
  // the data: the file could not take it at that position either.
  if (in_memory_ && !memory_only_ && count > 0 && memory_stream_.GetPosition() >= 0 &&
      memory_stream_.GetSize() + count > memory_limit_)
    MoveToFile();
  return Current().Write(buffer, count);
}

void TKSTTemporaryStream::MoveToFile() {
  // Until the last step the memory stream stays the current one, so a
  // failure on the way leaves the data where it was.
  std::unique_ptr<TKSTFileStream> file = TKSTFileStream::CreateTemporary();
  file->LoadFromStream(memory_stream_);
  file->SetPosition(memory_stream_.GetPosition());
  temp_file_name_ = file->FileName();
  file_stream_ = std::move(file);
  memory_stream_.SetSize(0);
  in_memory_ = false;
}

}  // namespace kst
