// Engine block allocation against the plain C heap.
//
// Every engine block costs a header, a tail guard, a locked counter update on
// both ends and two guard checks on free. BM_EngineVsMalloc times the same
// number of GetMem/FreeAndNillMem pairs and malloc/free pairs in one run and
// reports the ratio (engine time / malloc time) as the counter "ratio".
//
// DoNotOptimize is given a const view: its read-write form, under GCC, may
// leave a register-held pointer clobbered.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <utility>

#include "engine/core/MemoryManager.h"

namespace {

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
  using Clock = std::chrono::steady_clock;
  const int64_t size = state.range(0);
  constexpr int kPairs = 1000;
  Clock::duration engine{}, heap{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kPairs; ++i) {
      void* p = kst::MemoryManager().GetMem(size);
      benchmark::DoNotOptimize(std::as_const(p));
      kst::MemoryManager().FreeAndNillMem(p);
    }
    auto t1 = Clock::now();
    for (int i = 0; i < kPairs; ++i) {
      void* p = std::malloc(static_cast<size_t>(size));
      benchmark::DoNotOptimize(std::as_const(p));
      std::free(p);
    }
    auto t2 = Clock::now();
    engine += t1 - t0;
    heap += t2 - t1;
  }
  const double pairs = static_cast<double>(state.iterations()) * kPairs;
  state.counters["engine_ns_per_pair"] =
      std::chrono::duration<double, std::nano>(engine).count() / pairs;
  state.counters["malloc_ns_per_pair"] =
      std::chrono::duration<double, std::nano>(heap).count() / pairs;
  state.counters["ratio"] = heap.count() > 0 ? static_cast<double>(engine.count()) /
                                                   static_cast<double>(heap.count())
                                             : 0.0;
}

BENCHMARK(BM_EngineGetFree)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_EngineVsMalloc)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);

}  // namespace
