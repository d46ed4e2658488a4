// The bounds an isolated child runs within, and how a child that met one is named: its address
// space (the memory limit), its CPU time (a run limited from its start gets the timeout's worth)
// and the size of the files it writes. A limit the system enforces with a signal (SIGXCPU,
// SIGXFSZ), or a child found at its memory bound when it died, is named as that limit, not as a
// crash of the module's.
#pragma once

#include <cstdint>
#include <string>

// The memory limit a child gets unless its run says otherwise; `--memory-limit` sets it.
inline constexpr uint64_t defaultChildMemoryBytes = uint64_t{4} << 30;
uint64_t childMemoryLimit();
void setChildMemoryLimit(uint64_t bytes);

// The bound a child of the 32-bit Windows build gets for `bytes`: no more than the 2 GiB such a
// process (not large-address-aware) can have, so that the default bounds it too. The native
// modhost watching a hand-over to wine holds the child to the same figure.
inline constexpr uint64_t windowsChildMemoryMost = uint64_t{2} << 30;
uint64_t windowsChildMemoryBound(uint64_t bytes);

// How a child that met its memory bound is named, on every system alike: "its memory reached
// the limit of 256 MiB (--memory-limit)".
std::string memoryLimitText(uint64_t bytes);

// Whether this build can bound a child's address space at all: a sanitizer's shadow memory
// needs far more than any bound.
bool memoryLimitEnforced();

// "4 GiB", "512 MiB", "1000000 bytes": a bound as the user reads it.
std::string bytesText(uint64_t bytes);

// Parses "4G", "512M", "65536K", "1000000" (bytes; K, M, G, T are powers of 1024): the bytes,
// or 0 when the text is none of these.
uint64_t parsedByteSize(const std::string& text);

#if !defined(_WIN32)
// In the child, before the work: at most `memoryBytes` of address space (0: none), `cpuSeconds`
// of CPU time (0: none) and files of `fileBytes` (0: as inherited).
void applyChildLimits(uint64_t memoryBytes, double cpuSeconds, uint64_t fileBytes);
// A process's memory now, from /proc/PID/statm; zeros when it cannot be read. `committed` is
// its private writable mappings (statm's data), which under wine is what a Windows process has
// committed, touched or not.
struct ProcessMemory {
  uint64_t addressSpace = 0;
  uint64_t committed = 0;
};
ProcessMemory memoryOf(int pid);
// How a child killed by `signal` after `cpuUsed` seconds of CPU time met a limit, or empty when
// it met none: "the CPU time limit of 61 s was reached (SIGXCPU)". The bounds are those
// applyChildLimits was given. A SIGKILL at the CPU limit is the hard limit's (a `ulimit -t`
// sets both at once), and named alike.
std::string limitSignalText(int signal, double cpuUsed, double cpuSeconds, uint64_t fileBytes);
#endif
