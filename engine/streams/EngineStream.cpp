#include "engine/streams/EngineStream.h"

#include <algorithm>

#include "engine/core/EngineErrors.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/StreamHelpers.h"
#include "engine/streams/StreamErrors.h"

namespace kst {

namespace {

void CheckBlockSize(int32_t block_size, const TKSTError& error) {
  // A block size of 0 would copy nothing forever; a negative one cannot size
  // the work buffer.
  if (block_size <= 0)
    throw EKSTException(error, {block_size});
}

}  // namespace

void TKSTStream::ReportProgress(double percent) {
  if (on_progress_) on_progress_(*this, percent);
}

void TKSTStream::SaveToStream(platform::TStream& dest) {
  CheckBlockSize(block_size_, kErrSaveBlockSize);
  const int64_t position = GetPosition();
  const int64_t dest_position = dest.GetPosition();
  SetPosition(0);
  ReportProgress(0);
  const int64_t size = GetSize();
  KSTBlock buffer(block_size_);
  int64_t copied = 0;
  while (copied < size) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(block_size_, size - copied));
    StreamReadExact(buffer.data(), n, *this, kErrSaveChunkRead);
    StreamWriteExact(buffer.data(), n, dest, kErrSaveChunkWrite);
    copied += n;
    ReportProgress(static_cast<double>(copied) * 100.0 / static_cast<double>(size));
  }
  buffer.Reset();
  SetPosition(position);
  dest.SetPosition(dest_position);
  ReportProgress(100);
}

void TKSTStream::LoadFromStreamRange(platform::TStream& source, int64_t count, int64_t offset) {
  CheckBlockSize(block_size_, kErrLoadBlockSize);
  const int64_t position = GetPosition();
  const int64_t source_position = source.GetPosition();
  source.SetPosition(offset);
  SetSize(0);
  SetPosition(0);
  ReportProgress(0);
  KSTBlock buffer(block_size_);
  // Counting the bytes copied, rather than watching the source's position,
  // keeps a source whose position does not move from looping for ever, and
  // lets progress run from 0 to 100 over the range whatever its offset.
  int64_t copied = 0;
  while (copied < count) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(block_size_, count - copied));
    StreamReadExact(buffer.data(), n, source, kErrLoadChunkRead);
    StreamWriteExact(buffer.data(), n, *this, kErrLoadChunkWrite);
    copied += n;
    ReportProgress(static_cast<double>(copied) * 100.0 / static_cast<double>(count));
  }
  buffer.Reset();
  SetPosition(position);
  source.SetPosition(source_position);
  ReportProgress(100);
}

void TKSTStream::LoadFromStream(platform::TStream& source) {
  LoadFromStreamRange(source, source.GetSize(), 0);
}

}  // namespace kst
