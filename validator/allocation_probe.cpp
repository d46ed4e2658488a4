#include "validator/allocation_probe.h"

namespace {
// Plain words read and written by the one thread that drives the module; atomics keep the
// hooks sound should a module allocate on a thread of its own.
std::atomic<bool> counting{false};
std::atomic<int> pauseDepth{0};
std::atomic<int64_t> seen{0};
thread_local AllocationProbe::Held heldByModuleCode;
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

bool countingModuleCode() { return moduleCodeDepth > 0 && pauseDepth.load(std::memory_order_relaxed) == 0; }

void recordTaken(size_t usableBytes) {
  ++heldByModuleCode.blocks;
  heldByModuleCode.bytes += static_cast<int64_t>(usableBytes);
}

void recordGivenBack(size_t usableBytes) {
  --heldByModuleCode.blocks;
  heldByModuleCode.bytes -= static_cast<int64_t>(usableBytes);
}

Held heldByModule() { return heldByModuleCode; }

}  // namespace AllocationProbe
