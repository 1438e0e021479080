// The cost of comparing engine values.
//
// BM_CompareIntegers / BM_CompareDoubles / BM_CompareStrings time
// CompareValueData on raw buffers of one kind (the index and sort path), in
// ns per compare; the strings are 20-character ANSI texts that differ near
// their end, as neighbouring index keys do.
// BM_StringsVsICU times the same string compares through CompareValueData
// and through a direct ICU collator call (the same locale and strength, the
// texts already in UTF-16; "icu_utf8_ns" is the same call on the bytes) in
// one run, in thread CPU time, and reports engine time / ICU time as the
// counter "ratio" and engine time / the call on the bytes as "ratio_bytes".
//
// The two peers do not do the same work. The engine gets zero-terminated
// cp1250 keys, as an index page holds them: it finds both lengths and the
// first difference, and answers by itself when that difference decides at
// the primary level (a letter, digit or punctuation mark that forms no
// Hungarian double letter with its neighbours, see platform/rtl/Collation),
// which is the case for every pair of these keys. The UTF-16 call gets texts
// widened long before and lengths it is told, and runs the collation.
// BM_StringsVsICUCollatorPath does the same with keys the engine cannot
// judge alone (case differences, "cs", "dz", "gy", "ny" at the difference):
// there it checks that the texts are ASCII and hands the bytes to ICU as
// UTF-8, so its ratio is what the engine adds around the collator.
// Both are ratios within one run, yet a loaded machine widens them: the
// engine's short steps around the call suffer more from busy neighbouring
// cores than ICU's own loop does, so compare figures from a quiet machine.
#include <benchmark/benchmark.h>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/ThreadCpuClock.h"
#include "engine/core/DataTypes.h"
#include "engine/core/ValueCompare.h"

namespace {

const kst::bench::Peer kPeer("ICU ucol_strcoll with the Hungarian collator on the same strings (icu_ns; icu_utf8_ns on UTF-8)");

using kst::CompareValueData;
using kst::kUserDefaultLocale;

constexpr int kValues = 1024;  // a power of two: indexes wrap with a mask

std::vector<std::string> Strings() {
  std::mt19937 rng(7);
  std::vector<std::string> out(kValues);
  for (auto& s : out) {
    s = "Kestrel picture key";  // 19 shared characters
    s.push_back(static_cast<char>('a' + rng() % 26));
  }
  return out;
}

// Keys whose first difference the engine cannot judge by itself: a case
// difference, or a letter next to a Hungarian double letter.
std::vector<std::string> CollatorStrings() {
  static const char* const kEnds[] = {"cs", "cz", "c", "Cs", "dzs", "dz", "gy", "g", "a", "A", "ny", "nz"};
  std::mt19937 rng(8);
  std::vector<std::string> out(kValues);
  for (auto& s : out) s = std::string("Kestrel picture key") + kEnds[rng() % std::size(kEnds)];
  return out;
}

template <class T>
void CompareFixed(benchmark::State& state, uint8_t kind, const std::vector<T>& values) {
  size_t i = 0;
  for (auto _ : state) {
    const T& a = values[i & (kValues - 1)];
    const T& b = values[(i + 1) & (kValues - 1)];
    benchmark::DoNotOptimize(
        CompareValueData(&a, &b, kind, kUserDefaultLocale, false, -1, false, false, kind));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CompareIntegers(benchmark::State& state) {
  std::mt19937 rng(1);
  std::vector<int32_t> v(kValues);
  for (auto& x : v) x = static_cast<int32_t>(rng());
  CompareFixed(state, kst::vkInteger, v);
}

void BM_CompareDoubles(benchmark::State& state) {
  std::mt19937 rng(2);
  std::vector<double> v(kValues);
  for (auto& x : v) x = static_cast<double>(rng()) / 7.0;
  CompareFixed(state, kst::vkFloat, v);
}

void BM_CompareStrings(benchmark::State& state) {
  const std::vector<std::string> v = Strings();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& a = v[i & (kValues - 1)];
    const std::string& b = v[(i + 1) & (kValues - 1)];
    benchmark::DoNotOptimize(CompareValueData(a.c_str(), b.c_str(), kst::vkString, kUserDefaultLocale,
                                              false, -1, false, false, kst::vkString));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

// The collator the engine's string sort uses, opened directly.
std::unique_ptr<icu::Collator> DirectCollator() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale("hu"), status));
  c->setStrength(icu::Collator::TERTIARY);
  c->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
  c->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
  return c;
}

void StringsVsICU(benchmark::State& state, const std::vector<std::string>& v) {
  std::vector<std::u16string> w;
  for (const auto& s : v) w.emplace_back(s.begin(), s.end());  // ASCII texts
  auto collator = DirectCollator();
  constexpr int kRounds = 1000;
  auto engine_loop = [&] {
    for (int i = 0; i < kRounds; ++i) {
      const std::string& a = v[i & (kValues - 1)];
      const std::string& b = v[(i + 1) & (kValues - 1)];
      benchmark::DoNotOptimize(CompareValueData(a.c_str(), b.c_str(), kst::vkString, kUserDefaultLocale,
                                                false, -1, false, false, kst::vkString));
    }
  };
  auto icu_loop = [&] {
    for (int i = 0; i < kRounds; ++i) {
      const std::u16string& a = w[i & (kValues - 1)];
      const std::u16string& b = w[(i + 1) & (kValues - 1)];
      UErrorCode status = U_ZERO_ERROR;
      benchmark::DoNotOptimize(collator->compare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                 static_cast<int32_t>(b.size()), status));
    }
  };
  auto icu_utf8_loop = [&] {
    for (int i = 0; i < kRounds; ++i) {
      UErrorCode status = U_ZERO_ERROR;
      benchmark::DoNotOptimize(collator->compareUTF8(v[i & (kValues - 1)], v[(i + 1) & (kValues - 1)], status));
    }
  };
  double engine = 0, icu = 0, icu8 = 0;
  bool engine_first = true;
  for (auto _ : state) {
    // Alternate the order so that neither loop always runs on a cold cache.
    double t0 = kst::bench::ThreadCpuNanos();
    if (engine_first) engine_loop(); else icu_loop();
    double t1 = kst::bench::ThreadCpuNanos();
    if (engine_first) icu_loop(); else engine_loop();
    double t2 = kst::bench::ThreadCpuNanos();
    icu_utf8_loop();
    double t3 = kst::bench::ThreadCpuNanos();
    engine += engine_first ? t1 - t0 : t2 - t1;
    icu += engine_first ? t2 - t1 : t1 - t0;
    icu8 += t3 - t2;
    engine_first = !engine_first;
  }
  const double n = static_cast<double>(state.iterations()) * kRounds;
  state.counters["engine_ns"] = engine / n;
  state.counters["icu_ns"] = icu / n;
  state.counters["icu_utf8_ns"] = icu8 / n;
  state.counters["ratio"] = icu > 0 ? engine / icu : 0.0;
  state.counters["ratio_bytes"] = icu8 > 0 ? engine / icu8 : 0.0;
}

void BM_StringsVsICU(benchmark::State& state) { StringsVsICU(state, Strings()); }
void BM_StringsVsICUCollatorPath(benchmark::State& state) { StringsVsICU(state, CollatorStrings()); }

BENCHMARK(BM_CompareIntegers);
BENCHMARK(BM_CompareDoubles);
BENCHMARK(BM_CompareStrings);
BENCHMARK(BM_StringsVsICU);
BENCHMARK(BM_StringsVsICUCollatorPath);

}  // namespace
