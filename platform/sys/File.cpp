#include "platform/sys/File.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "platform/sys/CodePage.h"
#include "platform/sys/FileSystem.h"
#include "platform/sys/SystemError.h"

namespace platform {
namespace {

// Sharing sentinels, one byte each above kSentinelBase. Each handle holds a
// shared (read) lock on the bytes that describe it; a would-be conflicting
// handle asks the kernel whether anyone else holds a lock there
// (F_OFD_GETLK ignores the asker's own locks).
constexpr int64_t kSentinelOpen = kSentinelBase + 0;
constexpr int64_t kSentinelReads = kSentinelBase + 1;
constexpr int64_t kSentinelWrites = kSentinelBase + 2;
constexpr int64_t kSentinelDeniesRead = kSentinelBase + 3;
constexpr int64_t kSentinelDeniesWrite = kSentinelBase + 4;

// Opens of a name that keeps being given to another file while they open
// it; after that many the open is refused as a sharing violation.
constexpr int kRenamedOpenAttempts = 3;

uint32_t LastError() { return ErrorFromErrno(errno); }

bool Reads(TFileAccess a) { return a != TFileAccess::kWrite; }
bool Writes(TFileAccess a) { return a != TFileAccess::kRead; }
bool DeniesRead(TFileShare s) { return s == TFileShare::kExclusive || s == TFileShare::kWrite; }
bool DeniesWrite(TFileShare s) { return s == TFileShare::kExclusive || s == TFileShare::kRead; }

struct flock MakeFlock(short type, int64_t position, uint64_t count) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(position);
  fl.l_len = static_cast<off_t>(count);
  fl.l_pid = 0;  // required for OFD locks
  return fl;
}

// Whether another open file holds a lock on the sentinel byte.
bool OthersHold(int fd, int64_t sentinel, uint32_t* error) {
  struct flock fl = MakeFlock(F_WRLCK, sentinel, 1);
  if (FileSystem().Lock(fd, F_OFD_GETLK, &fl) != 0) {
    *error = LastError();
    return false;
  }
  return fl.l_type != F_UNLCK;
}

// A range callers may lock or ask about: non-empty and below the sentinels.
bool IsCallerRange(int64_t position, uint64_t count) {
  return position >= 0 && position < kSentinelBase && count != 0 &&
         count <= static_cast<uint64_t>(kSentinelBase - position);
}

bool Overlaps(const TLockRange& r, int64_t position, uint64_t count) {
  const uint64_t a = static_cast<uint64_t>(r.position);
  const uint64_t b = static_cast<uint64_t>(position);
  return a < b + count && b < a + r.count;
}

}  // namespace

TFileHandle::~TFileHandle() { Close(); }

TFileHandle::TFileHandle(TFileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      access_(other.access_),
      share_(other.share_),
      can_read_lock_(other.can_read_lock_),
      can_write_lock_(other.can_write_lock_),
      held_(std::move(other.held_)) {
  other.held_.clear();
}

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    access_ = other.access_;
    share_ = other.share_;
    can_read_lock_ = other.can_read_lock_;
    can_write_lock_ = other.can_write_lock_;
    held_ = std::move(other.held_);
    other.held_.clear();
  }
  return *this;
}

uint32_t TFileHandle::Open(const std::string& path, TFileAccess access, TFileShare share) {
  return OpenWith(path, access, share, false);
}

uint32_t TFileHandle::Create(const std::string& path, TFileAccess access, TFileShare share) {
  return OpenWith(path, access, share, true);
}

uint32_t TFileHandle::OpenWith(const std::string& path, TFileAccess access, TFileShare share,
                               bool create) {
  if (fd_ >= 0 || path.empty()) return fd_ >= 0 ? kErrorInvalidHandle : kErrorPathNotFound;
  uint32_t error = kErrorSuccess;
  for (int attempt = 0; attempt < kRenamedOpenAttempts; ++attempt) {
    bool renamed = false;
    error = OpenOnce(path, access, share, create, &renamed);
    if (!renamed) return error;
  }
  return error;
}

uint32_t TFileHandle::OpenOnce(const std::string& path, TFileAccess access, TFileShare share, bool create,
                               bool* renamed) {
  *renamed = false;
  const int extra = O_CLOEXEC | (create ? O_CREAT : 0);
  // Exclusive byte-range locks need a descriptor open for writing, and
  // sharing announcements need one open for reading; a handle that asked for
  // less is still opened for both when the file allows it, and this class
  // refuses the writes the caller did not ask for.
  int fd = FileSystem().Open(path.c_str(), O_RDWR | extra, 0666);
  bool can_read = true, can_write = true;
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY) &&
      access != TFileAccess::kReadWrite) {
    const bool read_only = access == TFileAccess::kRead;
    fd = FileSystem().Open(path.c_str(), (read_only ? O_RDONLY : O_WRONLY) | extra, 0666);
    can_read = read_only;
    can_write = !read_only;
  }
  if (fd < 0) return LastError();
  struct stat st;
  uint32_t stat_error = kErrorSuccess;
  if (FileSystem().FileStat(fd, &st) != 0) stat_error = LastError();
  else if (S_ISDIR(st.st_mode)) stat_error = kErrorAccessDenied;
  if (stat_error != kErrorSuccess) {
    FileSystem().Close(fd);
    return stat_error;
  }
  fd_ = fd;
  path_ = path;
  access_ = access;
  share_ = share;
  can_read_lock_ = can_read;
  can_write_lock_ = can_write;
  held_.clear();
  uint32_t error = AnnounceAndCheckSharing();
  // The name must still be this file's once the announcement stands. A file
  // that somebody held to himself may have lost its name meanwhile (a repair
  // holds the database file until its rebuilt copy has taken the name, then
  // lets go): a handle that got in only then would work on a file nobody
  // opens again, and whatever it wrote would be lost. Such an open starts
  // again on the file that now has the name.
  if (error == kErrorSuccess) {
    struct stat named;
    if (FileSystem().Stat(path.c_str(), &named) != 0) {
      error = LastError();
    } else if (named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
      *renamed = true;
      error = kErrorSharingViolation;
    }
  }
  if (error == kErrorSuccess && create && FileSystem().Truncate(fd_, 0) != 0) error = LastError();
  if (error != kErrorSuccess) {
    Close();
    return error;
  }
  return kErrorSuccess;
}

uint32_t TFileHandle::AnnounceAndCheckSharing() {
  // Announce first, then look: of two opens racing for a conflicting pair,
  // at least the later announcer sees the other.
  if (can_read_lock_) {
    const std::pair<bool, int64_t> announcements[] = {
        {true, kSentinelOpen},
        {Reads(access_), kSentinelReads},
        {Writes(access_), kSentinelWrites},
        {DeniesRead(share_), kSentinelDeniesRead},
        {DeniesWrite(share_), kSentinelDeniesWrite},
    };
    for (const auto& [wanted, sentinel] : announcements) {
      if (!wanted) continue;
      if (uint32_t error = SetLock(F_RDLCK, sentinel, 1); error != kErrorSuccess) return error;
    }
  }
  // A write-only descriptor cannot announce (shared locks need read access),
  // but it still checks what the others announced.
  const std::pair<bool, int64_t> checks[] = {
      {Reads(access_), kSentinelDeniesRead},
      {Writes(access_), kSentinelDeniesWrite},
      {DeniesRead(share_), kSentinelReads},
      {DeniesWrite(share_), kSentinelWrites},
  };
  for (const auto& [wanted, sentinel] : checks) {
    if (!wanted) continue;
    uint32_t error = kErrorSuccess;
    if (OthersHold(fd_, sentinel, &error)) return kErrorSharingViolation;
    if (error != kErrorSuccess) return error;
  }
  return kErrorSuccess;
}

uint32_t TFileHandle::CreateTemporary() {
  if (fd_ >= 0) return kErrorInvalidHandle;
  std::string name;
  if (uint32_t error = TemporaryDirectory(&name); error != kErrorSuccess) return error;
  name += "/KSTXXXXXX";
  const int fd = FileSystem().MakeTemporary(name.data());
  if (fd < 0) return LastError();
  FileSystem().Unlink(name.c_str());
  fd_ = fd;
  path_ = std::move(name);
  access_ = TFileAccess::kReadWrite;
  share_ = TFileShare::kExclusive;
  can_read_lock_ = can_write_lock_ = true;
  held_.clear();
  return kErrorSuccess;
}

uint32_t TFileHandle::Close() {
  held_.clear();
  if (fd_ < 0) return kErrorSuccess;
  const int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried.
  return FileSystem().Close(fd) == 0 ? kErrorSuccess : LastError();
}

void TFileHandle::AbandonDescriptor() noexcept {
  if (fd_ >= 0) FileSystem().Close(std::exchange(fd_, -1));
}

uint32_t TFileHandle::ReadAt(void* buffer, size_t count, int64_t position, size_t* done) const {
  *done = 0;
  if (fd_ < 0) return kErrorInvalidHandle;
  if (position < 0) return kErrorInvalidParameter;
  if (access_ == TFileAccess::kWrite) return kErrorAccessDenied;
  auto* out = static_cast<uint8_t*>(buffer);
  while (*done < count) {
    const ssize_t n = FileSystem().PRead(fd_, out + *done, count - *done, static_cast<off_t>(position + *done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) break;  // end of file
    *done += static_cast<size_t>(n);
  }
  return kErrorSuccess;
}

uint32_t TFileHandle::WriteAt(const void* buffer, size_t count, int64_t position, size_t* done) {
  size_t written = 0;
  if (done) *done = 0;
  if (fd_ < 0) return kErrorInvalidHandle;
  if (position < 0) return kErrorInvalidParameter;
  if (access_ == TFileAccess::kRead) return kErrorAccessDenied;
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t error = kErrorSuccess;
  while (written < count) {
    const ssize_t n = FileSystem().PWrite(fd_, in + written, count - written, static_cast<off_t>(position + written));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = LastError();
      break;
    }
    if (n == 0) {
      error = kErrorDiskFull;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (done) *done = written;
  return error;
}

uint32_t TFileHandle::GetSize(int64_t* size) const {
  *size = 0;
  if (fd_ < 0) return kErrorInvalidHandle;
  struct stat st;
  if (FileSystem().FileStat(fd_, &st) != 0) return LastError();
  *size = st.st_size;
  return kErrorSuccess;
}

uint32_t TFileHandle::SetSize(int64_t size) {
  if (fd_ < 0) return kErrorInvalidHandle;
  if (size < 0) return kErrorInvalidParameter;
  if (access_ == TFileAccess::kRead) return kErrorAccessDenied;
  while (FileSystem().Truncate(fd_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return LastError();
  }
  return kErrorSuccess;
}

uint32_t TFileHandle::Flush() {
  if (fd_ < 0) return kErrorInvalidHandle;
  if (FileSystem().Sync(fd_) != 0 && errno != EINVAL && errno != EROFS) return LastError();
  return kErrorSuccess;
}

uint32_t TFileHandle::SetLock(short type, int64_t position, uint64_t count) const {
  struct flock fl = MakeFlock(type, position, count);
  while (FileSystem().Lock(fd_, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    // The two ways the kernel reports that another open file holds the range.
    if (errno == EAGAIN || errno == EACCES) return kErrorLockViolation;
    return LastError();
  }
  return kErrorSuccess;
}

uint32_t TFileHandle::LockRange(int64_t position, uint64_t count) {
  if (fd_ < 0) return kErrorInvalidHandle;
  // A zero length would mean "to the end of the file and beyond" to the
  // kernel; the sentinels above kSentinelBase are not for callers.
  if (!IsCallerRange(position, count)) return kErrorInvalidParameter;
  for (const TLockRange& r : held_) {
    if (Overlaps(r, position, count)) return kErrorLockViolation;
  }
  if (can_write_lock_) {
    if (uint32_t error = SetLock(F_WRLCK, position, count); error != kErrorSuccess) return error;
  } else if (uint32_t error = LockForReadingOnly(position, count); error != kErrorSuccess) {
    return error;
  }
  held_.push_back({position, count});
  return kErrorSuccess;
}

uint32_t TFileHandle::LockForReadingOnly(int64_t position, uint64_t count) const {
  // The kernel gives a descriptor open for reading only shared locks. One
  // taken first and kept only while no other open file holds any lock on the
  // range excludes like an exclusive one: a writer's exclusive lock meets it
  // in the kernel, and of two such handles racing for a range the later one
  // to look always sees the other (both may give up, never both keep it).
  if (uint32_t error = SetLock(F_RDLCK, position, count); error != kErrorSuccess) return error;
  // The range is not among the held ones yet: the query asks the kernel.
  bool others = false;
  const uint32_t error = QueryRange(position, count, &others);
  if (error == kErrorSuccess && !others) return kErrorSuccess;
  SetLock(F_UNLCK, position, count);
  return error != kErrorSuccess ? error : kErrorLockViolation;
}

uint32_t TFileHandle::QueryRange(int64_t position, uint64_t count, bool* locked) const {
  *locked = false;
  if (fd_ < 0) return kErrorInvalidHandle;
  if (!IsCallerRange(position, count)) return kErrorInvalidParameter;
  for (const TLockRange& r : held_) {
    if (Overlaps(r, position, count)) {
      *locked = true;
      return kErrorSuccess;
    }
  }
  return QueryOthers(position, count, locked);
}

uint32_t TFileHandle::QueryOthers(int64_t position, uint64_t count, bool* locked) const {
  *locked = false;
  if (fd_ < 0) return kErrorInvalidHandle;
  if (!IsCallerRange(position, count)) return kErrorInvalidParameter;
  // F_OFD_GETLK reports a lock of another open file that an exclusive lock
  // of the range would meet; this handle's own locks never count there.
  struct flock fl = MakeFlock(F_WRLCK, position, count);
  while (FileSystem().Lock(fd_, F_OFD_GETLK, &fl) != 0) {
    if (errno != EINTR) return LastError();
  }
  *locked = fl.l_type != F_UNLCK;
  return kErrorSuccess;
}

uint32_t TFileHandle::UnlockRange(int64_t position, uint64_t count) {
  if (fd_ < 0) return kErrorInvalidHandle;
  const auto it = std::find(held_.begin(), held_.end(), TLockRange{position, count});
  if (it == held_.end()) return kErrorNotLocked;
  if (uint32_t error = SetLock(F_UNLCK, position, count); error != kErrorSuccess) return error;
  held_.erase(it);
  return kErrorSuccess;
}

uint32_t DeleteFile(const std::string& path) {
  const int fd = FileSystem().Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd >= 0) {
    uint32_t error = kErrorSuccess;
    const bool in_use = OthersHold(fd, kSentinelOpen, &error);
    FileSystem().Close(fd);
    if (in_use) return kErrorSharingViolation;
    if (error != kErrorSuccess) return error;
  }
  // A file we cannot open for reading is still deleted when the folder
  // allows it (nobody can then hold it open through this layer either,
  // unless they could read it; that gap is accepted).
  if (FileSystem().Unlink(path.c_str()) != 0) return LastError();
  return kErrorSuccess;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return FileSystem().LinkStat(path.c_str(), &st) == 0;
}

uint32_t TemporaryDirectory(std::string* directory) {
  const char* set = std::getenv("TMPDIR");
  // The variable holds the file system's form of the name.
  std::string result;
  if (set == nullptr || *set == '\0') {
    result = "/tmp";
  } else if (!Utf8ToCp1250Exact(set, &result)) {
    return kErrorNoUnicodeTranslation;
  }
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  *directory = std::move(result);
  return kErrorSuccess;
}

uint32_t MakeTemporaryFile(std::string* name) {
  std::string path;
  if (uint32_t error = TemporaryDirectory(&path); error != kErrorSuccess) return error;
  path += "/KSTXXXXXX";
  const int fd = FileSystem().MakeTemporary(path.data());
  if (fd < 0) return LastError();
  FileSystem().Close(fd);
  *name = std::move(path);
  return kErrorSuccess;
}

uint32_t CreateDirectories(const std::string& path) {
  if (path.empty()) return kErrorPathNotFound;
  // Each folder from the root down, the last one being the path itself.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string folder = path.substr(0, end);
    if (!folder.empty() && folder.back() != '/' && FileSystem().MakeDirectory(folder.c_str(), 0777) != 0 &&
        errno != EEXIST)
      return LastError();
    if (end == std::string::npos) break;
  }
  struct stat st;
  if (FileSystem().Stat(path.c_str(), &st) != 0) return LastError();
  return S_ISDIR(st.st_mode) ? kErrorSuccess : kErrorPathNotFound;
}

uint32_t ProgramFolder(std::string* folder) {
  std::string program;
  if (FileSystem().ReadLink("/proc/self/exe", &program) != 0) return LastError();
  const size_t slash = program.rfind('/');
  if (slash == std::string::npos) return kErrorPathNotFound;
  *folder = slash == 0 ? std::string("/") : program.substr(0, slash);
  return kErrorSuccess;
}

std::string AbsolutePath(const std::string& path) {
  std::string folder;
  if (path.empty() || path.front() == '/' || FileSystem().CurrentDirectory(&folder) != 0) folder.clear();
  else if (folder.back() != '/') folder += '/';
  // Purely lexical: std::filesystem::path asks the system nothing here.
  return std::filesystem::path(folder + path).lexically_normal().string();
}

bool FileIsReadOnly(const std::string& path) {
  struct stat st;
  return FileSystem().Stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return FileSystem().Stat(a.c_str(), &sa) == 0 && FileSystem().Stat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

uint32_t RenameFile(const std::string& from, const std::string& to) {
  return FileSystem().Rename(from.c_str(), to.c_str()) == 0 ? kErrorSuccess : LastError();
}

}  // namespace platform
