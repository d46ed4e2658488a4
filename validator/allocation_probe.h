// Counts the allocations a module makes while the validator watches, typically for the length
// of one process routine call. How allocations are seen depends on the platform:
// - glibc: modhost itself defines malloc and its relatives, forwarding to glibc's own, so
//   every allocation in the process (the module's included) passes through the probe;
// - Windows: the entries of the module library's import table that allocate are pointed at
//   counting wrappers;
// - under AddressSanitizer nothing is seen, since it owns the allocator.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace AllocationProbe {

bool available();
// What the probe sees and does not see, in a sentence, for the check's output.
std::string coverage();
// Prepares the loaded library (its system handle) for watching; a no-op where the probe sees
// the whole process anyway.
void watchLibrary(void* systemHandle);

// Counts allocations between start() and stop(), leaving out those made inside a Pause.
void start();
int64_t stop();

class Pause {
 public:
  Pause();
  ~Pause();
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;
};

// Called by the platform hooks for every allocation they see.
void record();

}  // namespace AllocationProbe
