// The file-system seam: every call of a file handle goes through the
// installed implementation, and the fault-injecting one fails, shortens or
// kills exactly the call it was armed for.
#include "platform/sys/FaultyFileSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sys/File.h"
#include "platform/sys/SystemError.h"
#include "tests/support/ChildProcess.h"

namespace platform {
namespace {

// Creates a temporary file for one test. On destruction it unlinks the file through
// RealFileSystem() directly, not through whatever implementation is installed.
class ScratchPath {
 public:
  ScratchPath() { EXPECT_EQ(MakeTemporaryFile(&path_), kErrorSuccess); }
  ~ScratchPath() { RealFileSystem().Unlink(path_.c_str()); }
  const std::string& str() const { return path_; }

 private:
  std::string path_;
};

// Reads the whole file through a new handle sized from GetSize. It goes through the installed file
// system, so the tests call Clear before using it.
std::string Contents(const std::string& path) {
  TFileHandle h;
  EXPECT_EQ(h.Open(path, TFileAccess::kRead, TFileShare::kReadWrite), kErrorSuccess);
  int64_t size = 0;
  EXPECT_EQ(h.GetSize(&size), kErrorSuccess);
  std::string s(static_cast<size_t>(size), '\0');
  size_t done = 0;
  EXPECT_EQ(h.ReadAt(s.data(), s.size(), 0, &done), kErrorSuccess);
  return s;
}

// Nested scopes restore in reverse order, ending with the real file system.
TEST(FileSystemSeam, ScopesInstallAndRestoreInReverseOrder) {
  EXPECT_EQ(&FileSystem(), &RealFileSystem());
  TFaultyFileSystem outer, inner;
  {
    TScopedFileSystem a(outer);
    EXPECT_EQ(&FileSystem(), &outer);
    {
      TScopedFileSystem b(inner);
      EXPECT_EQ(&FileSystem(), &inner);
    }
    EXPECT_EQ(&FileSystem(), &outer);
  }
  EXPECT_EQ(&FileSystem(), &RealFileSystem());
}

TEST(FileSystemSeam, HandleCallsGoThroughTheInstalledImplementation) {
  ScratchPath path;
  TFaultyFileSystem faulty;
  // Installed before the handle opens, so the open's own calls are counted too.
  TScopedFileSystem install(faulty);
  TFileHandle h;
  ASSERT_EQ(h.Open(path.str(), TFileAccess::kReadWrite, TFileShare::kReadWrite), kErrorSuccess);
  ASSERT_EQ(h.WriteAt("abc", 3, 0), kErrorSuccess);
  char buf[3];
  size_t done = 0;
  ASSERT_EQ(h.ReadAt(buf, 3, 0, &done), kErrorSuccess);
  ASSERT_EQ(h.SetSize(2), kErrorSuccess);
  ASSERT_EQ(h.Flush(), kErrorSuccess);
  ASSERT_EQ(h.LockRange(10, 1), kErrorSuccess);
  ASSERT_EQ(h.UnlockRange(10, 1), kErrorSuccess);
  EXPECT_EQ(faulty.Calls(TFileCall::kWrite), 1);
  EXPECT_EQ(faulty.Calls(TFileCall::kRead), 1);
  EXPECT_EQ(faulty.Calls(TFileCall::kTruncate), 1);
  EXPECT_EQ(faulty.Calls(TFileCall::kSync), 1);
  EXPECT_EQ(faulty.Calls(TFileCall::kLock), 4);  // the open's three sharing announcements count too
  EXPECT_EQ(faulty.Calls(TFileCall::kUnlock), 1);
}

TEST(FileSystemSeam, FaultsHitTheArmedCallAndNoOther) {
  ScratchPath path;
  // The handle opens before the faulty file system exists, so only the calls after the install are
  // counted or faulted.
  TFileHandle h;
  ASSERT_EQ(h.Open(path.str(), TFileAccess::kReadWrite, TFileShare::kReadWrite), kErrorSuccess);
  TFaultyFileSystem faulty;
  TScopedFileSystem install(faulty);

  // The second write fails once; the third goes through.
  faulty.Add({.call = TFileCall::kWrite, .nth = 2, .error = ENOSPC});
  EXPECT_EQ(h.WriteAt("a", 1, 0), kErrorSuccess);
  // ENOSPC comes back as kErrorDiskFull.
  EXPECT_EQ(h.WriteAt("b", 1, 1), kErrorDiskFull);
  EXPECT_EQ(h.WriteAt("c", 1, 2), kErrorSuccess);

  // From the first on, every time, but only at position 0.
  faulty.Clear();
  // position restricts the fault to writes at offset 0, on every call.
  faulty.Add({.call = TFileCall::kWrite, .times = kEveryCall, .error = EIO, .position = 0});
  EXPECT_EQ(h.WriteAt("x", 1, 0), kErrorIoDevice);
  EXPECT_EQ(h.WriteAt("y", 1, 1), kErrorSuccess);
  EXPECT_EQ(h.WriteAt("x", 1, 0), kErrorIoDevice);
  faulty.Clear();
  // "a" went to 0 and "c" to 2; "b" failed at 1 and "y" later wrote there, while both writes of
  // "x" failed, so the result is "ayc".
  EXPECT_EQ(Contents(path.str()), "ayc");

  // Reads, size changes, flushes and locks.
  char buf[3];
  size_t done = 0;
  const TFileFault faults[] = {
      {.call = TFileCall::kRead, .error = EIO},       {.call = TFileCall::kTruncate, .error = EFBIG},
      {.call = TFileCall::kSync, .error = EIO},       {.call = TFileCall::kLock, .error = ENOLCK},
      {.call = TFileCall::kUnlock, .error = EINVAL},
  };
  // With no nth given, each fault hits the first matching call once; a second call of the same
  // kind succeeds.
  for (const TFileFault& f : faults) faulty.Add(f);
  EXPECT_EQ(h.ReadAt(buf, 3, 0, &done), kErrorIoDevice);
  EXPECT_EQ(h.SetSize(100), kErrorFileTooLarge);
  EXPECT_EQ(h.Flush(), kErrorIoDevice);
  EXPECT_EQ(h.LockRange(5, 1), kErrorLockFailed);
  // A failed lock leaves no range recorded as held.
  EXPECT_TRUE(h.HeldRanges().empty());
  ASSERT_EQ(h.LockRange(5, 1), kErrorSuccess);
  EXPECT_EQ(h.UnlockRange(5, 1), kErrorInvalidParameter);
  EXPECT_EQ(h.UnlockRange(5, 1), kErrorSuccess);
}

TEST(FileSystemSeam, ShortWriteIsCompletedByTheHandleUnlessTheDiskStaysFull) {
  ScratchPath path;
  TFileHandle h;
  ASSERT_EQ(h.Open(path.str(), TFileAccess::kReadWrite, TFileShare::kReadWrite), kErrorSuccess);
  TFaultyFileSystem faulty;
  TScopedFileSystem install(faulty);

  faulty.Add({.call = TFileCall::kWrite, .action = TFileFault::kShortWrite, .keep = 3});
  size_t done = 0;
  // The first write call puts out 3 of the 10 bytes. The handle writes the rest in a second call,
  // so done is 10 and two write calls are counted.
  EXPECT_EQ(h.WriteAt("0123456789", 10, 0, &done), kErrorSuccess);
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(faulty.Calls(TFileCall::kWrite), 2);

  // A full disk: part of the buffer went out, then nothing more does.
  faulty.Clear();
  faulty.Add({.call = TFileCall::kWrite, .action = TFileFault::kShortWrite, .keep = 4});
  // From the second write on, every write fails. After the 4-byte short write, the follow-up call
  // fails and done stays 4.
  faulty.Add({.call = TFileCall::kWrite, .nth = 2, .times = kEveryCall, .error = ENOSPC});
  EXPECT_EQ(h.WriteAt("abcdefghij", 10, 0, &done), kErrorDiskFull);
  EXPECT_EQ(done, 4u);
  faulty.Clear();
  // "abcd" over the earlier "0123456789" leaves "abcd456789".
  EXPECT_EQ(Contents(path.str()), "abcd456789");
}

TEST(FileSystemSeam, FileQueriesAndRenameUseTheSeam) {
  ScratchPath path;
  const std::string renamed = path.str() + ".renamed";
  EXPECT_TRUE(FileExists(path.str()));
  EXPECT_FALSE(FileIsReadOnly(path.str()));
  EXPECT_FALSE(FileIsReadOnly(renamed));
  ASSERT_EQ(RenameFile(path.str(), renamed), kErrorSuccess);
  EXPECT_FALSE(FileExists(path.str()));
  EXPECT_TRUE(IsSameFile(renamed, renamed));
  EXPECT_FALSE(IsSameFile(renamed, path.str()));
  // The old name no longer exists, so renaming it gives kErrorFileNotFound.
  EXPECT_EQ(RenameFile(path.str(), renamed), kErrorFileNotFound);
  ASSERT_EQ(RenameFile(renamed, path.str()), kErrorSuccess);
  ::chmod(path.str().c_str(), 0444);
  EXPECT_TRUE(FileIsReadOnly(path.str()));
}

// ---- A process killed at a write ----

int KillingWriter() {
  const std::string path = std::getenv("KST_FAULTY_KILL_PATH");
  TFileHandle h;
  if (h.Open(path, TFileAccess::kReadWrite, TFileShare::kReadWrite) != kErrorSuccess) return 2;
  TFaultyFileSystem faulty;
  // The second write puts out its first 2 bytes and then ends the process, so the file holds
  // "first" followed by "se".
  faulty.Add({.call = TFileCall::kWrite, .nth = 2, .action = TFileFault::kKill, .keep = 2});
  TScopedFileSystem install(faulty);
  h.WriteAt("first", 5, 0);
  h.WriteAt("second", 6, 5);
  return 0;  // not reached
}

struct KillingWriterChild {
  // Runs before main. When the process starts with KST_FAULTY_KILL_PATH set, as RunChild starts it
  // here, it runs KillingWriter and exits before any test runs. Without the variable it does
  // nothing.
  KillingWriterChild() {
    if (std::getenv("KST_FAULTY_KILL_PATH")) std::exit(KillingWriter());
  }
} killing_writer_child;

TEST(FileSystemSeam, KillTearsTheWriteAndEndsTheProcess) {
  ScratchPath path;
  // The child gets the scratch file's name through the variable; -1 means a signal ended it.
  EXPECT_EQ(kst::test::RunChild({{"KST_FAULTY_KILL_PATH", path.str()}}), -1);  // killed by a signal
  EXPECT_EQ(Contents(path.str()), "firstse");
}

}  // namespace
}  // namespace platform
