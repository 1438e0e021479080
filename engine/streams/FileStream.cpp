#include "engine/streams/FileStream.h"

#include <cstdlib>

#include "engine/core/EngineErrors.h"
#include "engine/streams/StreamErrors.h"
#include "platform/rtl/Cp1250.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/sys/FileSystem.h"
#include "platform/sys/SystemError.h"

namespace kst {

namespace {

[[noreturn]] void RaiseOSError(uint32_t code) {
  throw platform::EOSError(code, platform::Format("System Error.  Code: %d.\n%s",
                                                  {code, platform::SysErrorMessage(code)}));
}

// Decodes an open mode other than kCreateMode; false for the modes that
// count as a failed open.
bool DecodeOpenMode(uint16_t mode, platform::TFileAccess* access, platform::TFileShare* share) {
  if (mode > 0x4F) return false;
  switch (mode & 3) {
    case 0:
      *access = platform::TFileAccess::kRead;
      break;
    case 1:
      *access = platform::TFileAccess::kWrite;
      break;
    case 2:
      *access = platform::TFileAccess::kReadWrite;
      break;
    default:
      return false;
  }
  switch (mode >> 4) {
    case 2:
      *share = platform::TFileShare::kRead;
      break;
    case 3:
      *share = platform::TFileShare::kWrite;
      break;
    case 4:
      *share = platform::TFileShare::kReadWrite;
      break;
    default:  // 0 and 1
      *share = platform::TFileShare::kExclusive;
      break;
  }
  return true;
}

}  // namespace

TKSTFileStream::TKSTFileStream(const std::string& file_name, uint16_t mode, bool is_temporary)
    : file_name_(file_name), mode_(mode), is_temporary_(is_temporary) {
  if (mode == kCreateMode) {
    if (handle_.Create(file_name, platform::TFileAccess::kReadWrite,
                       platform::TFileShare::kExclusive) != platform::kErrorSuccess)
      throw EKSTException(kErrCreateFile, {file_name});
    if (is_temporary) {
      // The open handle keeps the file alive; removing its name now means
      // nothing is left behind however the process ends. A name that cannot
      // be removed only leaves an empty file in the temporary folder.
      platform::FileSystem().Unlink(file_name.c_str());
    }
    return;
  }
  platform::TFileAccess access;
  platform::TFileShare share;
  if (!DecodeOpenMode(mode, &access, &share) ||
      handle_.Open(file_name, access, share) != platform::kErrorSuccess)
    throw EKSTException(kErrOpenFile, {file_name, mode});
}

std::unique_ptr<TKSTFileStream> TKSTFileStream::CreateTemporary() {
  std::unique_ptr<TKSTFileStream> stream(new TKSTFileStream());
  if (stream->handle_.CreateTemporary() != platform::kErrorSuccess) {
    // Where the code page cannot hold the folder's name, the message shows
    // what it can of it ('?' for the rest).
    std::string folder;
    if (platform::TemporaryDirectory(&folder) != platform::kErrorSuccess)
      folder = platform::Utf8ToCp1250(std::getenv("TMPDIR"));
    throw EKSTException(kErrCreateFile, {folder + "/KSTXXXXXX"});
  }
  stream->file_name_ = stream->handle_.Path();
  stream->is_temporary_ = true;
  return stream;
}

void TKSTFileStream::SetSize(int64_t new_size) {
  // A negative size is refused rather than cutting the file somewhere else.
  const uint32_t code = new_size < 0 ? platform::kErrorInvalidParameter : handle_.SetSize(new_size);
  if (code != platform::kErrorSuccess) RaiseOSError(code);
  if (new_size < position_) position_ = new_size;
}

int32_t TKSTFileStream::Read(void* buffer, int32_t count) {
  if (count < 1 || position_ < 0) return 0;
  size_t done = 0;
  if (handle_.ReadAt(buffer, static_cast<size_t>(count), position_, &done) !=
      platform::kErrorSuccess)
    return 0;
  position_ += static_cast<int64_t>(done);
  return static_cast<int32_t>(done);
}

int32_t TKSTFileStream::Write(const void* buffer, int32_t count) {
  if (count < 1 || position_ < 0) return 0;
  // A write that fails part way (a full disk) reports the bytes that did go
  // out, so the caller's exact-write check names the real count.
  size_t done = 0;
  handle_.WriteAt(buffer, static_cast<size_t>(count), position_, &done);
  position_ += static_cast<int64_t>(done);
  return static_cast<int32_t>(done);
}

int64_t TKSTFileStream::Seek(int64_t offset, uint16_t origin) {
  int64_t end = 0;
  if (origin == platform::soFromEnd && handle_.GetSize(&end) != platform::kErrorSuccess) return -1;
  const auto target = SeekTarget(offset, origin, position_, end);
  if (!target || *target < 0) return -1;
  position_ = *target;
  return position_;
}

std::string MakeTemporaryFileName() {
  std::string name;
  if (platform::MakeTemporaryFile(&name) != platform::kErrorSuccess) return {};
  return name;
}

}  // namespace kst
