#include "platform/sys/File.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "platform/sys/FileSystem.h"
#include "platform/sys/SystemError.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MovedProgramFileSystem.h"
#include "tests/support/NotWritableFileSystem.h"
#include "tests/support/TempDir.h"

namespace platform {
namespace {

// A scratch file in the temporary folder, deleted at the end of the test.
class ScratchFile {
 public:
  ScratchFile() { EXPECT_EQ(MakeTemporaryFile(&path_), kErrorSuccess); }
  ~ScratchFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TFileHandle OpenOrDie(const std::string& path, TFileAccess access = TFileAccess::kReadWrite,
                      TFileShare share = TFileShare::kReadWrite) {
  TFileHandle h;
  EXPECT_EQ(h.Open(path, access, share), kErrorSuccess);
  return h;
}

TEST(FileHandle, ReadWriteSizeAndShortReads) {
  ScratchFile f;
  TFileHandle h = OpenOrDie(f.path());
  const char text[] = "0123456789";
  ASSERT_EQ(h.WriteAt(text, 10, 0), kErrorSuccess);

  // A read that runs past the end stops there and leaves the rest alone.
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  size_t done = 99;
  ASSERT_EQ(h.ReadAt(buf, 16, 4, &done), kErrorSuccess);
  EXPECT_EQ(done, 6u);
  EXPECT_EQ(std::string(buf, 16), "456789xxxxxxxxxx");
  ASSERT_EQ(h.ReadAt(buf, 16, 1000, &done), kErrorSuccess);
  EXPECT_EQ(done, 0u);

  // Positions beyond 4 GB and sizes both ways.
  const int64_t far = (int64_t{1} << 32) + 10;
  ASSERT_EQ(h.WriteAt("AB", 2, far), kErrorSuccess);
  int64_t size = 0;
  ASSERT_EQ(h.GetSize(&size), kErrorSuccess);
  EXPECT_EQ(size, far + 2);
  ASSERT_EQ(h.ReadAt(buf, 2, far, &done), kErrorSuccess);
  EXPECT_EQ(std::string(buf, 2), "AB");
  ASSERT_EQ(h.SetSize(5), kErrorSuccess);
  ASSERT_EQ(h.SetSize(8), kErrorSuccess);
  ASSERT_EQ(h.GetSize(&size), kErrorSuccess);
  EXPECT_EQ(size, 8);
  ASSERT_EQ(h.ReadAt(buf, 8, 0, &done), kErrorSuccess);
  EXPECT_EQ(std::string(buf, 8), std::string("01234\0\0\0", 8));
  EXPECT_EQ(h.Flush(), kErrorSuccess);
  EXPECT_EQ(h.ReadAt(buf, 1, -1, &done), kErrorInvalidParameter);
}

TEST(FileHandle, OpenErrorsAndReadOnlyAccess) {
  TFileHandle h;
  EXPECT_EQ(h.Open(kst::test::TemporaryFolder() + "/kst-no-such-file", TFileAccess::kRead, TFileShare::kReadWrite),
            kErrorFileNotFound);
  EXPECT_EQ(h.Open(kst::test::TemporaryFolder(), TFileAccess::kRead, TFileShare::kReadWrite), kErrorAccessDenied);
  EXPECT_FALSE(h.IsOpen());

  ScratchFile f;
  TFileHandle ro = OpenOrDie(f.path(), TFileAccess::kRead);
  EXPECT_EQ(ro.WriteAt("x", 1, 0), kErrorAccessDenied);
  EXPECT_EQ(ro.SetSize(10), kErrorAccessDenied);
  // A read-only handle still takes exclusive byte locks.
  EXPECT_EQ(ro.LockRange(5, 1), kErrorSuccess);
  TFileHandle rw = OpenOrDie(f.path());
  EXPECT_EQ(rw.LockRange(5, 1), kErrorLockViolation);

  // Moving a handle moves its locks and leaves the source closed.
  TFileHandle moved = std::move(ro);
  EXPECT_FALSE(ro.IsOpen());
  EXPECT_EQ(moved.HeldRanges().size(), 1u);
  EXPECT_EQ(rw.LockRange(5, 1), kErrorLockViolation);
  moved = TFileHandle();  // closes: the lock goes with it
  EXPECT_EQ(rw.LockRange(5, 1), kErrorSuccess);
}

// The system opens a file this process may not write for reading only, and
// such a descriptor cannot hold an exclusive kernel lock; the handle still
// locks with the semantics above, towards handles of every kind.
TEST(FileHandle, AHandleTheSystemOpensForReadingOnlyStillLocksExclusively) {
  ScratchFile f;
  TFileHandle writer = OpenOrDie(f.path());
  kst::test::NotWritableFileSystem not_writable(f.path());
  TScopedFileSystem scope(not_writable);
  TFileHandle a = OpenOrDie(f.path(), TFileAccess::kRead);
  TFileHandle b = OpenOrDie(f.path(), TFileAccess::kRead);
  EXPECT_EQ(TFileHandle().Open(f.path(), TFileAccess::kReadWrite, TFileShare::kReadWrite), kErrorAccessDenied);

  EXPECT_EQ(a.LockRange(5, 2), kErrorSuccess);
  EXPECT_EQ(a.LockRange(6, 1), kErrorLockViolation);       // its own range
  EXPECT_EQ(b.LockRange(6, 1), kErrorLockViolation);       // another reading handle
  EXPECT_EQ(writer.LockRange(5, 1), kErrorLockViolation);  // a writing one
  bool locked = false;
  ASSERT_EQ(b.QueryRange(4, 2, &locked), kErrorSuccess);
  EXPECT_TRUE(locked);
  // The other way round: a range the writer holds is refused.
  ASSERT_EQ(writer.LockRange(20, 1), kErrorSuccess);
  EXPECT_EQ(a.LockRange(20, 1), kErrorLockViolation);
  // A refused lock leaves nothing behind.
  EXPECT_EQ(a.HeldRanges().size(), 1u);
  EXPECT_EQ(b.LockRange(7, 1), kErrorSuccess);
  EXPECT_EQ(a.UnlockRange(5, 2), kErrorSuccess);
  EXPECT_EQ(b.LockRange(5, 1), kErrorSuccess);
  EXPECT_EQ(writer.LockRange(6, 1), kErrorSuccess);
  EXPECT_EQ(b.UnlockRange(5, 1), kErrorSuccess);
  EXPECT_EQ(b.UnlockRange(7, 1), kErrorSuccess);
  EXPECT_EQ(writer.LockRange(5, 1), kErrorSuccess);
}

TEST(FileHandle, TemporaryFiles) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  char dir_template[] = "/tmp/kstdirXXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  setenv("TMPDIR", (std::string(dir_template) + "/").c_str(), 1);
  EXPECT_EQ(kst::test::TemporaryFolder(), dir_template);

  {
    TFileHandle t;
    ASSERT_EQ(t.CreateTemporary(), kErrorSuccess);
    EXPECT_EQ(t.Path().rfind(std::string(dir_template) + "/KST", 0), 0u) << t.Path();
    EXPECT_FALSE(FileExists(t.Path()));  // unlinked at once
    ASSERT_EQ(t.WriteAt("hello", 5, 100), kErrorSuccess);
    char buf[5];
    size_t done = 0;
    ASSERT_EQ(t.ReadAt(buf, 5, 100, &done), kErrorSuccess);
    EXPECT_EQ(std::string(buf, done), "hello");
  }
  std::string a, b;
  ASSERT_EQ(MakeTemporaryFile(&a), kErrorSuccess);
  ASSERT_EQ(MakeTemporaryFile(&b), kErrorSuccess);
  EXPECT_NE(a, b);
  EXPECT_TRUE(FileExists(a));
  EXPECT_EQ(a.rfind(std::string(dir_template) + "/KST", 0), 0u);
  EXPECT_EQ(DeleteFile(a), kErrorSuccess);
  EXPECT_EQ(DeleteFile(b), kErrorSuccess);
  EXPECT_EQ(rmdir(dir_template), 0);  // nothing was left behind

  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  EXPECT_EQ(kst::test::TemporaryFolder(), old && *old ? saved : "/tmp");
}

// The temporary folder is named by $TMPDIR in the file system's form: one
// with Hungarian letters holds the engine's temporary files under its ANSI
// name; one the code page cannot hold is refused, and no file is made at
// all rather than one in a folder of another name.
TEST(FileHandle, TemporaryFilesInAFolderOfHungarianOrForeignLetters) {
  kst::test::PrivateTempDir dir;
  const std::string hungarian = dir.path() + "/\xC1tmeneti \xF5\xFB";  // "Átmeneti őű"
  const std::string hungarian_on_disk = dir.path() + "/Átmeneti őű";
  const std::string foreign_on_disk = dir.path() + "/一時";
  std::filesystem::create_directories(hungarian_on_disk);
  std::filesystem::create_directories(foreign_on_disk);
  auto count = [](const std::string& folder) {
    return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
  };

  setenv("TMPDIR", hungarian_on_disk.c_str(), 1);
  EXPECT_EQ(kst::test::TemporaryFolder(), hungarian);
  std::string name;
  ASSERT_EQ(MakeTemporaryFile(&name), kErrorSuccess);
  EXPECT_EQ(name.rfind(hungarian + "/KST", 0), 0u) << name;
  EXPECT_TRUE(std::filesystem::exists(hungarian_on_disk + name.substr(hungarian.size())));
  EXPECT_EQ(DeleteFile(name), kErrorSuccess);
  {
    TFileHandle t;
    ASSERT_EQ(t.CreateTemporary(), kErrorSuccess);
    EXPECT_EQ(t.Path().rfind(hungarian + "/KST", 0), 0u) << t.Path();
    ASSERT_EQ(t.WriteAt("hello", 5, 0), kErrorSuccess);
    EXPECT_EQ(count(hungarian_on_disk), 0) << "unlinked at once";
  }

  setenv("TMPDIR", foreign_on_disk.c_str(), 1);
  std::string folder = "untouched";
  EXPECT_EQ(TemporaryDirectory(&folder), kErrorNoUnicodeTranslation);
  EXPECT_EQ(folder, "untouched");
  EXPECT_EQ(MakeTemporaryFile(&name), kErrorNoUnicodeTranslation);
  TFileHandle t;
  EXPECT_EQ(t.CreateTemporary(), kErrorNoUnicodeTranslation);
  EXPECT_FALSE(t.IsOpen());
  EXPECT_EQ(count(foreign_on_disk), 0);
  EXPECT_EQ(count(dir.path()), 2) << "nothing made beside them either";
  setenv("TMPDIR", dir.path().c_str(), 1);
}

// The program's folder is the folder of the program file the system names,
// as an ANSI name; a folder whose name the code page cannot hold is refused.
TEST(FileHandle, TheProgramFolderIsTheAnsiNameOfTheProgramFilesFolder) {
  std::string own;
  ASSERT_EQ(ProgramFolder(&own), kErrorSuccess);
  EXPECT_TRUE(std::filesystem::exists(own + "/test_platform_sys")) << own;

  kst::test::PrivateTempDir dir;
  const std::string link = dir.path() + "/program";
  kst::test::MovedProgramFileSystem moved(link);
  TScopedFileSystem install(moved);
  ASSERT_EQ(::symlink((dir.path() + "/Játék őű/BrumvestGame").c_str(), link.c_str()), 0);
  std::string folder;
  ASSERT_EQ(ProgramFolder(&folder), kErrorSuccess);
  EXPECT_EQ(folder, dir.path() + "/J\xE1t\xE9k \xF5\xFB");
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink("/BrumvestGame", link.c_str()), 0);
  ASSERT_EQ(ProgramFolder(&folder), kErrorSuccess);
  EXPECT_EQ(folder, "/");
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink((dir.path() + "/ゲーム/BrumvestGame").c_str(), link.c_str()), 0);
  folder = "untouched";
  EXPECT_EQ(ProgramFolder(&folder), kErrorNoUnicodeTranslation);
  EXPECT_EQ(folder, "untouched");
}

// Folders made with every folder above them; an existing one is no error,
// a file in the way is.
TEST(FileHandle, CreateDirectoriesMakesEveryMissingFolder) {
  kst::test::PrivateTempDir dir;
  EXPECT_EQ(CreateDirectories(dir.path() + "/a//b/c/"), kErrorSuccess);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/a/b/c"));
  EXPECT_EQ(CreateDirectories(dir.path() + "/a/b"), kErrorSuccess);
  std::ofstream(dir.path() + "/a/file") << "x";
  EXPECT_NE(CreateDirectories(dir.path() + "/a/file/d"), kErrorSuccess);
  EXPECT_EQ(CreateDirectories(dir.path() + "/a/file"), kErrorPathNotFound);
}

// Lock cases on one file, run in order on two handles of this process.
TEST(FileHandle, LockTable) {
  ScratchFile f;
  TFileHandle h[2] = {OpenOrDie(f.path()), OpenOrDie(f.path())};
  struct Step {
    int handle;
    bool lock;  // false = unlock
    int64_t position;
    uint64_t count;
    uint32_t expected;
    const char* what;
  } steps[] = {
      {0, true, 100, 10, kErrorSuccess, "first lock"},
      {0, true, 100, 10, kErrorLockViolation, "same range again on the same handle"},
      {0, true, 105, 1, kErrorLockViolation, "byte inside own range"},
      {0, true, 95, 6, kErrorLockViolation, "range overlapping own start"},
      {0, true, 110, 1, kErrorSuccess, "adjacent byte"},
      {1, true, 109, 1, kErrorLockViolation, "other handle, same process"},
      {1, true, 90, 10, kErrorSuccess, "other handle, free range"},
      {0, false, 100, 5, kErrorNotLocked, "unlock of part of a held range"},
      {0, false, 100, 11, kErrorNotLocked, "unlock spanning two held ranges"},
      {0, false, 90, 10, kErrorNotLocked, "unlock of a range the other handle holds"},
      {0, false, 100, 10, kErrorSuccess, "exact unlock"},
      {0, false, 100, 10, kErrorNotLocked, "unlock twice"},
      {1, true, 100, 10, kErrorSuccess, "freed range is free for the other handle"},
      {0, true, 0, 0, kErrorInvalidParameter, "zero length"},
      {0, true, -1, 1, kErrorInvalidParameter, "negative position"},
      {0, true, kSentinelBase, 1, kErrorInvalidParameter, "sentinel area"},
      {0, true, kSentinelBase - 1, 1, kErrorSuccess, "last lockable byte"},
  };
  for (const Step& s : steps) {
    const uint32_t got = s.lock ? h[s.handle].LockRange(s.position, s.count)
                                : h[s.handle].UnlockRange(s.position, s.count);
    EXPECT_EQ(got, s.expected) << s.what;
  }
  EXPECT_EQ(h[0].HeldRanges(), (std::vector<TLockRange>{{110, 1}, {kSentinelBase - 1, 1}}));
}

// The sharing sentinels lie above every lockable byte. A lock or unlock
// there would turn a handle's announcement into a lock of its own and then
// drop it, after which an open that the handle's sharing forbids succeeds.
TEST(FileHandle, SentinelBytesAreNotForCallers) {
  ScratchFile f;
  TFileHandle h = OpenOrDie(f.path(), TFileAccess::kReadWrite, TFileShare::kExclusive);
  for (int64_t position : {kSentinelBase + 1, kSentinelBase + 3, INT64_MAX}) {
    SCOPED_TRACE(position);
    EXPECT_EQ(h.LockRange(position, 1), kErrorInvalidParameter);
    EXPECT_EQ(h.UnlockRange(position, 1), kErrorNotLocked);
  }
  EXPECT_TRUE(h.HeldRanges().empty());
  TFileHandle second;
  EXPECT_EQ(second.Open(f.path(), TFileAccess::kRead, TFileShare::kReadWrite), kErrorSharingViolation);
}

TEST(FileHandle, ClosingAnotherDescriptorKeepsLocks) {
  ScratchFile f;
  TFileHandle holder = OpenOrDie(f.path());
  ASSERT_EQ(holder.LockRange(7, 1), kErrorSuccess);
  { TFileHandle other = OpenOrDie(f.path()); }  // classic POSIX locks would die here
  ::close(::open(f.path().c_str(), O_RDONLY));
  EXPECT_EQ(kst::test::RunChild({{"KST_CHILD_OP", "lock"}, {"KST_CHILD_PATH", f.path()}, {"KST_CHILD_POS", "7"}}),
            static_cast<int>(kErrorLockViolation));
}

TEST(FileHandle, QueryRangeAnswersAsATrialLockWithoutTakingOne) {
  ScratchFile f;
  TFileHandle mine = OpenOrDie(f.path());
  TFileHandle theirs = OpenOrDie(f.path());
  ASSERT_EQ(mine.LockRange(10, 2), kErrorSuccess);
  ASSERT_EQ(theirs.LockRange(20, 1), kErrorSuccess);
  struct Case {
    int64_t position;
    uint64_t count;
    bool locked;
  } cases[] = {{0, 10, false}, {0, 11, true}, {11, 1, true}, {12, 8, false}, {12, 9, true}, {21, 100, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << "+" << c.count);
    bool locked = !c.locked;
    EXPECT_EQ(mine.QueryRange(c.position, c.count, &locked), kErrorSuccess);
    EXPECT_EQ(locked, c.locked);
    // The trial lock's answer, from a handle of its own.
    TFileHandle probe = OpenOrDie(f.path());
    EXPECT_EQ(probe.LockRange(c.position, c.count) != kErrorSuccess, c.locked);
  }
  EXPECT_EQ(mine.HeldRanges().size(), 1u);
  bool locked = false;
  EXPECT_EQ(mine.QueryRange(kSentinelBase, 1, &locked), kErrorInvalidParameter);
}

TEST(FileHandle, LocksAcrossProcesses) {
  ScratchFile f;
  TFileHandle h = OpenOrDie(f.path(), TFileAccess::kRead, TFileShare::kReadWrite);
  ASSERT_EQ(h.LockRange(1000, 4), kErrorSuccess);
  auto child_lock = [&](const char* pos) {
    return kst::test::RunChild({{"KST_CHILD_OP", "lock"}, {"KST_CHILD_PATH", f.path()}, {"KST_CHILD_POS", pos}});
  };
  EXPECT_EQ(child_lock("1002"), static_cast<int>(kErrorLockViolation));
  EXPECT_EQ(child_lock("1004"), static_cast<int>(kErrorSuccess));
  ASSERT_EQ(h.UnlockRange(1000, 4), kErrorSuccess);
  EXPECT_EQ(child_lock("1002"), static_cast<int>(kErrorSuccess));
}

// Sharing: who may open a file that another handle holds open.
TEST(FileHandle, ShareModeMatrix) {
  using A = TFileAccess;
  using S = TFileShare;
  struct Case {
    A first_access;
    S first_share;
    A second_access;
    S second_share;
    uint32_t expected;
  } cases[] = {
      {A::kRead, S::kExclusive, A::kRead, S::kReadWrite, kErrorSharingViolation},
      {A::kReadWrite, S::kExclusive, A::kWrite, S::kReadWrite, kErrorSharingViolation},
      {A::kRead, S::kReadWrite, A::kRead, S::kExclusive, kErrorSharingViolation},
      {A::kRead, S::kRead, A::kRead, S::kRead, kErrorSuccess},
      {A::kRead, S::kRead, A::kReadWrite, S::kReadWrite, kErrorSharingViolation},
      {A::kReadWrite, S::kReadWrite, A::kRead, S::kRead, kErrorSharingViolation},
      {A::kReadWrite, S::kReadWrite, A::kRead, S::kReadWrite, kErrorSuccess},
      {A::kReadWrite, S::kReadWrite, A::kReadWrite, S::kReadWrite, kErrorSuccess},
      {A::kRead, S::kReadWrite, A::kRead, S::kRead, kErrorSuccess},
      {A::kRead, S::kRead, A::kWrite, S::kReadWrite, kErrorSharingViolation},
      {A::kWrite, S::kWrite, A::kWrite, S::kWrite, kErrorSuccess},
      {A::kWrite, S::kWrite, A::kRead, S::kReadWrite, kErrorSharingViolation},
      {A::kRead, S::kWrite, A::kWrite, S::kReadWrite, kErrorSuccess},
      {A::kRead, S::kWrite, A::kRead, S::kReadWrite, kErrorSharingViolation},
      {A::kWrite, S::kReadWrite, A::kRead, S::kWrite, kErrorSuccess},
      {A::kRead, S::kReadWrite, A::kWrite, S::kWrite, kErrorSharingViolation},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n++);
    ScratchFile f;
    TFileHandle first;
    ASSERT_EQ(first.Open(f.path(), c.first_access, c.first_share), kErrorSuccess);
    TFileHandle second;
    EXPECT_EQ(second.Open(f.path(), c.second_access, c.second_share), c.expected);
    EXPECT_EQ(second.IsOpen(), c.expected == kErrorSuccess);
    // Closing the first makes any open possible again.
    first.Close();
    if (!second.IsOpen()) {
      EXPECT_EQ(second.Open(f.path(), c.second_access, c.second_share), kErrorSuccess);
    }
  }
}

TEST(FileHandle, DeleteAndReplaceRefuseAnOpenFile) {
  ScratchFile f;
  {
    TFileHandle h = OpenOrDie(f.path(), TFileAccess::kRead, TFileShare::kRead);
    ASSERT_EQ(h.WriteAt("x", 1, 0), kErrorAccessDenied);
    EXPECT_EQ(DeleteFile(f.path()), kErrorSharingViolation);
    TFileHandle replacer;
    EXPECT_EQ(replacer.Create(f.path(), TFileAccess::kReadWrite, TFileShare::kExclusive), kErrorSharingViolation);
    // Another process sees the same.
    EXPECT_EQ(kst::test::RunChild({{"KST_CHILD_OP", "delete"}, {"KST_CHILD_PATH", f.path()}}),
              static_cast<int>(kErrorSharingViolation));
    EXPECT_EQ(kst::test::RunChild({{"KST_CHILD_OP", "open-exclusive"},
                                                               {"KST_CHILD_PATH", f.path()}}),
              static_cast<int>(kErrorSharingViolation));
    EXPECT_TRUE(FileExists(f.path()));
  }
  {
    // Create empties a file whose other users allow writing.
    TFileHandle h = OpenOrDie(f.path(), TFileAccess::kReadWrite, TFileShare::kReadWrite);
    ASSERT_EQ(h.WriteAt("abc", 3, 0), kErrorSuccess);
    TFileHandle replacer;
    ASSERT_EQ(replacer.Create(f.path(), TFileAccess::kReadWrite, TFileShare::kReadWrite), kErrorSuccess);
    int64_t size = -1;
    ASSERT_EQ(h.GetSize(&size), kErrorSuccess);
    EXPECT_EQ(size, 0);
  }
  EXPECT_EQ(DeleteFile(f.path()), kErrorSuccess);
  EXPECT_FALSE(FileExists(f.path()));
  EXPECT_EQ(DeleteFile(f.path()), kErrorFileNotFound);
}

// On the first open of `name`, right after the system opened the file that
// had the name, gives the name to the file `from` and runs `then`: the open
// meets the moment a repair puts its rebuilt file in place and lets the old
// one go.
class RenameAfterOpen : public TForwardingFileSystem {
 public:
  RenameAfterOpen(std::string name, std::string from, std::function<void()> then)
      : TForwardingFileSystem(RealFileSystem()), name_(std::move(name)), from_(std::move(from)),
        then_(std::move(then)) {}
  int Open(const char* path, int flags, mode_t mode) override {
    const int fd = target().Open(path, flags, mode);
    if (!done_ && fd >= 0 && name_ == path) {
      done_ = true;
      EXPECT_EQ(target().Rename(from_.c_str(), path), 0);
      then_();
    }
    return fd;
  }

 private:
  std::string name_, from_;
  std::function<void()> then_;
  bool done_ = false;
};

// Makes the file at `path` hold `text` alone.
void WriteText(const std::string& path, const std::string& text) {
  TFileHandle h;
  ASSERT_EQ(h.Create(path, TFileAccess::kReadWrite, TFileShare::kReadWrite), kErrorSuccess);
  ASSERT_EQ(h.WriteAt(text.data(), text.size(), 0), kErrorSuccess);
}

std::string ReadText(const TFileHandle& h) {
  char bytes[16] = {};
  size_t done = 0;
  EXPECT_EQ(h.ReadAt(bytes, sizeof bytes, 0, &done), kErrorSuccess);
  return std::string(bytes, done);
}

TEST(FileHandle, AnOpenThatMeetsARenameOverItsNameTakesTheFileThatNowHasIt) {
  ScratchFile f;
  ScratchFile rebuilt;
  for (const bool create : {false, true}) {
    SCOPED_TRACE(create ? "create" : "open");
    WriteText(f.path(), "old");
    WriteText(rebuilt.path(), "new");
    // The old file is held to itself until the new one has its name.
    TFileHandle holder = OpenOrDie(f.path(), TFileAccess::kReadWrite, TFileShare::kExclusive);
    RenameAfterOpen seam(f.path(), rebuilt.path(), [&] { holder.Close(); });
    TScopedFileSystem install(seam);
    TFileHandle h;
    ASSERT_EQ(create ? h.Create(f.path(), TFileAccess::kReadWrite, TFileShare::kReadWrite)
                     : h.Open(f.path(), TFileAccess::kReadWrite, TFileShare::kReadWrite),
              kErrorSuccess);
    ASSERT_EQ(h.WriteAt("!", 1, 3), kErrorSuccess);
    EXPECT_EQ(ReadText(h), create ? std::string("\0\0\0!", 4) : std::string("new!"));
    h.Close();
    // What the handle wrote is in the file of that name.
    EXPECT_EQ(ReadText(OpenOrDie(f.path())), create ? std::string("\0\0\0!", 4) : std::string("new!"));
  }
}

TEST(SystemError, CodesAndTexts) {
  EXPECT_EQ(ErrorFromErrno(ENOENT), kErrorFileNotFound);
  EXPECT_EQ(ErrorFromErrno(EACCES), kErrorAccessDenied);
  EXPECT_EQ(ErrorFromErrno(ENOLCK), kErrorLockFailed);
  EXPECT_EQ(ErrorFromErrno(EXDEV), kErrorErrnoBase | EXDEV);
  EXPECT_EQ(SysErrorMessage(kErrorLockViolation),
            "The process cannot access the file because another process has locked a portion of the file.");
  EXPECT_EQ(SysErrorMessage(kErrorNotLocked), "The segment is already unlocked.");
  EXPECT_EQ(SysErrorMessage(kErrorErrnoBase | EXDEV), std::string(std::strerror(EXDEV)) + ".");
  EXPECT_EQ(SysErrorMessage(99999), "Unknown error 99999.");
}

// The other process of the tests above; see tests/common/ChildProcess.h.
int FileChild() {
  const std::string op = kst::test::ChildVar("KST_CHILD_OP");
  const std::string path = kst::test::ChildVar("KST_CHILD_PATH");
  uint32_t result = 255;
  TFileHandle h;
  if (op == "lock") {
    result = h.Open(path, TFileAccess::kReadWrite, TFileShare::kReadWrite);
    if (result == kErrorSuccess) result = h.LockRange(std::atoll(kst::test::ChildVar("KST_CHILD_POS").c_str()), 1);
  } else if (op == "delete") {
    result = DeleteFile(path);
  } else if (op == "open-exclusive") {
    result = h.Open(path, TFileAccess::kRead, TFileShare::kExclusive);
  }
  h.Close();
  return static_cast<int>(result);
}
KST_CHILD_MAIN(FileChild);

}  // namespace
}  // namespace platform
