// The real file system's names: an ANSI (cp1250) name reaches the file whose
// name on disk is its UTF-8 form, for every call that takes a name, and a
// name that comes back from the system is turned back exactly or refused
// with EILSEQ (1113), never handed over as another name. The files are made
// and looked at here with their names on disk, as another program sees them.
#include "platform/sys/FileSystem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/sys/CodePage.h"
#include "platform/sys/File.h"
#include "platform/sys/SystemError.h"
#include "tests/support/TempDir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// "Játék őű" in the code page and on disk.
constexpr const char* kFolderAnsi = "J\xE1t\xE9k \xF5\xFB";
constexpr const char* kFolderUtf8 = "Játék őű";

std::string ReadOnDisk(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every name under `folder` as the disk holds it.
std::vector<std::string> NamesOnDisk(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

TEST(FileSystemNames, EveryCallReachesTheFileNamedByTheUtf8FormOfItsAnsiName) {
  kst::test::PrivateTempDir dir;
  const std::string folder = dir.path() + "/" + kFolderAnsi;
  const std::string on_disk = dir.path() + "/" + kFolderUtf8;
  ASSERT_EQ(CreateDirectories(folder + "/Data"), kErrorSuccess);
  EXPECT_TRUE(fs::is_directory(on_disk + "/Data"));

  const std::string picture = folder + "/\xE1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p.jpg";
  {
    TFileHandle file;
    ASSERT_EQ(file.Create(picture, TFileAccess::kWrite, TFileShare::kExclusive), kErrorSuccess);
    ASSERT_EQ(file.WriteAt("picture", 7, 0), kErrorSuccess);
  }
  EXPECT_EQ(ReadOnDisk(on_disk + "/árvíztűrő tükörfúrógép.jpg"), "picture");
  EXPECT_TRUE(FileExists(picture));
  EXPECT_FALSE(FileIsReadOnly(picture));
  EXPECT_TRUE(IsSameFile(picture, dir.path() + "/" + kFolderAnsi + "/./\xE1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p.jpg"));
  {
    TFileHandle file;
    ASSERT_EQ(file.Open(picture, TFileAccess::kRead, TFileShare::kReadWrite), kErrorSuccess);
    // A file open here cannot be deleted, by its name in either form.
    EXPECT_EQ(DeleteFile(picture), kErrorSharingViolation);
  }

  const std::string renamed = folder + "/Data/k\xE9p.jpg";
  ASSERT_EQ(RenameFile(picture, renamed), kErrorSuccess);
  EXPECT_EQ(ReadOnDisk(on_disk + "/Data/kép.jpg"), "picture");
  EXPECT_FALSE(fs::exists(on_disk + "/árvíztűrő tükörfúrógép.jpg"));
  EXPECT_FALSE(FileExists(picture));

  // The names on disk are the UTF-8 forms, no cp1250 byte among them.
  for (const std::string& name : NamesOnDisk(dir.path())) {
    std::string ansi;
    EXPECT_TRUE(Utf8ToCp1250Exact(name, &ansi)) << name;
  }
  EXPECT_EQ(DeleteFile(renamed), kErrorSuccess);
  EXPECT_FALSE(fs::exists(on_disk + "/Data/kép.jpg"));
  EXPECT_EQ(DeleteFile(renamed), kErrorFileNotFound);
}

TEST(FileSystemNames, ANameThatComesBackIsTurnedBackExactlyOrRefused) {
  kst::test::PrivateTempDir dir;
  const std::string long_name(300, '\xF5');  // beyond the first buffer of a link's target
  std::string long_utf8;
  for (int i = 0; i < 300; ++i) long_utf8 += "ő";
  const struct {
    const char* what;
    std::string target_on_disk;  // what the link holds
    bool named;
    std::string ansi;  // what the seam gives back
  } cases[] = {
      {"Hungarian letters", std::string("/x/") + kFolderUtf8 + "/BrumvestGame", true,
       std::string("/x/") + kFolderAnsi + "/BrumvestGame"},
      {"a long name", "/y/" + long_utf8, true, "/y/" + long_name},
      {"a letter of another script", "/x/ゲーム/BrumvestGame", false, ""},
      {"a byte that is not UTF-8", "/x/J\xE1t\xE9k/BrumvestGame", false, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string link = dir.path() + "/link" + std::to_string(n++);
    ASSERT_EQ(::symlink(c.target_on_disk.c_str(), link.c_str()), 0);
    std::string got = "untouched";
    errno = 0;
    const int result = FileSystem().ReadLink(link.c_str(), &got);
    if (c.named) {
      EXPECT_EQ(result, 0) << c.what;
      EXPECT_EQ(got, c.ansi) << c.what;
    } else {
      EXPECT_EQ(result, -1) << c.what;
      EXPECT_EQ(errno, EILSEQ) << c.what;
      EXPECT_EQ(got, "untouched") << c.what;
    }
  }
  EXPECT_EQ(ErrorFromErrno(EILSEQ), kErrorNoUnicodeTranslation);
  EXPECT_EQ(SysErrorMessage(kErrorNoUnicodeTranslation),
            "No mapping for the Unicode character exists in the target multi-byte code page.");
}

// A folder may hold a name that is not UTF-8 (written by a program that
// used another code page) beside the UTF-8 name of the same letters: the
// ANSI name reaches the UTF-8 one only, and the other cannot be named.
TEST(FileSystemNames, TwoNamesOnDiskNeverBecomeOne) {
  kst::test::PrivateTempDir dir;
  std::ofstream(dir.path() + "/ké.jpg") << "utf-8";
  std::ofstream(dir.path() + "/k\xE9.jpg") << "latin-1";
  ASSERT_EQ(NamesOnDisk(dir.path()).size(), 2u);
  TFileHandle file;
  ASSERT_EQ(file.Open(dir.path() + "/k\xE9.jpg", TFileAccess::kRead, TFileShare::kReadWrite), kErrorSuccess);
  char buffer[16];
  size_t done = 0;
  ASSERT_EQ(file.ReadAt(buffer, sizeof buffer, 0, &done), kErrorSuccess);
  EXPECT_EQ(std::string(buffer, done), "utf-8");
  ASSERT_EQ(::symlink("k\xE9.jpg", (dir.path() + "/other").c_str()), 0);
  std::string got;
  EXPECT_EQ(FileSystem().ReadLink((dir.path() + "/other").c_str(), &got), -1);
  EXPECT_EQ(errno, EILSEQ);
}

// The current folder comes back as an ANSI name; one the code page cannot
// hold is refused, and a relative path then stays relative.
TEST(FileSystemNames, TheCurrentFolderAndAbsolutePaths) {
  kst::test::PrivateTempDir dir;
  const std::string hungarian = dir.path() + "/" + kFolderUtf8;
  const std::string foreign = dir.path() + "/ゲーム";
  fs::create_directories(hungarian);
  fs::create_directories(foreign);
  const fs::path before = fs::current_path();
  struct Back {
    fs::path to;
    ~Back() { fs::current_path(to); }
  } back{before};

  fs::current_path(hungarian);
  std::string cwd;
  ASSERT_EQ(FileSystem().CurrentDirectory(&cwd), 0);
  EXPECT_EQ(cwd, dir.path() + "/" + kFolderAnsi);
  EXPECT_EQ(AbsolutePath("Data/../BrumvestData.kst"), dir.path() + "/" + kFolderAnsi + "/BrumvestData.kst");
  EXPECT_EQ(AbsolutePath("/a//b/./c.kst"), "/a/b/c.kst");

  fs::current_path(foreign);
  errno = 0;
  EXPECT_EQ(FileSystem().CurrentDirectory(&cwd), -1);
  EXPECT_EQ(errno, EILSEQ);
  EXPECT_EQ(AbsolutePath("./Data/BrumvestData.kst"), "Data/BrumvestData.kst");
}

}  // namespace
}  // namespace platform
