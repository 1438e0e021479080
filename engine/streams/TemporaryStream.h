// `TKSTTemporaryStream`: scratch bytes kept in memory while they are small.
//
// The data lives in a TKSTMemoryStream until a write would take the size past
// MemoryLimit() (1048576 bytes; exactly that many stay in memory); that write
// first moves everything, contents and position, into a temporary file
// (TKSTFileStream::CreateTemporary: prefix "KST" in the system's temporary
// folder, already removed from it) and goes there. The move happens once and
// never back. A MemoryOnly stream never moves, whatever its size. A size set
// with SetSize never moves the stream either; only writes do.
//
// If the temporary file cannot be made the write raises 10104 and the data
// stays in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/streams/EngineStream.h"
#include "engine/streams/FileStream.h"
#include "engine/streams/MemoryStream.h"

namespace kst {

class TKSTTemporaryStream : public TKSTStream {
 public:
  static constexpr int32_t kMemoryLimit = 1048576;

  explicit TKSTTemporaryStream(bool memory_only = false);
  // Starts out holding `block` (engine memory, adopted whole as
  // TKSTMemoryStream adopts one), positioned at 0: a BLOB read from the
  // database arrives in one block instead of through a first write.
  TKSTTemporaryStream(bool memory_only, void* block);
  ~TKSTTemporaryStream() override = default;

  int64_t GetSize() override;
  void SetSize(int64_t new_size) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;

  int32_t MemoryLimit() const { return memory_limit_; }
  bool InMemory() const { return in_memory_; }
  bool MemoryOnly() const { return memory_only_; }
  // While the data is in memory: hands its block over as
  // TKSTMemoryStream::ReleaseBlock does (the stream is left empty). Once it
  // moved to a file: nullptr, the stream unchanged.
  void* ReleaseMemoryBlock() { return in_memory_ ? memory_stream_.ReleaseBlock() : nullptr; }
  // The name the temporary file had when it was made; "" before the move.
  const std::string& TempFileName() const { return temp_file_name_; }

 private:
  TKSTStream& Current() {
    return in_memory_ ? static_cast<TKSTStream&>(memory_stream_) : *file_stream_;
  }
  void MoveToFile();

  int32_t memory_limit_ = kMemoryLimit;
  // Held in place: a BLOB opened for reading costs no allocation for it.
  // Empty once the data moved to the file.
  TKSTMemoryStream memory_stream_;
  std::unique_ptr<TKSTFileStream> file_stream_;
  std::string temp_file_name_;
  bool in_memory_ = true;
  bool memory_only_;
};

}  // namespace kst
