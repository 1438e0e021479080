#include "engine/storage/file/DatabaseFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/storage/file/FileErrors.h"
#include "engine/storage/format/DatabaseFormat.h"
#include "platform/sys/ByteOrder.h"
#include "platform/sys/Clock.h"
#include "platform/sys/SystemError.h"

namespace kst {
namespace {

using platform::SysErrorMessage;
using platform::TFileAccess;
using platform::TFileShare;

constexpr int kReopenAttempts = 3;
constexpr uint32_t kReopenWaitMs = 1000;

// The signature scan reads blocks of this size. A candidate is the 16
// signature bytes plus the 2-byte size word, and it must lie wholly inside
// the block it is found in, so consecutive blocks overlap by one byte less
// than a candidate: every position is then the start of a whole candidate in
// some block.
constexpr int32_t kScanBlockSize = 10000;
constexpr int32_t kCandidateLength = static_cast<int32_t>(kSignatureLength) + 2;
constexpr int32_t kScanStep = kScanBlockSize - (kCandidateLength - 1);
// The first look, at offset 0, reads the signature and the main header.
constexpr int32_t kFirstReadLength = static_cast<int32_t>(kSignatureLength + MainHeader::kEncodedLength);

// Errors after which the volume is taken as unable to lock: access denied
// and the network and sharing errors that mean byte-range locks are not
// supported there.
bool MeansLockingUnavailable(uint32_t code) {
  static constexpr uint32_t kCodes[] = {5, 6, 29, 30, 31, 53, 57, 59, 64, 65, 67};
  return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

TFileAccess AccessFor(uint8_t access_mode) {
  switch (access_mode) {
    case TKSTDatabaseFile::kAccessReadOnly: return TFileAccess::kRead;
    case TKSTDatabaseFile::kAccessReadWrite: return TFileAccess::kReadWrite;
    default: throw EKSTException(kErrUnknownAccessMode, {access_mode});
  }
}

TFileShare ShareFor(uint8_t share_mode) {
  switch (share_mode) {
    case TKSTDatabaseFile::kShareExclusive: return TFileShare::kExclusive;
    case TKSTDatabaseFile::kShareReadWrite: return TFileShare::kReadWrite;
    case TKSTDatabaseFile::kShareRead: return TFileShare::kRead;
    default: throw EKSTException(kErrUnknownShareMode, {share_mode});
  }
}

bool IsBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) <= ' '; });
}

bool IsCandidate(const uint8_t* p) {
  return std::memcmp(p, kDatabaseSignature.data(), kSignatureLength) == 0 &&
         platform::DecodeFixed16(p + kSignatureLength) == MainHeader::kEncodedLength;
}

}  // namespace

TKSTDatabaseFile::~TKSTDatabaseFile() {
  if (opened_) handle_.Close();
}

void TKSTDatabaseFile::CheckClosed(const char* operation) const {
  if (!opened_)
    throw EKSTException(kErrFileClosed, {operation});
}

void TKSTDatabaseFile::CheckOpened(const char* operation) const {
  if (opened_)
    throw EKSTException(kErrFileOpened, {operation});
}

uint32_t TKSTDatabaseFile::OpenHandle(platform::TFileHandle* handle) const {
  return handle->Open(file_name_, AccessFor(access_mode_), ShareFor(share_mode_));
}

void TKSTDatabaseFile::CreateFile(const std::string& file_name) {
  CheckOpened("CreateFile");
  if (IsBlank(file_name)) throw EKSTException(kErrBlankFileName);
  // Replace, not overwrite: a read-only file goes too. A file that another
  // handle holds open is not deleted, and the create below then reports it.
  if (platform::FileExists(file_name)) platform::DeleteFile(file_name);
  file_name_ = file_name;
  access_mode_ = kAccessReadWrite;
  share_mode_ = kShareExclusive;
  platform::TFileHandle handle;
  if (const uint32_t error = handle.Create(file_name_, TFileAccess::kReadWrite, TFileShare::kExclusive)) {
    throw EKSTException(kErrCannotCreateFile, {file_name_, error, SysErrorMessage(error)});
  }
  handle_ = std::move(handle);
  position_ = 0;
  opened_ = true;
}

void TKSTDatabaseFile::OpenFile(const std::string& file_name, uint8_t access_mode, uint8_t share_mode) {
  CheckOpened("OpenFile");
  file_name_ = file_name;
  access_mode_ = access_mode;
  share_mode_ = share_mode;
  platform::TFileHandle handle;
  if (const uint32_t error = OpenHandle(&handle)) {
    throw EKSTException(kErrCannotOpenFile, {file_name_, error, SysErrorMessage(error)});
  }
  handle_ = std::move(handle);
  position_ = 0;
  opened_ = true;
}

void TKSTDatabaseFile::CloseFile() {
  CheckClosed("CloseFile");
  const uint32_t error = handle_.Close();
  opened_ = false;
  if (error) {
    throw EKSTException(kErrCannotCloseFile, {file_name_, error, SysErrorMessage(error)});
  }
}

bool TKSTDatabaseFile::CheckAndReopen() {
  if (!opened_) return false;  // nothing to recover on a closed file
  int64_t size = 0;
  if (handle_.IsOpen() && handle_.GetSize(&size) == platform::kErrorSuccess) return true;
  // The old descriptor goes first: its locks would otherwise stand in the
  // way of the new handle re-taking them.
  const std::vector<platform::TLockRange> held = handle_.HeldRanges();
  handle_.AbandonDescriptor();
  for (int attempt = 1; attempt <= kReopenAttempts; ++attempt) {
    platform::TFileHandle fresh;
    if (OpenHandle(&fresh) == platform::kErrorSuccess) {
      // The system dropped the old handle's locks with it. Another process
      // may have taken a range meanwhile; then this handle no longer holds
      // what its owner believes it holds, which must not pass as recovered.
      bool all_taken = true;
      for (const platform::TLockRange& r : held) {
        if (fresh.LockRange(r.position, r.count) != platform::kErrorSuccess) all_taken = false;
      }
      handle_ = std::move(fresh);
      return all_taken;
    }
    if (attempt < kReopenAttempts) platform::Sleep(kReopenWaitMs);
  }
  return false;
}

bool TKSTDatabaseFile::Seek(int64_t position) {
  CheckClosed("Seek");
  auto attempt = [&] {
    if (position < 0 || !handle_.IsOpen()) return false;
    position_ = position;
    return true;
  };
  if (attempt()) return true;
  return CheckAndReopen() && attempt();
}

int64_t TKSTDatabaseFile::SizeForMessage() {
  int64_t size = -1;
  if (handle_.GetSize(&size) != platform::kErrorSuccess) size = -1;
  return size;
}

void TKSTDatabaseFile::SetPosition(int64_t position, int32_t error_code) {
  CheckClosed("SetPosition");
  if (Seek(position)) return;
  throw EKSTException(error_code != 0 ? error_code : kErrCannotSetFilePosition.code, kErrCannotSetFilePosition.text,
                      {position, file_name_, position_, SizeForMessage()});
}

int64_t TKSTDatabaseFile::GetPosition() {
  CheckClosed("GetPosition");
  if (!handle_.IsOpen() && !CheckAndReopen()) {
    const uint32_t error = platform::kErrorInvalidHandle;
    throw EKSTException(kErrCannotGetFilePosition, {file_name_, error, SysErrorMessage(error)});
  }
  return position_;
}

void TKSTDatabaseFile::SetSize(int64_t size) {
  CheckClosed("SetSize");
  SetPosition(size, 0);
  uint32_t error = handle_.SetSize(size);
  if (error && CheckAndReopen()) error = handle_.SetSize(size);
  if (error) {
    throw EKSTException(kErrCannotTruncateFile, {file_name_, size, error, SysErrorMessage(error)});
  }
}

int64_t TKSTDatabaseFile::GetSize() {
  CheckClosed("GetSize");
  int64_t size = 0;
  uint32_t error = handle_.GetSize(&size);
  if (error && CheckAndReopen()) error = handle_.GetSize(&size);
  if (error) {
    throw EKSTException(kErrCannotGetFileSize, {file_name_, error, SysErrorMessage(error)});
  }
  return size;
}

bool TKSTDatabaseFile::ReadOnce(void* buffer, int64_t position, int32_t count, int32_t* done, uint32_t* error) {
  *done = 0;
  if (count < 0 || !Seek(position)) {
    // Seek refuses a position before the file even on a good handle.
    *error = count < 0 || position < 0 ? platform::kErrorInvalidParameter : platform::kErrorInvalidHandle;
    return false;
  }
  size_t got = 0;
  *error = handle_.ReadAt(buffer, static_cast<size_t>(count), position, &got);
  *done = static_cast<int32_t>(got);
  position_ = position + *done;
  // Beyond the end of the file reads as zeros, never as whatever the buffer
  // held before.
  std::memset(static_cast<uint8_t*>(buffer) + got, 0, static_cast<size_t>(count) - got);
  return *error == platform::kErrorSuccess;
}

bool TKSTDatabaseFile::ReadBuffer(void* buffer, int64_t position, int32_t count) {
  CheckClosed("ReadBuffer");
  int32_t done = 0;
  uint32_t error = 0;
  if (ReadOnce(buffer, position, count, &done, &error)) return true;
  return CheckAndReopen() && ReadOnce(buffer, position, count, &done, &error);
}

void TKSTDatabaseFile::ReadBufferChecked(void* buffer, const TKSTError& failed, int64_t position, int32_t count) {
  CheckClosed("ReadBufferChecked");
  int32_t done = 0;
  uint32_t error = 0;
  auto whole = [&] {
    if (!ReadOnce(buffer, position, count, &done, &error)) return false;
    if (done == count) return true;
    error = platform::kErrorHandleEof;
    return false;
  };
  auto step = [&] { return whole() || whole(); };
  if (step()) return;
  if (CheckAndReopen() && step()) return;
  throw EKSTException(failed,
                      {file_name_, position, count, position_, SizeForMessage(), error, SysErrorMessage(error)});
}

void TKSTDatabaseFile::WriteBuffer(const void* buffer, const TKSTError& failed, int64_t position, int32_t count) {
  CheckClosed("WriteBuffer");
  SetPosition(position, failed.code);
  auto once = [&] {
    if (count < 0) return platform::kErrorInvalidParameter;
    size_t done = 0;
    const uint32_t error = handle_.WriteAt(buffer, static_cast<size_t>(count), position, &done);
    position_ = position + static_cast<int64_t>(done);
    return error;
  };
  uint32_t error = once();
  if (error && CheckAndReopen()) error = once();
  if (error) {
    throw EKSTException(failed,
                      {file_name_, position, count, position_, SizeForMessage(), error, SysErrorMessage(error)});
  }
}

void TKSTDatabaseFile::FlushFileBuffers() {
  CheckClosed("FlushFileBuffers");
  uint32_t error = handle_.Flush();
  if (error && CheckAndReopen()) error = handle_.Flush();
  if (error) {
    throw EKSTException(kErrCannotFlushFile, {file_name_, error, SysErrorMessage(error)});
  }
}

template <class Op>
bool TKSTDatabaseFile::LockCall(Op op) {
  uint32_t error = op();
  if (error == platform::kErrorSuccess || locking_disabled_) return true;
  // A handle the system dropped fails with "invalid handle", which is also
  // one of the codes that mean "this volume cannot lock". Recover the handle
  // first, so that a dropped connection never switches locking off.
  int64_t size = 0;
  if (!handle_.IsOpen() || handle_.GetSize(&size) != platform::kErrorSuccess) {
    if (!CheckAndReopen()) return false;
    error = op();
    if (error == platform::kErrorSuccess) return true;
  }
  locking_disabled_ = MeansLockingUnavailable(error);
  return locking_disabled_;
}

bool TKSTDatabaseFile::LockByte(int32_t count, int64_t position) {
  CheckClosed("LockByte");
  return LockCall([&] {
    return count <= 0 ? platform::kErrorInvalidParameter : handle_.LockRange(position, static_cast<uint64_t>(count));
  });
}

bool TKSTDatabaseFile::UnlockByte(int32_t count, int64_t position) {
  CheckClosed("UnlockByte");
  return LockCall([&] {
    return count <= 0 ? platform::kErrorNotLocked : handle_.UnlockRange(position, static_cast<uint64_t>(count));
  });
}

bool TKSTDatabaseFile::IsByteLocked(int64_t position) {
  CheckClosed("IsByteLocked");
  return IsRegionLocked(1, position);
}

bool TKSTDatabaseFile::IsRegionLocked(int32_t count, int64_t position) {
  CheckClosed("IsRegionLocked");
  if (count <= 0) return false;  // an empty region holds no lock
  // A range this handle holds makes the trial lock fail (without touching
  // the held lock), so it reads as locked and is never released here.
  if (!LockByte(count, position)) return true;
  UnlockByte(count, position);
  return false;
}

bool TKSTDatabaseFile::FindSignature(int64_t* base) {
  CheckClosed("FindSignature");
  *base = 0;
  struct RestorePosition {
    TKSTDatabaseFile* file;
    int64_t saved;
    ~RestorePosition() { file->position_ = saved; }
  } restore{this, position_};

  std::vector<uint8_t> block(kScanBlockSize);
  int32_t done = 0;
  uint32_t error = 0;
  if (ReadOnce(block.data(), 0, kFirstReadLength, &done, &error) && done >= kCandidateLength &&
      IsCandidate(block.data()))
    return true;

  const int64_t size = GetSize();
  for (int64_t pos = 0; pos < size; pos += kScanStep) {
    if (!ReadBuffer(block.data(), pos, kScanBlockSize)) return false;
    // Only the bytes that really came from the file count: the size word of
    // a candidate must lie inside them, not in the zero fill past the end.
    const int32_t valid = static_cast<int32_t>(std::min<int64_t>(kScanBlockSize, size - pos));
    const uint8_t* data = block.data();
    for (int32_t l = 0; l + kCandidateLength <= valid; ++l) {
      const void* hit = std::memchr(data + l, kDatabaseSignature[0], static_cast<size_t>(valid - kCandidateLength - l + 1));
      if (!hit) break;
      l = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - data);
      if (IsCandidate(data + l)) {
        *base = pos + l;
        return true;
      }
    }
    if (pos + kScanBlockSize >= size) break;
  }
  return false;
}

}  // namespace kst
