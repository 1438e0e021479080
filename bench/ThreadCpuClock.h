// The calling thread's CPU time, for benchmarks that time two loops side by
// side and report their ratio: time spent descheduled on a busy machine is
// then not charged to whichever loop happened to run at that moment.
#pragma once

#include <ctime>

namespace kst::bench {

inline double ThreadCpuNanos() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

}  // namespace kst::bench
