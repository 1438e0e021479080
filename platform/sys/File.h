// `TFileHandle`: an open file with Windows-like sharing and byte-range locks.
//
// The engine was built for a system where a file handle carries a sharing
// mode (who else may open the file, and for what) and where byte-range locks
// belong to one handle, are exclusive, and fail at once on conflict. This
// class gives those semantics on Linux:
//
// * Positions and sizes are 64-bit; ReadAt and WriteAt loop over pread and
//   pwrite until the whole count moved. ReadAt stops at the end of the file
//   and reports how many bytes it read: it never fills the rest of the buffer
//   (callers that want zeros there, such as the database file, fill it).
//
// * Byte-range locks are open-file-description locks (F_OFD_SETLK). Unlike
//   classic POSIX locks they belong to the open file, not the process: two
//   handles of one process conflict, and closing some other descriptor of the
//   same file does not drop them. On top of the kernel the handle keeps a
//   table of the ranges it holds, because the kernel would merge or split
//   overlapping ranges of one owner where Windows refuses:
//     - a lock that overlaps a range this handle holds fails with
//       kErrorLockViolation (33) without asking the kernel;
//     - an unlock must name a held range exactly, else kErrorNotLocked (158);
//     - a conflict with another handle is kErrorLockViolation, never a code
//       that would make the engine think the volume cannot lock.
//   A handle that the system could only open for reading (the file is not
//   writable for us) locks all the same, as a Windows handle of any access
//   does: the kernel gives such a descriptor shared locks only, so the handle
//   takes a shared one and keeps it only while no other open file holds a
//   lock on the range. Two such handles racing for one range may both be
//   refused; they never both hold it.
//
// * Sharing modes are emulated with shared OFD locks on sentinel bytes far
//   beyond any offset the engine uses (kSentinelBase and up): every handle
//   announces "open", its access (read, write) and what it denies (read,
//   write), then looks for handles whose announcements conflict with its own.
//   Two racing opens may both see each other and both fail; they never both
//   succeed. A file open anywhere cannot be deleted (DeleteFile) nor
//   replaced (Create) while another handle denies writing.
//   An open takes the file that still has its name once its announcement
//   stands: a file renamed over the name while the open ran (a repair puts
//   its rebuilt copy in place while it still holds the old file to itself)
//   is opened afresh, so no handle gets into a file that lost its name.
//
// A handle is move-only and has one owner at a time (it has no lock of its
// own); the destructor closes it, which releases its locks.
// Never fork while a handle is open: the child would share the open file and
// its locks. Descriptors are close-on-exec.
//
// Every operation returns a code of platform/sys/SystemError.h; 0 is success.
// Every system call goes through the file-system seam (FileSystem.h), where
// tests inject failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class TFileAccess : uint8_t { kRead, kWrite, kReadWrite };

// What other handles may do with the file while this one is open.
enum class TFileShare : uint8_t {
  kExclusive,  // nothing: no other handle may open the file
  kRead,       // others may open for reading (this handle denies writing)
  kWrite,      // others may open for writing (this handle denies reading)
  kReadWrite,  // others may open for reading and writing
};

struct TLockRange {
  int64_t position;
  uint64_t count;
  bool operator==(const TLockRange&) const = default;
};

// Byte-range locks must lie below this offset; the sharing sentinels live at
// and above it.
inline constexpr int64_t kSentinelBase = INT64_C(0x7FFFFFFFFFFFFF00);

class TFileHandle {
 public:
  TFileHandle() noexcept = default;
  ~TFileHandle();
  TFileHandle(TFileHandle&& other) noexcept;
  TFileHandle& operator=(TFileHandle&& other) noexcept;
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  // Opens an existing file. kErrorSharingViolation when another handle's
  // sharing mode forbids this access or this sharing mode forbids another
  // handle's access. The handle must be closed.
  uint32_t Open(const std::string& path, TFileAccess access, TFileShare share);

  // Creates the file, or empties an existing one under the same sharing rules
  // as Open (so an open file is not replaced behind its owner's back).
  uint32_t Create(const std::string& path, TFileAccess access, TFileShare share);

  // Creates an engine temporary file: a unique "KST" file in
  // TemporaryDirectory() (whose error it passes on), opened for reading and writing and removed from the
  // directory at once, so it disappears when the handle closes, whatever
  // happens to the process.
  uint32_t CreateTemporary();

  // Closes the file and releases every lock of this handle. Closing a closed
  // handle succeeds.
  uint32_t Close();

  bool IsOpen() const noexcept { return fd_ >= 0; }
  int Descriptor() const noexcept { return fd_; }
  const std::string& Path() const noexcept { return path_; }
  TFileAccess Access() const noexcept { return access_; }
  TFileShare Share() const noexcept { return share_; }

  // Reads up to count bytes at position; *done receives the bytes read, less
  // than count only at the end of the file (which is not an error).
  uint32_t ReadAt(void* buffer, size_t count, int64_t position, size_t* done) const;

  // Writes count bytes at position, growing the file as needed. *done, when
  // given, receives the bytes written before a failure.
  uint32_t WriteAt(const void* buffer, size_t count, int64_t position, size_t* done = nullptr);

  uint32_t GetSize(int64_t* size) const;

  // Grows (with zeros) or shrinks the file to exactly size bytes.
  uint32_t SetSize(int64_t size);

  // Forces written data and the size to the device.
  uint32_t Flush();

  // Exclusive lock of count bytes at position (Windows semantics above).
  uint32_t LockRange(int64_t position, uint64_t count);
  uint32_t UnlockRange(int64_t position, uint64_t count);
  // Whether anybody holds a lock on some byte of the range, with one
  // question to the system instead of a trial lock and its release: *locked
  // is true for a range this handle holds (as a trial lock would fail on
  // it) or another open file holds. Takes no lock.
  uint32_t QueryRange(int64_t position, uint64_t count, bool* locked) const;
  // Only the other open files' part of that answer: *locked is true when
  // another open file holds a lock on some byte of the range; this handle's
  // own ranges never count. Takes no lock.
  uint32_t QueryOthers(int64_t position, uint64_t count, bool* locked) const;
  const std::vector<TLockRange>& HeldRanges() const noexcept { return held_; }

  // Closes the descriptor but keeps the path, the modes and the table of held
  // ranges, as if the system had invalidated the handle under us (a network
  // share that dropped). The owner's recovery code reopens and re-takes the
  // ranges; tests use this to exercise that path.
  void AbandonDescriptor() noexcept;

 private:
  uint32_t OpenWith(const std::string& path, TFileAccess access, TFileShare share, bool create);
  // One try of OpenWith; *renamed when the name went to another file while
  // this one was opened (the try is then refused and may be made again).
  uint32_t OpenOnce(const std::string& path, TFileAccess access, TFileShare share, bool create, bool* renamed);
  uint32_t AnnounceAndCheckSharing();
  uint32_t SetLock(short type, int64_t position, uint64_t count) const;
  // LockRange on a descriptor open for reading only (see the header comment).
  uint32_t LockForReadingOnly(int64_t position, uint64_t count) const;

  int fd_ = -1;
  std::string path_;
  TFileAccess access_ = TFileAccess::kRead;
  TFileShare share_ = TFileShare::kExclusive;
  bool can_read_lock_ = false;   // the descriptor was opened for reading
  bool can_write_lock_ = false;  // the descriptor was opened for writing
  std::vector<TLockRange> held_;
};

// Deletes a file; kErrorSharingViolation while any handle has it open.
uint32_t DeleteFile(const std::string& path);

// Whether a file (or anything else) exists at path.
bool FileExists(const std::string& path);

// Whether the file carries the read-only attribute: nobody may write it (no
// write permission bit is set). False when there is no such file.
bool FileIsReadOnly(const std::string& path);

// Whether two paths name the same file (through links, too). False when
// either does not exist.
bool IsSameFile(const std::string& a, const std::string& b);

// Gives the file `from` the name `to`, replacing a file of that name.
uint32_t RenameFile(const std::string& from, const std::string& to);

// The folder for temporary files, as an ANSI name (FileSystem.h): $TMPDIR
// when set and non-empty, else /tmp. kErrorNoUnicodeTranslation when the code
// page cannot hold the folder's name: no temporary file is then made at all,
// rather than one in a folder of another name.
uint32_t TemporaryDirectory(std::string* directory);

// Creates a new empty file with a unique "KST" name in TemporaryDirectory()
// and returns its path in *name; the caller owns and deletes the file.
uint32_t MakeTemporaryFile(std::string* name);

// Makes the folder and every missing folder above it; an existing folder is
// no error.
uint32_t CreateDirectories(const std::string& path);

// The folder that holds the running program, as an ANSI name, without a
// closing '/'; kErrorNoUnicodeTranslation when the code page cannot hold it.
uint32_t ProgramFolder(std::string* folder);

// `path` taken from the root: a relative path is put after the current
// folder (left relative when the current folder cannot be named), then "."
// and ".." and doubled '/' are taken out by the names alone: no link is
// followed and nothing needs to exist. Two names of one place give one text
// where no link lies between them.
std::string AbsolutePath(const std::string& path);

}  // namespace platform
