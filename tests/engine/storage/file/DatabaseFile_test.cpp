#include "engine/storage/file/DatabaseFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/EngineErrors.h"
#include "engine/storage/file/FileErrors.h"
#include "engine/storage/format/DatabaseFormat.h"
#include "platform/sys/Clock.h"
#include "platform/sys/File.h"
#include "platform/sys/SystemError.h"
#include "platform/sys/FaultyFileSystem.h"
#include "tests/support/ChildProcess.h"

namespace kst {
namespace {

using Db = TKSTDatabaseFile;

// The native code and message an operation raised (0 and "" when none).
std::pair<int32_t, std::string> Raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const EKSTException& e) {
    return {e.NativeErrorCode(), e.what()};
  }
  return {0, ""};
}

class DatabaseFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(platform::MakeTemporaryFile(&path_), platform::kErrorSuccess); }
  void TearDown() override { ::unlink(path_.c_str()); }

  void WriteRaw(const std::vector<uint8_t>& bytes) {
    platform::TFileHandle h;
    ASSERT_EQ(h.Create(path_, platform::TFileAccess::kReadWrite, platform::TFileShare::kReadWrite), 0u);
    ASSERT_EQ(h.WriteAt(bytes.data(), bytes.size(), 0), 0u);
  }

  int Child(const char* op, int64_t position = 0) {
    return kst::test::RunChild(
        {{"KST_CHILD_OP", op}, {"KST_CHILD_PATH", path_}, {"KST_CHILD_POS", std::to_string(position)}});
  }

  std::string path_;
};

TEST_F(DatabaseFileTest, StateAndModeErrors) {
  Db f;
  EXPECT_EQ(Raised([&] { f.GetSize(); }),
            std::make_pair(kErrFileClosed.code, std::string("Cannot perform this operation (GetSize) on a closed file"
                                              " - Native error: 30376")));
  uint8_t b = 0;
  EXPECT_EQ(Raised([&] { f.ReadBuffer(&b, 0, 1); }).first, kErrFileClosed.code);
  EXPECT_EQ(Raised([&] { f.LockByte(1, 0); }).first, kErrFileClosed.code);
  EXPECT_EQ(Raised([&] { f.CloseFile(); }).first, kErrFileClosed.code);
  EXPECT_EQ(Raised([&] { f.CreateFile("  "); }).first, kErrBlankFileName.code);
  EXPECT_EQ(Raised([&] { f.OpenFile(path_, 2, 0); }).first, kErrUnknownAccessMode.code);
  EXPECT_EQ(Raised([&] { f.OpenFile(path_, 0, 3); }).first, kErrUnknownShareMode.code);
  const auto missing = Raised([&] { f.OpenFile(path_ + ".none", 0, 1); });
  EXPECT_EQ(missing.first, kErrCannotOpenFile.code);
  EXPECT_NE(missing.second.find("Error code: 2. ErrorMessage: The system cannot find the file."),
            std::string::npos)
      << missing.second;
  EXPECT_FALSE(f.Opened());

  f.OpenFile(path_, Db::kAccessReadOnly, Db::kShareReadWrite);
  EXPECT_TRUE(f.Opened());
  EXPECT_EQ(Raised([&] { f.OpenFile(path_, 0, 1); }).first, kErrFileOpened.code);
  EXPECT_EQ(Raised([&] { f.CreateFile(path_); }).first, kErrFileOpened.code);
  f.CloseFile();
  EXPECT_FALSE(f.Opened());
}

TEST_F(DatabaseFileTest, CreateReplacesButNotAnOpenFile) {
  WriteRaw({1, 2, 3});
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  {
    Db f;
    f.CreateFile(path_);
    EXPECT_EQ(f.GetSize(), 0);
    EXPECT_EQ(f.AccessMode(), Db::kAccessReadWrite);
    EXPECT_EQ(f.ShareMode(), Db::kShareExclusive);
    f.WriteBuffer("abc", kErrWriteMainHeader, 0, 3);

    // While it is open (exclusive), nobody replaces or opens it.
    Db other;
    const auto replaced = Raised([&] { other.CreateFile(path_); });
    EXPECT_EQ(replaced.first, kErrCannotCreateFile.code);
    EXPECT_NE(replaced.second.find("Error code: 32."), std::string::npos) << replaced.second;
    EXPECT_EQ(Raised([&] { other.OpenFile(path_, Db::kAccessReadOnly, Db::kShareReadWrite); }).first,
              kErrCannotOpenFile.code);
    EXPECT_EQ(f.GetSize(), 3);
  }
  // A database open for writing and shared lets a reader in, in this process
  // and in another; exclusive access is then refused.
  Db writer;
  writer.OpenFile(path_, Db::kAccessReadWrite, Db::kShareReadWrite);
  Db reader;
  reader.OpenFile(path_, Db::kAccessReadOnly, Db::kShareReadWrite);
  EXPECT_EQ(Child("open-read"), 0);
  EXPECT_EQ(Child("open-exclusive"), 2);
  Db exclusive;
  EXPECT_EQ(Raised([&] { exclusive.OpenFile(path_, Db::kAccessReadWrite, Db::kShareExclusive); }).first,
            kErrCannotOpenFile.code);
  // Others may read (share 2) refuses a handle that writes.
  reader.CloseFile();
  writer.CloseFile();
  Db deny_write;
  deny_write.OpenFile(path_, Db::kAccessReadOnly, Db::kShareRead);
  EXPECT_EQ(Child("open-read"), 2);  // the child asks for read and write access
}

TEST_F(DatabaseFileTest, ReadWriteAndSize) {
  Db f;
  f.CreateFile(path_);
  const int64_t far = (int64_t{1} << 32) + 7;
  f.WriteBuffer("KSTP", kErrWritePage, far, 4);
  EXPECT_EQ(f.GetSize(), far + 4);
  EXPECT_EQ(f.GetPosition(), far + 4);

  // Beyond the end: success, zeros where the file ends.
  uint8_t page[16];
  std::memset(page, 0xEE, sizeof page);
  EXPECT_TRUE(f.ReadBuffer(page, far, 16));
  EXPECT_EQ(std::memcmp(page, "KSTP\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
  EXPECT_EQ(f.GetPosition(), far + 4);
  EXPECT_TRUE(f.ReadBuffer(page, far + 100, 16));
  EXPECT_EQ(page[0], 0);

  // A checked read insists on the whole count.
  f.ReadBufferChecked(page, kErrReadMainHeader, far, 4);
  const auto short_read = Raised([&] { f.ReadBufferChecked(page, kErrReadMainHeader, far, 16); });
  EXPECT_EQ(short_read.first, kErrReadMainHeader.code);
  EXPECT_NE(short_read.second.find("Position = 4294967303, Count = 16, FilePosition = 4294967307, FileSize = "
                                   "4294967307, ErrorCode:38. ErrorMessage: Reached the end of the file."),
            std::string::npos)
      << short_read.second;

  f.SetSize(10);
  EXPECT_EQ(f.GetSize(), 10);
  f.SetSize(5000);
  EXPECT_EQ(f.GetSize(), 5000);
  f.FlushFileBuffers();
  EXPECT_FALSE(f.Seek(-1));
  EXPECT_EQ(Raised([&] { f.SetPosition(-1, 0); }).first, kErrCannotSetFilePosition.code);
  EXPECT_EQ(Raised([&] { f.SetPosition(-1, 12345); }).first, 12345);
  // A read at a position before the file names the position, not the handle
  // (which is fine), as the reason.
  const auto before_start = Raised([&] { f.ReadBufferChecked(page, kErrReadMainHeader, -1, 4); });
  EXPECT_EQ(before_start.first, kErrReadMainHeader.code);
  EXPECT_NE(before_start.second.find("ErrorCode:87. ErrorMessage: The parameter is incorrect."), std::string::npos)
      << before_start.second;
  f.CloseFile();

  // A read-only open refuses writes with the caller's code.
  Db ro;
  ro.OpenFile(path_, Db::kAccessReadOnly, Db::kShareReadWrite);
  const auto denied = Raised([&] { ro.WriteBuffer("x", kErrWriteMainHeader, 0, 1); });
  EXPECT_EQ(denied.first, kErrWriteMainHeader.code);
  EXPECT_NE(denied.second.find("ErrorCode:5. ErrorMessage: Access is denied."), std::string::npos);
  EXPECT_EQ(Raised([&] { ro.SetSize(1); }).first, kErrCannotTruncateFile.code);
}

// Builds a file of `size` bytes of filler with a candidate at `at`: the
// signature, then the size word `word`, then a few header bytes (cut off by
// the end of the file when the size says so).
std::vector<uint8_t> FileWithSignature(size_t size, size_t at, uint16_t word) {
  std::vector<uint8_t> bytes(size, 'K');  // the signature's first letter everywhere
  for (size_t i = 0; i < 16 && at + i < size; ++i) bytes[at + i] = kDatabaseSignature[i];
  if (at + 16 < size) bytes[at + 16] = static_cast<uint8_t>(word);
  if (at + 17 < size) bytes[at + 17] = static_cast<uint8_t>(word >> 8);
  return bytes;
}

TEST_F(DatabaseFileTest, FindSignature) {
  struct Case {
    const char* what;
    size_t size, at;
    uint16_t word;
    bool found;
    int64_t base;
  } cases[] = {
      {"at the start", 500, 0, 76, true, 0},
      {"behind other data", 500, 123, 76, true, 123},
      {"in the second block", 30000, 10000 - 8, 76, true, 10000 - 8},
      {"size word on the block border", 30000, 9983, 76, true, 9983},
      {"signature on the block border", 30000, 9990, 76, true, 9990},
      {"far into the file", 100000, 77777, 76, true, 77777},
      {"at the very end", 1018, 1000, 76, true, 1000},
      {"wrong size word", 30000, 5000, 77, false, 0},
      {"size word cut off by the end of the file", 1017, 1000, 76, false, 0},
      {"signature cut off", 1010, 1000, 76, false, 0},
      {"empty file", 0, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    WriteRaw(FileWithSignature(c.size, c.at, c.word));
    Db f;
    f.OpenFile(path_, Db::kAccessReadOnly, Db::kShareReadWrite);
    ASSERT_TRUE(f.Seek(7));
    int64_t base = -1;
    EXPECT_EQ(f.FindSignature(&base), c.found) << c.what;
    EXPECT_EQ(base, c.base) << c.what;
    EXPECT_EQ(f.GetPosition(), 7) << c.what;
  }
  // The first of two candidates wins, also across blocks.
  std::vector<uint8_t> two = FileWithSignature(40000, 25000, 76);
  for (size_t i = 0; i < 16; ++i) two[12000 + i] = kDatabaseSignature[i];
  two[12016] = 76;
  two[12017] = 0;
  WriteRaw(two);
  Db f;
  f.OpenFile(path_, Db::kAccessReadOnly, Db::kShareReadWrite);
  int64_t base = -1;
  EXPECT_TRUE(f.FindSignature(&base));
  EXPECT_EQ(base, 12000);
}

// Lock cases, in order, on up to two objects of this process (a, b) and a
// separate process (child, which opens its own handle each time).
TEST_F(DatabaseFileTest, LockCases) {
  WriteRaw(std::vector<uint8_t>(1000));
  Db a, b;
  a.OpenFile(path_, Db::kAccessReadWrite, Db::kShareReadWrite);
  b.OpenFile(path_, Db::kAccessReadOnly, Db::kShareReadWrite);
  enum Op { kLock, kUnlock, kIsLocked, kIsRegionLocked, kChildLock, kChildIsLocked };
  struct Step {
    Db* who;
    Op op;
    int64_t position;
    int32_t count;
    bool expected;
    const char* what;
  } steps[] = {
      {&a, kLock, 360, 1, true, "lock a byte"},
      {&a, kLock, 360, 1, false, "the same handle again"},
      {&a, kIsLocked, 360, 1, true, "own byte reads as locked"},
      {&b, kLock, 360, 1, false, "the own-byte test left it locked"},
      {&b, kIsLocked, 360, 1, true, "a byte another handle holds"},
      {&a, kIsLocked, 361, 1, false, "a free byte"},
      {&b, kLock, 361, 1, true, "the free byte was left free (read-only handle)"},
      {&a, kIsRegionLocked, 355, 10, true, "a region with locked bytes"},
      {&a, kIsRegionLocked, 362, 10, false, "a free region"},
      {&a, kLock, 362, 10, true, "and it was left free"},
      {&a, kIsRegionLocked, 362, 0, false, "an empty region"},
      {&a, kUnlock, 362, 5, false, "inexact unlock"},
      {&a, kUnlock, 361, 1, false, "unlock of another handle's byte"},
      {&a, kUnlock, 362, 10, true, "exact unlock"},
      {nullptr, kChildLock, 360, 1, false, "another process: a held byte"},
      {nullptr, kChildIsLocked, 361, 1, true, "another process sees the read-only handle's lock"},
      {nullptr, kChildLock, 370, 1, true, "another process: a free byte"},
      {&a, kUnlock, 360, 1, true, "release"},
      {nullptr, kChildLock, 360, 1, true, "another process after the release"},
  };
  for (const Step& s : steps) {
    bool got = false;
    switch (s.op) {
      case kLock: got = s.who->LockByte(s.count, s.position); break;
      case kUnlock: got = s.who->UnlockByte(s.count, s.position); break;
      case kIsLocked: got = s.who->IsByteLocked(s.position); break;
      case kIsRegionLocked: got = s.who->IsRegionLocked(s.count, s.position); break;
      case kChildLock: got = Child("lock", s.position) == 1; break;
      case kChildIsLocked: got = Child("islocked", s.position) == 1; break;
    }
    EXPECT_EQ(got, s.expected) << s.what;
    // No failure above is a reason to stop locking.
    EXPECT_FALSE(a.LockingDisabled()) << s.what;
    EXPECT_FALSE(b.LockingDisabled()) << s.what;
  }
}

TEST_F(DatabaseFileTest, ClosingAnotherDescriptorKeepsTheLocks) {
  WriteRaw({0});
  Db a;
  a.OpenFile(path_, Db::kAccessReadWrite, Db::kShareReadWrite);
  ASSERT_TRUE(a.LockByte(1, 364));
  {
    Db other;
    other.OpenFile(path_, Db::kAccessReadOnly, Db::kShareReadWrite);
    EXPECT_TRUE(other.IsByteLocked(364));
    other.CloseFile();
  }
  ::close(::open(path_.c_str(), O_RDONLY));
  EXPECT_EQ(Child("lock", 364), 0);
}

// Makes the file impossible to open for writing, even for root (immutable
// attribute); false when the file system does not allow it.
bool MakeUnwritable(const std::string& path) {
  ::chmod(path.c_str(), 0444);
  int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return true;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags |= FS_IMMUTABLE_FL;
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  if (!ok) return false;
  fd = ::open(path.c_str(), O_RDWR);
  if (fd >= 0) ::close(fd);
  return fd < 0;
}

void MakeWritable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  int flags = 0;
  if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  if (fd >= 0) ::close(fd);
  ::chmod(path.c_str(), 0644);
}

TEST_F(DatabaseFileTest, AFileThatCannotBeWrittenStillLocks) {
  WriteRaw({0});
  if (!MakeUnwritable(path_)) GTEST_SKIP() << "cannot make a file unwritable here";
  {
    // Readable only: the handles still take and refuse byte locks, so
    // locking stays on and sessions of such a file keep apart.
    Db f, g;
    f.OpenFile(path_, Db::kAccessReadOnly, Db::kShareReadWrite);
    g.OpenFile(path_, Db::kAccessReadOnly, Db::kShareReadWrite);
    EXPECT_TRUE(f.LockByte(1, 360));
    EXPECT_FALSE(g.LockByte(1, 360));
    EXPECT_TRUE(g.IsByteLocked(360));
    EXPECT_FALSE(f.UnlockByte(1, 999));
    EXPECT_FALSE(f.LockingDisabled());
    EXPECT_FALSE(g.LockingDisabled());
    EXPECT_TRUE(f.UnlockByte(1, 360));
    EXPECT_FALSE(g.IsByteLocked(360));
  }
  MakeWritable(path_);
}

// What a failing lock call means depends on its code: only the codes that
// say the volume cannot lock switch locking off; any other failure is a lock
// that was not granted, and locking goes on.
TEST_F(DatabaseFileTest, LockFailuresSwitchLockingOffOnlyForTheUnavailableCodes) {
  struct Case {
    int error;  // errno of the failed call
    bool result;
    bool disabled;
    const char* what;
  };
  const Case cases[] = {
      {ENOLCK, false, false, "no lock records (167)"},
      {EIO, false, false, "device error (1117)"},
      {EPERM, true, true, "access denied (5)"},
  };
  WriteRaw({0});
  for (const Case& c : cases) {
    for (platform::TFileCall call : {platform::TFileCall::kLock, platform::TFileCall::kUnlock}) {
      Db f;
      f.OpenFile(path_, Db::kAccessReadWrite, Db::kShareReadWrite);
      ASSERT_TRUE(f.LockByte(1, 361));
      platform::TFaultyFileSystem faulty;
      faulty.Add({.call = call, .error = c.error});
      platform::TScopedFileSystem install(faulty);
      const bool locking = call == platform::TFileCall::kLock;
      EXPECT_EQ(locking ? f.LockByte(1, 360) : f.UnlockByte(1, 361), c.result) << c.what;
      EXPECT_EQ(f.LockingDisabled(), c.disabled) << c.what;
      if (!c.disabled) {
        // The next call reaches the system again and is granted.
        EXPECT_TRUE(locking ? f.LockByte(1, 360) : f.UnlockByte(1, 361)) << c.what;
        EXPECT_EQ(Child("islocked", locking ? 360 : 361), locking ? 1 : 0) << c.what;
      }
    }
  }
}

TEST_F(DatabaseFileTest, ReopenRetakesTheHeldRanges) {
  WriteRaw(std::vector<uint8_t>(100, 7));
  Db f;
  f.OpenFile(path_, Db::kAccessReadWrite, Db::kShareReadWrite);
  ASSERT_TRUE(f.LockByte(1, 360));
  ASSERT_TRUE(f.LockByte(4, 500));
  f.Handle().AbandonDescriptor();  // the system dropped the handle

  Db other;
  other.OpenFile(path_, Db::kAccessReadWrite, Db::kShareReadWrite);
  EXPECT_TRUE(other.LockByte(1, 600));  // free: nothing held meanwhile
  EXPECT_TRUE(other.UnlockByte(1, 600));

  uint8_t byte = 0;
  EXPECT_TRUE(f.ReadBuffer(&byte, 10, 1));  // reopens
  EXPECT_EQ(byte, 7);
  EXPECT_FALSE(other.LockByte(1, 360));
  EXPECT_FALSE(other.LockByte(1, 503));
  EXPECT_TRUE(f.UnlockByte(4, 500));
  EXPECT_TRUE(other.LockByte(1, 503));

  // A lock call on a dropped handle recovers it instead of switching
  // locking off (the dropped handle answers "invalid handle").
  f.Handle().AbandonDescriptor();
  EXPECT_TRUE(f.LockByte(1, 361));
  EXPECT_FALSE(f.LockingDisabled());
  EXPECT_FALSE(other.LockByte(1, 360));
  EXPECT_FALSE(f.LockByte(1, 503));
  EXPECT_FALSE(f.LockingDisabled());

  // A range taken by somebody else while the handle was gone: the reopen
  // does not count as a recovery.
  f.Handle().AbandonDescriptor();
  EXPECT_TRUE(other.LockByte(1, 361));
  EXPECT_FALSE(f.CheckAndReopen());
  EXPECT_TRUE(f.CheckAndReopen());  // the handle itself is fine again
  EXPECT_FALSE(f.UnlockByte(1, 361));
}

TEST_F(DatabaseFileTest, ReopenGivesUpAfterThreeAttempts) {
  WriteRaw({1, 2, 3});
  Db f;
  f.OpenFile(path_, Db::kAccessReadWrite, Db::kShareReadWrite);
  f.Handle().AbandonDescriptor();
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  platform::FakeClock clock;
  uint8_t byte = 0;
  EXPECT_FALSE(f.ReadBuffer(&byte, 0, 1));
  EXPECT_EQ(clock.sleep_calls(), 2u * 2);  // Seek's reopen and ReadBuffer's, two waits each
  EXPECT_EQ(clock.slept_ms(), 4000u);
  EXPECT_EQ(Raised([&] { f.GetSize(); }).first, kErrCannotGetFileSize.code);
  EXPECT_EQ(Raised([&] { f.WriteBuffer("x", kErrWritePage, 0, 1); }).first, kErrWritePage.code);
  EXPECT_EQ(Raised([&] { f.ReadBufferChecked(&byte, kErrReadMainHeader, 0, 1); }).first, kErrReadMainHeader.code);
  f.CloseFile();
}

// The other process of the tests above; see tests/common/ChildProcess.h.
// Exit status: 1 = yes, 0 = no, 2 = the open failed.
int DatabaseFileChild() {
  const std::string op = kst::test::ChildVar("KST_CHILD_OP");
  const std::string path = kst::test::ChildVar("KST_CHILD_PATH");
  const int64_t position = std::atoll(kst::test::ChildVar("KST_CHILD_POS").c_str());
  Db f;
  try {
    if (op == "open-exclusive") {
      f.OpenFile(path, Db::kAccessReadOnly, Db::kShareExclusive);
      return 0;
    }
    f.OpenFile(path, Db::kAccessReadWrite, Db::kShareReadWrite);
  } catch (const EKSTException&) {
    return 2;
  }
  if (op == "lock") return f.LockByte(1, position) ? 1 : 0;
  if (op == "islocked") return f.IsByteLocked(position) ? 1 : 0;
  return 0;  // "open-read"
}
KST_CHILD_MAIN(DatabaseFileChild);

}  // namespace
}  // namespace kst
