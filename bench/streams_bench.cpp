// The temporary stream against the plain system calls it stands on.
//
// 64 MB are written in 64 KB pieces and read back the same way. The stream
// keeps the first megabyte in engine memory, then moves to an unlinked
// temporary file; the baseline copies the first megabyte with memcpy and
// moves every byte with pwrite / pread on an unlinked file of its own.
// "ratio" is stream time / baseline time (1.0 = no overhead).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/core/CoreErrors.h"
#include "engine/core/StreamHelpers.h"
#include "engine/streams/TemporaryStream.h"
#include "platform/sys/File.h"
#include "platform/sys/SystemError.h"

namespace {

const kst::bench::Peer kPeer("plain pwrite/pread of the same bytes to a temporary file");

constexpr size_t kTotal = size_t{64} << 20;
constexpr size_t kPiece = size_t{64} << 10;
constexpr size_t kMemoryPart = 1048576;
// The pieces go to memory and temporary streams that do not run short.
constexpr kst::TKSTError kBenchWrite{1, kst::kStreamWriteFailedText};
constexpr kst::TKSTError kBenchRead{1, kst::kStreamReadFailedText};

const std::vector<uint8_t>& Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v(kTotal);
    uint32_t seed = 1;
    for (auto& b : v) b = static_cast<uint8_t>((seed = seed * 134775813u + 1) >> 24);
    return v;
  }();
  return data;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double RunTemporaryStream(std::vector<uint8_t>& out) {
  const auto& data = Data();
  const auto start = std::chrono::steady_clock::now();
  kst::TKSTTemporaryStream s;
  for (size_t done = 0; done < kTotal; done += kPiece)
    kst::StreamWriteExact(data.data() + done, kPiece, s, kBenchWrite);
  s.SetPosition(0);
  for (size_t done = 0; done < kTotal; done += kPiece)
    kst::StreamReadExact(out.data() + done, kPiece, s, kBenchRead);
  return SecondsSince(start);
}

double RunPlain(std::vector<uint8_t>& out) {
  const auto& data = Data();
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint8_t> memory(kMemoryPart);
  std::memcpy(memory.data(), data.data(), kMemoryPart);
  std::string name;
  if (platform::TemporaryDirectory(&name) != platform::kErrorSuccess) std::abort();
  name += "/KSTXXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) std::abort();
  unlink(name.c_str());
  for (size_t done = 0; done < kTotal; done += kPiece)
    if (pwrite(fd, data.data() + done, kPiece, static_cast<off_t>(done)) != kPiece) std::abort();
  for (size_t done = 0; done < kTotal; done += kPiece)
    if (pread(fd, out.data() + done, kPiece, static_cast<off_t>(done)) != kPiece) std::abort();
  close(fd);
  return SecondsSince(start);
}

void BM_TemporaryStream64MB(benchmark::State& state) {
  std::vector<uint8_t> out(kTotal);
  for (auto _ : state) state.SetIterationTime(RunTemporaryStream(out));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal * 2));
}
BENCHMARK(BM_TemporaryStream64MB)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PlainPwritePread64MB(benchmark::State& state) {
  std::vector<uint8_t> out(kTotal);
  for (auto _ : state) state.SetIterationTime(RunPlain(out));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal * 2));
}
BENCHMARK(BM_PlainPwritePread64MB)->UseManualTime()->Unit(benchmark::kMillisecond);

// Both in turn each iteration, so drifting page-cache conditions hit both.
// The first 64 MB a process writes to a new file cost several times what
// later ones do (about 230 ms against 28 on this machine, whichever side
// goes first), so one unmeasured run of each comes before the measured
// ones, and the order alternates so neither side always follows the other.
void BM_TemporaryStreamVsPlainRatio(benchmark::State& state) {
  std::vector<uint8_t> out(kTotal);
  RunTemporaryStream(out);
  RunPlain(out);
  double stream_total = 0;
  double plain_total = 0;
  bool stream_first = true;
  for (auto _ : state) {
    double a, b;
    if (stream_first) {
      a = RunTemporaryStream(out);
      b = RunPlain(out);
    } else {
      b = RunPlain(out);
      a = RunTemporaryStream(out);
    }
    stream_first = !stream_first;
    stream_total += a;
    plain_total += b;
    state.SetIterationTime(a + b);
  }
  state.counters["ratio"] = stream_total / plain_total;
}
BENCHMARK(BM_TemporaryStreamVsPlainRatio)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

}  // namespace
