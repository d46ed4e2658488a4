/*
 * Takes point-in-time readings of the calling process from the operating system or the allocator,
 * with one implementation for Windows and one for the rest. Nothing is kept between calls, so a
 * leak shows only when a caller compares readings. Sanitizer builds ask the sanitizer's allocator
 * instead of glibc's.
 */
#include "host_kit/memory_in_use.h"

#if defined(_WIN32)
#define PSAPI_VERSION 2  // GetProcessMemoryInfo from kernel32 itself
#include <windows.h>
#include <psapi.h>

#include <vector>
#else
#include <pthread.h>

#include <cstdio>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <cstddef>
// The sanitizer runtime's own count (its interface header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif
#endif

namespace MemoryInUse {

#if defined(_WIN32)
// The busy blocks of every heap in the process: the C runtime's heap is one of them, whichever
// way the library reaches it.
int64_t bytes() {
  std::vector<HANDLE> heaps(64);
  DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
  // A count above the vector's size means it was too small: with 70 heaps, the vector grows from
  // 64 to 70 and the query runs again.
  if (count > heaps.size()) {
    heaps.resize(count);
    count = GetProcessHeaps(count, heaps.data());
  }
  int64_t busy = 0;
  for (DWORD h = 0; h < count && h < heaps.size(); ++h) {
    // The lock keeps other threads from changing the heap during the walk; a heap that cannot be
    // locked is left out of the sum.
    if (!HeapLock(heaps[h])) continue;
    // HeapWalk starts at the first block only when the entry's lpData is null, hence the zeroing.
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[h], &entry))
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) busy += static_cast<int64_t>(entry.cbData);
    HeapUnlock(heaps[h]);
  }
  return busy;
}
std::string measure() { return "the bytes in use in the process's heaps"; }

int64_t residentBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<int64_t>(counters.WorkingSetSize);
}

int64_t lowestFreeThreadSlot() {
  const DWORD slot = TlsAlloc();
  // TLS_OUT_OF_INDEXES is unsigned, so widening it would give 4294967295 rather than -1.
  if (slot == TLS_OUT_OF_INDEXES) return -1;
  TlsFree(slot);
  return static_cast<int64_t>(slot);
}
#else
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
int64_t bytes() { return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes()); }
std::string measure() { return "the sanitizer allocator's bytes in use"; }
#else
int64_t bytes() {
  // glibc counts blocks it mapped separately in hblkhd, outside uordblks, so large allocations
  // need the second term.
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}
std::string measure() { return "the allocator's bytes in use"; }
#endif

int64_t residentBytes() {
  // Stays 0 if the file cannot be opened or no line matches; sscanf leaves it untouched on other
  // lines. A figure of 2048 kB returns 2097152.
  long residentKiB = 0;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) std::sscanf(line, "VmRSS: %ld", &residentKiB);
    std::fclose(status);
  }
  return static_cast<int64_t>(residentKiB) * 1024;
}

int64_t lowestFreeThreadSlot() {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) return -1;
  pthread_key_delete(key);
  return static_cast<int64_t>(key);
}
#endif

}  // namespace MemoryInUse
