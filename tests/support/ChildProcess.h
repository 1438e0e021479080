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

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kst::test {

// Starts this executable with `vars` added to the environment and the file
// actions given (may be null); false when it could not be started.
inline bool SpawnSelf(const std::map<std::string, std::string>& vars, const posix_spawn_file_actions_t* actions,
                      pid_t* pid) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  char* argv[] = {exe.data(), nullptr};
  return posix_spawn(pid, "/proc/self/exe", actions, nullptr, argv, envp.data()) == 0;
}

// Starts this executable with `vars` (which must include KST_CHILD_OP) added
// to the environment and returns the exit status (-1 when the child could not
// run or did not exit normally).
inline int RunChild(const std::map<std::string, std::string>& vars) {
  pid_t pid;
  if (!SpawnSelf(vars, nullptr, &pid)) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A child that keeps running while the test goes on: it talks to the test
// through its standard input and output (a line at a time) and ends when
// its input is closed (Finish) or the object goes.
class RunningChild {
 public:
  explicit RunningChild(const std::map<std::string, std::string>& vars) {
    // Close-on-exec, so that a later child does not keep this one's input
    // open; the copies made for the child's 0 and 1 are inherited.
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0) return;
    if (pipe2(from_child, O_CLOEXEC) != 0) {
      close(to_child[0]);
      close(to_child[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    if (!SpawnSelf(vars, &actions, &pid_)) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~RunningChild() { Finish(); }
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  pid_t Pid() const { return pid_; }
  // Sends `line` and a line end to the child's input; false when it could
  // not be written whole.
  bool WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    return in_ >= 0 && write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Sends a command line and answers the child's answer line ("" when the
  // command could not be sent or the child's output ended).
  std::string Ask(const std::string& line) { return WriteLine(line) ? ReadLine() : std::string(); }
  // The child's next line of output, without its end; "" at its end.
  std::string ReadLine() {
    std::string line;
    char c;
    while (out_ >= 0 && read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // The child's next line, or nothing when no whole line came before `limit`
  // passed (or the child's output ended): for a test that must not wait on a
  // child that hangs.
  std::optional<std::string> ReadLineWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (out_ < 0 || left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char c;
      if (read(out_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
  }
  // Ends a child that is still running (one the test gave up waiting for)
  // and reaps it.
  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    Finish();
  }
  // Kills the child at once, wherever it stands (SIGKILL), and answers the
  // whole lines it wrote before it died that the test had not read yet: a
  // line the child wrote survives it in the pipe, so a child that reports
  // each step before going on leaves a log its kill cannot cut (a line it
  // was still writing, without its end, is dropped). Reaps the child.
  std::vector<std::string> KillKeepingOutput() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::vector<std::string> lines;
    std::string line;
    char buffer[4096];
    for (ssize_t n; out_ >= 0 && (n = read(out_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          line += buffer[i];
          continue;
        }
        lines.push_back(line);
        line.clear();
      }
    }
    Finish();
    return lines;
  }
  // The end of the pipe the child writes its lines to, for poll.
  int OutputFd() const { return out_; }
  // Closes the child's input, waits for it and answers its exit status
  // (-1 when it did not exit normally).
  int Finish() {
    if (in_ >= 0) close(in_);
    in_ = -1;
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) status = WEXITSTATUS(status);
    else status = -1;
    pid_ = -1;
    if (out_ >= 0) close(out_);
    out_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// Waits until one of `children` has output to read (a line, or the end of
// its output) or `limit` passed; answers its index in `children`, or -1.
// Children that have ended (no output pipe) are passed over.
inline int WaitForAnyOutput(const std::vector<RunningChild*>& children, std::chrono::milliseconds limit) {
  std::vector<pollfd> fds;
  std::vector<int> index;
  for (size_t i = 0; i < children.size(); ++i) {
    if (children[i] == nullptr || children[i]->OutputFd() < 0) continue;
    fds.push_back({children[i]->OutputFd(), POLLIN, 0});
    index.push_back(static_cast<int>(i));
  }
  if (fds.empty()) return -1;
  if (poll(fds.data(), fds.size(), static_cast<int>(limit.count())) <= 0) return -1;
  for (size_t i = 0; i < fds.size(); ++i)
    if (fds[i].revents != 0) return index[i];
  return -1;
}

// Microseconds on a clock that every process of the machine reads alike
// (CLOCK_MONOTONIC): what a child reports with it can be ordered against
// what the test and the other children report.
inline int64_t SharedClockMicros() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// In the child: waits until the test closes the child's input.
inline void WaitForParent() {
  char c;
  while (read(0, &c, 1) == 1) {
  }
}

// In the child: the parent's next whole line, without its end; false at the
// end of the input (a last line without an end is not taken).
inline bool ReadParentLine(std::string* line) {
  line->clear();
  char c;
  while (read(0, &c, 1) == 1) {
    if (c == '\n') return true;
    *line += c;
  }
  return false;
}

// In the child: sends `answer` and a line end to the parent; false when it
// could not be written whole.
inline bool AnswerParent(const std::string& answer) {
  const std::string text = answer + "\n";
  return write(1, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// In the child: what a child does on the parent's command lines, by the
// line's first word; each is given the rest of the line (after one space)
// and answers one line.
using ChildCommands = std::map<std::string, std::function<std::string(const std::string& rest)>>;

// ServeParent's exit status when an answer could not be written whole.
inline constexpr int kAnswerLost = 90;

// In the child: answers the parent's lines one at a time until its input
// ends (RunningChild::Finish), then answers 0. A command that raises answers
// "E " and the exception's text, so that the parent sees the failure as
// this process met it; a word no command has answers "E unknown command
// <word>". Answers kAnswerLost when an answer could not be written.
inline int ServeParent(const ChildCommands& commands) {
  std::string line;
  while (ReadParentLine(&line)) {
    const size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    std::string answer;
    const auto command = commands.find(word);
    if (command == commands.end()) {
      answer = "E unknown command " + word;
    } else {
      try {
        answer = command->second(rest);
      } catch (const std::exception& e) {
        answer = std::string("E ") + e.what();
      }
    }
    if (!AnswerParent(answer)) return kAnswerLost;
  }
  return 0;
}

// In the child: runs `round` again and again until the parent writes a
// line (at least once, so that the work overlaps whatever the parent waits
// for meanwhile), takes that line and answers how many rounds ran; `round`
// answers false to stop early. The parent ends the work when the other
// processes have done theirs, so the overlap does not depend on how much
// work the machine gets through in a given time.
inline int64_t RepeatUntilParentWrites(const std::function<bool()>& round) {
  int64_t rounds = 0;
  for (;;) {
    ++rounds;
    if (!round()) break;
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) break;
  }
  std::string line;
  ReadParentLine(&line);
  return rounds;
}

// In the child: the value of a KST_CHILD_* variable ("" when absent).
inline std::string ChildVar(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// What a child main answers for an operation it does not play, so that the
// child main of another test file of the executable gets its turn.
inline constexpr int kNotMyChildOp = -1;

struct ChildMain {
  explicit ChildMain(int (*body)()) {
    if (!std::getenv("KST_CHILD_OP")) return;
    const int result = body();
    if (result != kNotMyChildOp) std::exit(result);
  }
};

}  // namespace kst::test

// Each use gets an object of its own name, so that several test files may be
// compiled as one.
#define KST_CHILD_MAIN_NAME2(a, b) a##b
#define KST_CHILD_MAIN_NAME(a, b) KST_CHILD_MAIN_NAME2(a, b)
#define KST_CHILD_MAIN(body) \
  static const ::kst::test::ChildMain KST_CHILD_MAIN_NAME(kst_child_main_instance_, __COUNTER__)(body)
