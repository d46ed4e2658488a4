#include "validator/allocation_probe.h"

namespace {
// Plain words read and written by the one thread that drives the module; atomics keep the
// hooks sound should a module allocate on a thread of its own.
std::atomic<bool> counting{false};
std::atomic<int> pauseDepth{0};
std::atomic<int64_t> seen{0};
}  // namespace

namespace AllocationProbe {

void start() {
  seen.store(0, std::memory_order_relaxed);
  counting.store(true, std::memory_order_relaxed);
}

int64_t stop() {
  counting.store(false, std::memory_order_relaxed);
  return seen.load(std::memory_order_relaxed);
}

Pause::Pause() { pauseDepth.fetch_add(1, std::memory_order_relaxed); }
Pause::~Pause() { pauseDepth.fetch_sub(1, std::memory_order_relaxed); }

void record() {
  if (counting.load(std::memory_order_relaxed) && pauseDepth.load(std::memory_order_relaxed) == 0)
    seen.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace AllocationProbe
