#include "validator/memory_in_use.h"

#if defined(_WIN32)
#include <windows.h>

#include <vector>
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <cstddef>
// The sanitizer runtime's own count (its interface header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace MemoryInUse {

#if defined(_WIN32)
// The busy blocks of every heap in the process: the C runtime's heap is one of them, whichever
// way the library reaches it.
int64_t bytes() {
  std::vector<HANDLE> heaps(64);
  DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
  if (count > heaps.size()) {
    heaps.resize(count);
    count = GetProcessHeaps(count, heaps.data());
  }
  int64_t busy = 0;
  for (DWORD h = 0; h < count && h < heaps.size(); ++h) {
    if (!HeapLock(heaps[h])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[h], &entry))
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) busy += static_cast<int64_t>(entry.cbData);
    HeapUnlock(heaps[h]);
  }
  return busy;
}
std::string measure() { return "the bytes in use in the process's heaps"; }
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
int64_t bytes() { return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes()); }
std::string measure() { return "the sanitizer allocator's bytes in use"; }
#else
int64_t bytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}
std::string measure() { return "the allocator's bytes in use"; }
#endif

}  // namespace MemoryInUse
