// The runtime folder a program gives Qt when it was started without a
// desktop session: made private, taken again when it is the user's own,
// never taken when it is not.
#include "platform/ui/RuntimeDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/TempDir.h"

namespace platform {
namespace {

// Puts XDG_RUNTIME_DIR back as it was when the test ends.
class SavedRuntimeVariable {
 public:
  // Only a set variable is saved; when it was unset, saved_ stays empty and the destructor unsets
  // it again rather than setting it to an empty value.
  SavedRuntimeVariable() {
    if (const char* value = std::getenv("XDG_RUNTIME_DIR")) saved_ = value;
  }
  ~SavedRuntimeVariable() {
    if (saved_)
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }

 private:
  std::optional<std::string> saved_;
};

// lstat describes a symbolic link itself, not its target, so a link at the stem name is seen as a
// link. A failing call records a test failure and returns the zeroed struct.
struct stat Info(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// Each case prepares what already sits at runtime-<euid> in a fresh temporary folder, then calls
// EnsureRuntimeDir with XDG_RUNTIME_DIR unset.
TEST(RuntimeDir, WithoutASessionAPrivateFolderIsMadeOrTakenAndNamed) {
  SavedRuntimeVariable saved;
  const struct Case {
    const char* what;
    std::function<void(const std::string& stem)> prepare;
    bool at_stem;  // the folder is runtime-<uid> itself
  } cases[] = {
      {"nothing there", [](const std::string&) {}, true},
      {"the user's folder, open to others",
       [](const std::string& stem) {
         // mkdir's mode is cut by the umask, so chmod sets 0755 exactly; the folder is expected to
         // be taken and tightened to 0700.
         ASSERT_EQ(::mkdir(stem.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(stem.c_str(), 0755), 0);
       },
       true},
      {"the user's folder, private", [](const std::string& stem) { ASSERT_EQ(::mkdir(stem.c_str(), 0700), 0); }, true},
      {"a file of that name", [](const std::string& stem) { std::ofstream(stem) << "x"; }, false},
      {"a link to a folder of the user's",
       [](const std::string& stem) {
         // The link points to a private folder of the user's, yet at_stem is false: a link at the
         // stem name is not taken.
         const std::string elsewhere = stem + "-elsewhere";
         ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
         ASSERT_EQ(::symlink(elsewhere.c_str(), stem.c_str()), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder per case keeps one case from seeing what an earlier case left at the stem.
    kst::test::PrivateTempDir tmp;  // TMPDIR while it lives
    const std::string stem = tmp.path() + "/runtime-" + std::to_string(::geteuid());
    c.prepare(stem);
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string folder = EnsureRuntimeDir();
    ASSERT_FALSE(folder.empty());
    ASSERT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr);
    EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), folder);
    if (c.at_stem) {
      EXPECT_EQ(folder, stem);
    } else {
      EXPECT_NE(folder, stem);
      // rfind at position 0 is a prefix test: a folder that cannot be taken must be replaced by
      // one named the stem plus a dash plus more, such as runtime-1000-….
      EXPECT_EQ(folder.rfind(stem + "-", 0), 0u) << folder;
    }
    const struct stat info = Info(folder);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    // The mask 07777 keeps setuid, setgid and sticky bits too, so any of them set fails the 0700
    // comparison.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
}

// A set variable is returned unchanged and nothing is created, even though the session folder it
// names does not exist.
TEST(RuntimeDir, ASessionsFolderIsLeftAsItIs) {
  SavedRuntimeVariable saved;
  kst::test::PrivateTempDir tmp;
  const std::string session = tmp.path() + "/session";
  ::setenv("XDG_RUNTIME_DIR", session.c_str(), 1);
  EXPECT_EQ(EnsureRuntimeDir(), session);
  EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), session);
  EXPECT_TRUE(tmp.Entries().empty()) << "nothing made";
}

}  // namespace
}  // namespace platform
