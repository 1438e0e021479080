// Small helpers every benchmark of the engine shares: a wall clock with a
// seconds reading, and a fresh temporary file name for a database or a peer's
// file (the name is reserved and then freed, so the engine creates the file).
#pragma once

#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/sys/File.h"

namespace kst::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

inline std::string TempPath(const char* suffix = "") {
  std::string path;
  platform::MakeTemporaryFile(&path);
  ::unlink(path.c_str());
  return path + suffix;
}

}  // namespace kst::bench
