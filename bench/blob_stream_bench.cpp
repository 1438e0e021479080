// The compressed BLOB stream against plain zlib on the same blocks.
//
// 32 MB of JPEG-like and of text-like bytes are written through a zlib BLOB
// stream (mode 6, so 1 MB blocks) over a temporary stream, as the engine
// opens a BLOB, in whole-block pieces (the stream's copy chunk), then read
// back in 64 KB pieces. The baseline compresses the same 1 MB blocks with
// zlib's compress2 at level 6 into memory and uncompresses them again.
// "ratio" is baseline time / stream time: 1.0 means the stream costs
// nothing beyond the compression itself (goal: at least 0.9).
// "stored_per_plain" is the stored form's size over the plain size.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/core/CoreErrors.h"
#include "engine/core/StreamHelpers.h"
#include "engine/streams/CompressedBLOBStream.h"
#include "engine/streams/TemporaryStream.h"
#include "tests/support/SampleData.h"

namespace {

const kst::bench::Peer kPeer("zlib " ZLIB_VERSION ": compress2 level 6 and uncompress on the same 1 MB blocks, in memory");

constexpr size_t kTotal = size_t{32} << 20;
constexpr size_t kReadPiece = size_t{64} << 10;
constexpr uint8_t kMode = 6;
// The pieces go to memory and temporary streams that do not run short.
constexpr kst::TKSTError kBenchWrite{1, kst::kStreamWriteFailedText};
constexpr kst::TKSTError kBenchRead{1, kst::kStreamReadFailedText};
constexpr int32_t kBlock = kst::DefaultBlockSize(kMode);

const std::vector<uint8_t>& Jpeg() {
  static const std::vector<uint8_t> data = kst::test::JpegLikeBytes(kTotal);
  return data;
}

const std::vector<uint8_t>& Text() {
  static const std::vector<uint8_t> data = kst::test::TextBytes(kTotal);
  return data;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double RunStream(const std::vector<uint8_t>& data, std::vector<uint8_t>& out, double& stored) {
  const auto start = std::chrono::steady_clock::now();
  kst::TKSTTemporaryStream under(true);
  kst::TKSTBLOBDescriptor desc;
  desc.CompAlg = 1;
  desc.CompMode = kMode;
  kst::TKSTCompressedBLOBStream s(under, desc, true);
  for (size_t done = 0; done < kTotal; done += kBlock) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(kBlock, kTotal - done));
    kst::StreamWriteExact(data.data() + done, n, s, kBenchWrite);
  }
  s.SetPosition(0);
  for (size_t done = 0; done < kTotal; done += kReadPiece)
    kst::StreamReadExact(out.data() + done, kReadPiece, s, kBenchRead);
  const double seconds = SecondsSince(start);
  stored = static_cast<double>(s.GetStoredSize());
  if (std::memcmp(out.data(), data.data(), kTotal) != 0) std::abort();
  return seconds;
}

double RunPlainZlib(const std::vector<uint8_t>& data, std::vector<uint8_t>& out) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::vector<uint8_t>> packed;
  for (size_t done = 0; done < kTotal; done += kBlock) {
    const uLong n = std::min<size_t>(kBlock, kTotal - done);
    std::vector<uint8_t> block(compressBound(n));
    uLongf len = block.size();
    if (compress2(block.data(), &len, data.data() + done, n, kMode) != Z_OK) std::abort();
    block.resize(len);
    packed.push_back(std::move(block));
  }
  size_t done = 0;
  for (const auto& block : packed) {
    uLongf len = std::min<size_t>(kBlock, kTotal - done);
    if (uncompress(out.data() + done, &len, block.data(), block.size()) != Z_OK) std::abort();
    done += len;
  }
  return SecondsSince(start);
}

// Both in turn each iteration, so drifting machine conditions hit both.
void RunPair(benchmark::State& state, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(kTotal);
  double stream_total = 0;
  double plain_total = 0;
  double stored = 0;
  for (auto _ : state) {
    const double a = RunStream(data, out, stored);
    const double b = RunPlainZlib(data, out);
    stream_total += a;
    plain_total += b;
    state.SetIterationTime(a);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal * 2));
  state.counters["ratio"] = plain_total / stream_total;
  state.counters["stored_per_plain"] = stored / static_cast<double>(kTotal);
}

void BM_BlobStreamZlibJpegLike32MB(benchmark::State& state) { RunPair(state, Jpeg()); }
BENCHMARK(BM_BlobStreamZlibJpegLike32MB)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_BlobStreamZlibTextLike32MB(benchmark::State& state) { RunPair(state, Text()); }
BENCHMARK(BM_BlobStreamZlibTextLike32MB)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
