// `TKSTFileStream`: a stream over one file, and the engine's temporary files.
//
// The stream owns its file handle from construction to destruction and keeps
// its own position (reads and writes go to explicit offsets). Mode 0xFFFF
// creates the file for reading and writing with no sharing; any other mode
// opens an existing file: the low two bits give the access (0 read, 1 write,
// 2 both), bits 4 to 7 what others may do (0 and 1 nothing, 2 read, 3 write,
// 4 both); access 3 or a mode above 0x4F is refused.
//
// A temporary file is removed from its folder as soon as it is open, so it
// disappears with the handle even when the process is killed.
// CreateTemporary() makes one in the system's temporary folder under the
// prefix "KST"; that is what every engine caller wants.
//
// A failed read or write counts as 0 bytes moved. A seek to a position below 0
// or with an unknown origin fails: it returns -1 and leaves the position.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/streams/EngineStream.h"
#include "platform/sys/File.h"

namespace kst {

class TKSTFileStream : public TKSTStream {
 public:
  static constexpr uint16_t kCreateMode = 0xFFFF;

  // Raises 10104 "Cannot create file. FileName = %s" or 10105 "Cannot open
  // file. FileName = %s, Mode = %d". With `is_temporary` a created file is
  // removed from its folder at once.
  TKSTFileStream(const std::string& file_name, uint16_t mode, bool is_temporary);

  // A new temporary file with a unique "KST" name in the system's temporary
  // folder, already removed from it. FileName() is the name it had. Raises
  // 10104 when it cannot be made.
  static std::unique_ptr<TKSTFileStream> CreateTemporary();

  ~TKSTFileStream() override = default;

  // Sets the file's length; the position moves to the new end when it lay
  // beyond it. A failure raises the platform's EOSError.
  void SetSize(int64_t new_size) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;

  const std::string& FileName() const { return file_name_; }
  uint16_t Mode() const { return mode_; }
  bool IsTemporary() const { return is_temporary_; }
  const platform::TFileHandle& Handle() const { return handle_; }

 private:
  TKSTFileStream() = default;

  platform::TFileHandle handle_;
  std::string file_name_;
  uint16_t mode_ = kCreateMode;
  bool is_temporary_ = false;
  int64_t position_ = 0;
};

// Creates a new empty file with a unique name (prefix "KST") in the system's
// temporary folder and returns its name; "" when none could be made. The file
// stays until the caller deletes it (a temporary stream made on it removes it
// at once); prefer TKSTFileStream::CreateTemporary, which leaves nothing
// behind at any moment.
std::string MakeTemporaryFileName();

}  // namespace kst
