// Where the fill of a result table reports rows that took measurable time:
// an engine log a program may install. Nothing is installed by default, and
// the trace never goes to the standard streams, which belong to the program.
#pragma once

#include <cstdint>

namespace kst {

using TKSTSlowRowTrace = void (*)(int64_t row, uint32_t milliseconds);

// Answers the previous sink; nullptr switches the trace off.
TKSTSlowRowTrace InstallSlowRowTrace(TKSTSlowRowTrace trace);
bool SlowRowTraceInstalled();
void TraceSlowRow(int64_t row, uint32_t milliseconds);

}  // namespace kst
