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

// A job and what it is measured against, and the N to time them at.
struct KernelAndFloor {
  NamedJob kernel;
  NamedJob floor;
  std::vector<int32_t> inputCounts;
};

// paired/job=…/vs=…/N=…/block=…: a job and its yardstick (a kernel path and its floor (b), the
// general rule and the one-sample rule) in alternate turns of a few microseconds; the counters
// give each one's time per sample and their ratio.
void registerPairedFloorCases(const std::vector<KernelAndFloor>& pairs);
