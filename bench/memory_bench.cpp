// Engine block allocation against the plain C heap.
//
// Every engine block costs a header, a tail guard, a counter update on both
// ends and two guard checks on free. BM_EngineVsMalloc times the same number
// of GetMem/FreeAndNillMem pairs and malloc/free pairs in one run, in thread
// CPU time, and reports the ratio (engine time / malloc time) as the counter
// "ratio".
//
// DoNotOptimize is given a const view: its read-write form, under GCC, may
// leave a register-held pointer clobbered.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <utility>

#include "bench/BenchSupport.h"
#include "bench/ThreadCpuClock.h"
#include "engine/core/MemoryManager.h"

namespace {

const kst::bench::Peer kPeer("glibc malloc/free of the same sizes");

void BM_EngineGetFree(benchmark::State& state) {
  const int64_t size = state.range(0);
  for (auto _ : state) {
    void* p = kst::MemoryManager().GetMem(size);
    benchmark::DoNotOptimize(std::as_const(p));
    kst::MemoryManager().FreeAndNillMem(p);
  }
}

void BM_MallocFree(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(std::as_const(p));
    std::free(p);
  }
}

void BM_EngineVsMalloc(benchmark::State& state) {
  const int64_t size = state.range(0);
  constexpr int kPairs = 1000;
  auto engine_loop = [&] {
    for (int i = 0; i < kPairs; ++i) {
      void* p = kst::MemoryManager().GetMem(size);
      benchmark::DoNotOptimize(std::as_const(p));
      kst::MemoryManager().FreeAndNillMem(p);
    }
  };
  auto heap_loop = [&] {
    for (int i = 0; i < kPairs; ++i) {
      void* p = std::malloc(static_cast<size_t>(size));
      benchmark::DoNotOptimize(std::as_const(p));
      std::free(p);
    }
  };
  double engine = 0, heap = 0;
  bool engine_first = true;
  for (auto _ : state) {
    // Alternate the order so that neither loop always follows the other.
    const double t0 = kst::bench::ThreadCpuNanos();
    if (engine_first) engine_loop(); else heap_loop();
    const double t1 = kst::bench::ThreadCpuNanos();
    if (engine_first) heap_loop(); else engine_loop();
    const double t2 = kst::bench::ThreadCpuNanos();
    engine += engine_first ? t1 - t0 : t2 - t1;
    heap += engine_first ? t2 - t1 : t1 - t0;
    engine_first = !engine_first;
  }
  const double pairs = static_cast<double>(state.iterations()) * kPairs;
  state.counters["engine_ns_per_pair"] = engine / pairs;
  state.counters["malloc_ns_per_pair"] = heap / pairs;
  state.counters["ratio"] = heap > 0 ? engine / heap : 0.0;
}

BENCHMARK(BM_EngineGetFree)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_EngineVsMalloc)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);

}  // namespace
