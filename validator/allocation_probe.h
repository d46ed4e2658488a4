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

// What the module's own code holds on the heap: the blocks and bytes it allocated minus those it
// freed, counted only while a ModuleCode stands on the thread (and no Pause), so that the
// host's own allocations around it cost one test of a thread-local word.
struct Held {
  int64_t blocks = 0;
  int64_t bytes = 0;
};
// Whether the probe sees frees as well (else heldByModule() stays empty).
bool seesFrees();
Held heldByModule();

inline thread_local int moduleCodeDepth = 0;

// Stands while the module's code runs on this thread: makeModule, a dispatch request, an event,
// a process call.
class ModuleCode {
 public:
  ModuleCode() { ++moduleCodeDepth; }
  ~ModuleCode() { --moduleCodeDepth; }
  ModuleCode(const ModuleCode&) = delete;
  ModuleCode& operator=(const ModuleCode&) = delete;
};

// Called by the platform hooks, while module code runs, for a block of `usableBytes` taken or
// given back.
bool countingModuleCode();
void recordTaken(size_t usableBytes);
void recordGivenBack(size_t usableBytes);

}  // namespace AllocationProbe
