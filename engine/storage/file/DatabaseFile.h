// `TKSTDatabaseFile`: the operating-system file that holds a disk database.
//
// Opens or creates the file with an access and a sharing mode, reads and
// writes byte ranges at 64-bit positions, changes the size, flushes, takes
// and releases byte-range locks (exclusive, per handle, failing at once on a
// conflict: see platform/sys/File.h) and finds the database base inside a
// larger file (FindSignature). The disk page manager owns one instance and is
// its only user; it runs under the database lock, so this class has no lock
// of its own.
//
// Recovery: every operation that fails retries once after CheckAndReopen,
// which replaces a handle the system has invalidated (a network share that
// dropped) by a new one with the same modes, re-taking the byte ranges the
// old handle held. Failures that survive the retry raise EKSTException with
// the operation's code, the file name, position, size, the system's error code
// and its text. ReadBuffer, Seek, LockByte, UnlockByte, IsByteLocked and
// IsRegionLocked report by their result instead.
//
// Locking disabled: when a lock call fails with an error that means the
// volume cannot lock at all, every later lock and unlock of this object
// reports success. A conflict with another handle never sets it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/EngineErrors.h"
#include "platform/sys/File.h"

namespace kst {

class TKSTDatabaseFile {
 public:
  static constexpr uint8_t kAccessReadOnly = 0;
  static constexpr uint8_t kAccessReadWrite = 1;
  static constexpr uint8_t kShareExclusive = 0;
  static constexpr uint8_t kShareReadWrite = 1;  // others may read and write
  static constexpr uint8_t kShareRead = 2;       // others may read

  TKSTDatabaseFile() = default;
  ~TKSTDatabaseFile();
  TKSTDatabaseFile(const TKSTDatabaseFile&) = delete;
  TKSTDatabaseFile& operator=(const TKSTDatabaseFile&) = delete;

  // Replaces any existing file (also a read-only one; not one that is open
  // elsewhere) with an empty one, opened read-write and exclusive.
  // Raises 30374 on a blank name, 30361 when the system refuses.
  void CreateFile(const std::string& file_name);
  // Opens an existing file. access_mode 0 read only, 1 read and write (else
  // 30366); share_mode 0 exclusive, 1 others may read and write, 2 others may
  // read (else 30367). Raises 30364 when the system refuses.
  void OpenFile(const std::string& file_name, uint8_t access_mode, uint8_t share_mode);
  void CloseFile();

  bool Seek(int64_t position);
  // Seek, raising error_code (30372 for 0) when it fails.
  void SetPosition(int64_t position, int32_t error_code);
  int64_t GetPosition();
  // Grows with zeros or shrinks to exactly `size` bytes.
  void SetSize(int64_t size);
  int64_t GetSize();

  // Reads count bytes at position. A read that reaches the end of the file
  // succeeds; the part of the buffer beyond the end is zero-filled. False
  // only when the system failed (also after the reopen).
  bool ReadBuffer(void* buffer, int64_t position, int32_t count);
  // Reads exactly count bytes or raises `failed` (its text is the file's
  // read message, FileErrors.h): a structure the caller needs whole (a
  // header) cut short by the end of the file is an error here, unlike in
  // ReadBuffer.
  void ReadBufferChecked(void* buffer, const TKSTError& failed, int64_t position, int32_t count);
  // Writes count bytes or raises `failed` (with the file's write message).
  void WriteBuffer(const void* buffer, const TKSTError& failed, int64_t position, int32_t count);
  void FlushFileBuffers();

  bool LockByte(int32_t count, int64_t position);
  bool UnlockByte(int32_t count, int64_t position);
  // True when somebody (this handle included) holds a lock on the byte or on
  // some byte of the region; a free range is left free.
  bool IsByteLocked(int64_t position);
  bool IsRegionLocked(int32_t count, int64_t position);

  // Looks for the database base: 0 when the file starts with the signature
  // followed by the size word 76, else the first position where the 16
  // signature bytes are followed by that size word. False (base 0) when there
  // is none. The file position is kept.
  bool FindSignature(int64_t* base);

  // When the handle still answers, true at once. Otherwise reopens the file
  // with the stored modes (three attempts, a second apart), re-takes every
  // byte range the old handle held and answers whether that all worked.
  bool CheckAndReopen();

  const std::string& FileName() const { return file_name_; }
  uint8_t AccessMode() const { return access_mode_; }
  uint8_t ShareMode() const { return share_mode_; }
  bool Opened() const { return opened_; }
  bool LockingDisabled() const { return locking_disabled_; }
  // The handle itself, for measurements and for tests that imitate a lost
  // handle.
  platform::TFileHandle& Handle() { return handle_; }

 private:
  void CheckClosed(const char* operation) const;
  void CheckOpened(const char* operation) const;
  uint32_t OpenHandle(platform::TFileHandle* handle) const;
  bool ReadOnce(void* buffer, int64_t position, int32_t count, int32_t* done, uint32_t* error);
  template <class Op>
  bool LockCall(Op op);
  int64_t SizeForMessage();
  [[noreturn]] void RaiseIO(int32_t code, const char* what, int64_t position, int32_t count, uint32_t error);

  std::string file_name_;
  uint8_t access_mode_ = kAccessReadWrite;
  uint8_t share_mode_ = kShareExclusive;
  platform::TFileHandle handle_;
  int64_t position_ = 0;  // the file pointer the next read or write moves
  bool opened_ = false;
  bool locking_disabled_ = false;
};

}  // namespace kst
