/*
 * Keeps the one installed slow-row sink in an atomic pointer; installing swaps it, and a trace
 * with none installed does nothing.
 */
#include "engine/sql/algebra/SlowRowTrace.h"

#include <atomic>

namespace kst {

namespace {
std::atomic<TKSTSlowRowTrace> g_trace{nullptr};
}  // namespace

TKSTSlowRowTrace InstallSlowRowTrace(TKSTSlowRowTrace trace) { return g_trace.exchange(trace); }

bool SlowRowTraceInstalled() { return g_trace.load() != nullptr; }

void TraceSlowRow(int64_t row, uint32_t milliseconds) {
  if (TKSTSlowRowTrace trace = g_trace.load()) trace(row, milliseconds);
}

}  // namespace kst
