#include "platform/ui/RuntimeDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

constexpr mode_t kPrivate = S_IRWXU;  // 0700, the mode Qt requires

// The folder at `path` is a real folder (not a link) owned by this user;
// it is made private when it is not.
bool TakeOwnFolder(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
  if ((info.st_mode & 07777) != kPrivate && ::chmod(path.c_str(), kPrivate) != 0) return false;
  return true;
}

}  // namespace

std::string EnsureRuntimeDir() {
  if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set != nullptr && *set != '\0') return set;
  std::string base = "/tmp";
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') base = tmp;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string stem = base + "/runtime-" + std::to_string(::geteuid());

  std::string folder;
  if (::mkdir(stem.c_str(), kPrivate) == 0 || errno == EEXIST) {
    // Made now (the umask may have taken bits away) or there before.
    if (TakeOwnFolder(stem)) folder = stem;
  }
  if (folder.empty()) {
    // The name is taken by something that is not ours: a new folder of a
    // unique name, which mkdtemp makes with mode 0700.
    std::vector<char> name(stem.begin(), stem.end());
    for (char c : std::string("-XXXXXX")) name.push_back(c);
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) return std::string();
    folder = name.data();
  }
  if (::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1) != 0) return std::string();
  return folder;
}

}  // namespace platform
