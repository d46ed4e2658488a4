/*
 * Sends the replaced forms of new through one malloc-based function and those of delete through
 * one release, so the live count sees both ends of a block's life. The counters are atomic because
 * allocations may come from several threads.
 */
#include "tests/support/failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> armed{false};
std::atomic<long> failAt{0};
std::atomic<long> asked{0};
std::atomic<long> live{0};

// Null when this allocation is the one to fail.
void* allocate(std::size_t size) {
  // The count moves only while armed, and equality fails a single request: with n = 3 the third
  // gets null and the fourth succeeds.
  if (armed.load() && ++asked == failAt.load()) return nullptr;
  // malloc(0) may return null, which would look like a failure.
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory != nullptr) ++live;
  return memory;
}

void release(void* memory) {
  // Deleting null is legal and must not lower the count.
  if (memory == nullptr) return;
  --live;
  std::free(memory);
}

void* allocateOrThrow(std::size_t size) {
  void* memory = allocate(size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

namespace failing_allocator {

void failAllocation(long n) {
  asked = 0;
  failAt = n;
  // Armed last, once the count and target are set.
  armed = true;
}

long disarm() {
  armed = false;
  return asked.load();
}

long liveAllocations() { return live.load(); }

}  // namespace failing_allocator

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { release(memory); }
