// Work that takes a known time whatever the machine: spinning on the monotonic clock, so that
// a faulty library is slow by the same margin on a fast machine as on a loaded one.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

inline int64_t monotonicNanoseconds() {
#if defined(_WIN32)
  LARGE_INTEGER ticks, frequency;
  QueryPerformanceCounter(&ticks);
  QueryPerformanceFrequency(&frequency);
  return static_cast<int64_t>(static_cast<double>(ticks.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart));
#else
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
#endif
}

inline void spinFor(int64_t nanoseconds) {
  const int64_t until = monotonicNanoseconds() + nanoseconds;
  while (monotonicNanoseconds() < until) {
  }
}
