// Whole-buffer compression through the engine's dispatch against the raw
// library calls on the same 8 MB (compress2 / uncompress, and bzip2's
// buffer-to-buffer functions), for text-like and JPEG-like data, every
// algorithm and mode.
//
// Counters: MB/s of the dispatch (bytes_per_second, plain bytes), and for zlib
// and bzip2 `vs_raw` = raw time / dispatch time (1.0 = no overhead; the goal
// is >= 0.95) and `size_vs_raw` = dispatch output / raw output. PPMd has no
// library to compare with; its MB/s is the figure to watch.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/streams/Compression.h"
#include "tests/support/SampleData.h"

namespace {

const kst::bench::Peer kPeer("the raw libraries (zlib " ZLIB_VERSION ", bzip2) on the same blocks at the same levels (vs_raw = raw time / ours)");

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr size_t kSize = 8 << 20;

const Bytes& Sample(int kind) {
  static const Bytes text = kst::test::TextBytes(kSize);
  static const Bytes jpeg = kst::test::JpegLikeBytes(kSize);
  return kind == 0 ? text : jpeg;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The raw library call; returns the output size.
size_t RawCompress(uint8_t alg, int mode, const Bytes& in, Bytes& out) {
  if (alg == kst::kCompAlgZlib) {
    uLongf n = compressBound(in.size());
    out.resize(n);
    if (compress2(out.data(), &n, in.data(), in.size(), mode) != Z_OK) std::abort();
    return n;
  }
  unsigned n = static_cast<unsigned>(in.size() + in.size() / 100 + 600);
  out.resize(n);
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n,
                               const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                               static_cast<unsigned>(in.size()), mode, 0, 0) != BZ_OK)
    std::abort();
  return n;
}

void RawDecompress(uint8_t alg, const Bytes& in, size_t in_size, Bytes& out, size_t plain_size) {
  out.resize(plain_size);
  if (alg == kst::kCompAlgZlib) {
    uLongf n = plain_size;
    if (uncompress(out.data(), &n, in.data(), in_size) != Z_OK || n != plain_size) std::abort();
    return;
  }
  unsigned n = static_cast<unsigned>(plain_size);
  if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &n,
                                 const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                 static_cast<unsigned>(in_size), 0, 0) != BZ_OK ||
      n != plain_size)
    std::abort();
}

// args: algorithm, mode, data kind (0 text, 1 JPEG-like)
void BM_Compress(benchmark::State& state) {
  const auto alg = static_cast<uint8_t>(state.range(0));
  const auto mode = static_cast<uint8_t>(state.range(1));
  const Bytes& in = Sample(static_cast<int>(state.range(2)));
  Bytes out, raw;
  int32_t out_size = 0;
  size_t raw_size = 0;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!kst::CompressBuffer(alg, mode, in.data(), static_cast<int32_t>(in.size()), out, out_size)) std::abort();
    auto t1 = Clock::now();
    state.SetIterationTime(Seconds(t0, t1));
    ours += Seconds(t0, t1);
    if (alg != kst::kCompAlgPpm) {
      t0 = Clock::now();
      raw_size = RawCompress(alg, mode, in, raw);
      theirs += Seconds(t0, Clock::now());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio_out_in"] = static_cast<double>(out_size) / static_cast<double>(in.size());
  if (alg != kst::kCompAlgPpm) {
    state.counters["vs_raw"] = theirs / ours;
    state.counters["size_vs_raw"] = static_cast<double>(out_size) / static_cast<double>(raw_size);
  }
}

void BM_Decompress(benchmark::State& state) {
  const auto alg = static_cast<uint8_t>(state.range(0));
  const auto mode = static_cast<uint8_t>(state.range(1));
  const Bytes& in = Sample(static_cast<int>(state.range(2)));
  Bytes packed, out, raw;
  int32_t packed_size = 0;
  if (!kst::CompressBuffer(alg, mode, in.data(), static_cast<int32_t>(in.size()), packed, packed_size)) std::abort();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    int32_t out_size = static_cast<int32_t>(in.size());
    auto t0 = Clock::now();
    if (!kst::DecompressBuffer(alg, packed.data(), packed_size, out, out_size)) std::abort();
    auto t1 = Clock::now();
    state.SetIterationTime(Seconds(t0, t1));
    ours += Seconds(t0, t1);
    if (alg != kst::kCompAlgPpm) {
      t0 = Clock::now();
      RawDecompress(alg, packed, static_cast<size_t>(packed_size), raw, in.size());
      theirs += Seconds(t0, Clock::now());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  if (alg != kst::kCompAlgPpm) state.counters["vs_raw"] = theirs / ours;
}

// zlib and bzip2 against their raw calls; several iterations, the machine
// being shared.
void LibraryModes(benchmark::internal::Benchmark* b) {
  for (int alg = 1; alg <= 2; ++alg)
    for (int mode = 1; mode <= 9; ++mode)
      for (int kind = 0; kind <= 1; ++kind) b->Args({alg, mode, kind});
  b->ArgNames({"alg", "mode", "jpeg"})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

// PPMd takes seconds per 8 MB of JPEG-like data: one iteration each.
void PpmModes(benchmark::internal::Benchmark* b) {
  for (int mode = 1; mode <= 9; ++mode)
    for (int kind = 0; kind <= 1; ++kind) b->Args({3, mode, kind});
  b->ArgNames({"alg", "mode", "jpeg"})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK(BM_Compress)->Apply(LibraryModes);
BENCHMARK(BM_Decompress)->Apply(LibraryModes);
BENCHMARK(BM_Compress)->Apply(PpmModes);
BENCHMARK(BM_Decompress)->Apply(PpmModes);

}  // namespace
