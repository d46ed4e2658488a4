// Replaces the global allocation functions of the executable that links failing_allocator.cpp:
// while armed it counts allocations and fails the n-th one (the throwing forms throw
// std::bad_alloc, the non-throwing ones answer null), and it always counts the live ones.
#pragma once

namespace failing_allocator {

// From now on, the n-th allocation fails (n >= 1); every other one succeeds.
void failAllocation(long n);
// Stops failing; returns how many allocations were asked for since failAllocation.
long disarm();
// Allocations made through the replaced functions and not yet freed.
long liveAllocations();

}  // namespace failing_allocator
