// Small helpers every benchmark of the engine shares: a wall clock with a
// seconds reading, a fresh temporary file name for a database or a peer's
// file (the name is reserved and then freed, so the engine creates the file),
// and the line that names the peer in the output.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>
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

// Names, at the head of a benchmark's output (and in its JSON context), the
// peer every ratio below is taken against and the peer's settings, so that a
// figure is never read without what it was compared with. One per benchmark
// file, at namespace scope: it registers while the program starts, before the
// benchmarks print their header.
struct Peer {
  explicit Peer(const std::string& settings) { benchmark::AddCustomContext("peer", settings); }
};

// "SQLite 3.x.y", the library the SQLite peers run on.
inline std::string SqliteVersion() { return std::string("SQLite ") + sqlite3_libversion(); }

}  // namespace kst::bench
