// Runs this test executable again as a separate process, so that a test can
// see what another process observes (byte-range locks, sharing modes).
//
// The child is started with posix_spawn (a fresh exec, never a fork that
// would share the parent's open files) with KST_CHILD_* variables in its
// environment. A test file that plays the child declares
//   KST_CHILD_MAIN(SomeFunction);
// which, before any test runs, sees KST_CHILD_OP, calls SomeFunction and ends
// the process with its result as the exit status.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace kst::test {

// Starts this executable with `vars` (which must include KST_CHILD_OP) added
// to the environment and returns the exit status (-1 when the child could not
// run or did not exit normally).
inline int RunChild(const std::map<std::string, std::string>& vars) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string exe = "/proc/self/exe";
  char* argv[] = {exe.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// In the child: the value of a KST_CHILD_* variable ("" when absent).
inline std::string ChildVar(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct ChildMain {
  explicit ChildMain(int (*body)()) {
    if (std::getenv("KST_CHILD_OP")) std::exit(body());
  }
};

}  // namespace kst::test

#define KST_CHILD_MAIN(body) static const ::kst::test::ChildMain kst_child_main_instance(body)
