// What a process holds right now, for telling a leak from steady use: the memory its
// allocators hand out, what is resident, and the thread-local storage slots it has taken.
#pragma once

#include <cstdint>
#include <string>

namespace MemoryInUse {
// Bytes handed out by the allocators and not yet given back.
int64_t bytes();
// What bytes() measures, for a report.
std::string measure();

// The process's resident memory (the working set on Windows), in bytes; 0 where the system
// gives no figure.
int64_t residentBytes();

// The lowest thread-local storage slot still free (TlsAlloc's index on Windows, a pthread key
// elsewhere), found by taking it and giving it straight back. The system hands out the lowest
// free one, so a library that takes a slot at every load and never returns it moves this up by
// one each time, until the process has none left (1,088 on Windows, 1,024 keys with glibc) and
// whatever needs one next fails. -1 if none could be taken.
int64_t lowestFreeThreadSlot();
}  // namespace MemoryInUse
