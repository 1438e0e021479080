// The database file's overhead over the bare system calls.
//
// LockUnlockByte: one LockByte plus one UnlockByte on a free byte (the
// engine's header lock and slot locks), in ns per pair.
// PageRead: 4 KB reads at random page offsets of a 256 MB sparse file through
// TKSTDatabaseFile::ReadBuffer and through plain pread of the same offsets;
// the "ratio" counter is database-file time over pread time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/storage/file/DatabaseFile.h"
#include "platform/sys/File.h"

namespace {

const kst::bench::Peer kPeer("plain pread of the same page from the same file");

constexpr int64_t kFileSize = int64_t{256} << 20;
constexpr int32_t kPageSize = 4096;

// A sparse 256 MB file in the temporary folder, deleted at exit.
struct BigFile {
  std::string path;
  BigFile() {
    platform::MakeTemporaryFile(&path);
    kst::TKSTDatabaseFile f;
    f.OpenFile(path, kst::TKSTDatabaseFile::kAccessReadWrite, kst::TKSTDatabaseFile::kShareReadWrite);
    f.SetSize(kFileSize);
    f.CloseFile();
  }
  ~BigFile() { ::unlink(path.c_str()); }
};

const std::string& BigFilePath() {
  static BigFile file;
  return file.path;
}

std::vector<int64_t> RandomPageOffsets(size_t n) {
  std::mt19937_64 rng(12345);
  std::uniform_int_distribution<int64_t> page(0, kFileSize / kPageSize - 1);
  std::vector<int64_t> offsets(n);
  for (int64_t& o : offsets) o = 380 + page(rng) * kPageSize;
  return offsets;
}

void BM_LockUnlockByte(benchmark::State& state) {
  kst::TKSTDatabaseFile f;
  f.OpenFile(BigFilePath(), kst::TKSTDatabaseFile::kAccessReadWrite, kst::TKSTDatabaseFile::kShareReadWrite);
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.LockByte(1, 360));
    benchmark::DoNotOptimize(f.UnlockByte(1, 360));
  }
}
BENCHMARK(BM_LockUnlockByte);

void BM_PageRead(benchmark::State& state) {
  kst::TKSTDatabaseFile f;
  f.OpenFile(BigFilePath(), kst::TKSTDatabaseFile::kAccessReadOnly, kst::TKSTDatabaseFile::kShareReadWrite);
  const int fd = f.Handle().Descriptor();
  const std::vector<int64_t> offsets = RandomPageOffsets(4096);
  std::vector<uint8_t> page(kPageSize);
  using Clock = std::chrono::steady_clock;
  Clock::duration through_file{}, through_pread{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int64_t o : offsets) benchmark::DoNotOptimize(f.ReadBuffer(page.data(), o, kPageSize));
    const auto t1 = Clock::now();
    for (int64_t o : offsets) benchmark::DoNotOptimize(::pread(fd, page.data(), kPageSize, o));
    const auto t2 = Clock::now();
    through_file += t1 - t0;
    through_pread += t2 - t1;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * offsets.size()));
  state.counters["ns_per_read_file"] =
      std::chrono::duration<double, std::nano>(through_file).count() / double(state.iterations() * offsets.size());
  state.counters["ns_per_read_pread"] =
      std::chrono::duration<double, std::nano>(through_pread).count() / double(state.iterations() * offsets.size());
  state.counters["ratio"] =
      through_pread.count() > 0 ? double(through_file.count()) / double(through_pread.count()) : 0.0;
}
BENCHMARK(BM_PageRead);

}  // namespace
