// The cases beside kernel_bench.cpp's table of warm blocks that sit in cache: the first call
// after a stretch of scalar work, blocks far beyond the last-level cache, and each kernel path
// timed in turns with its floor.
#pragma once

#include <string>
#include <vector>

#include "bench/bench_job.h"

struct NamedJob {
  std::string name;
  BenchJob run;
};

// cold/job=…/N=…/block=…: one call right after 20 ms of scalar work, as a host that calls once
// per block and does other work between may see it.
void registerColdCases(const std::vector<NamedJob>& jobs);

// job=…/N=…/block=2^20 and 2^26: ours against a stream that moves the same memory (N blocks
// read, one written) and computes next to nothing.
void registerBeyondCacheCases(const NamedJob& ours);

struct KernelAndFloor {
  NamedJob kernel;
  NamedJob floor;
};

// paired/job=…/vs=…/N=…/block=…: a kernel path and its floor (b) in alternate turns of a few
// microseconds, for N = 2 to 8; the counters give each one's time per sample and their ratio.
void registerPairedFloorCases(const std::vector<KernelAndFloor>& pairs);
