// When the multiplier must ask to idle, read from the contract: once it reports an output
// status below Varying it produces one block (the block size in force at that report) of
// samples, then ends every process call with RequestIdle until a status of Varying or more.
// A call of no samples counts nothing; the countdown never runs below zero.
#pragma once

#include <algorithm>
#include <cstdint>

#include "host_interface/pin_description.h"

class IdleCountdownModel {
 public:
  void statusReported(int32_t outputStatus, int32_t blockSize) {
    winding = outputStatus < numberOf(StreamStatus::Varying);
    countdown = blockSize;
    windingSamples = 0;
  }
  // A process call of `count` samples; true when it must end with RequestIdle.
  bool processed(int32_t count) {
    if (!winding) return false;
    if (count > 0) {
      countdown = std::max<int64_t>(countdown - count, 0);
      windingSamples += count;
    }
    return countdown <= 0;
  }
  bool windingDown() const { return winding; }
  // Samples produced since the countdown last started.
  int64_t samplesWindingDown() const { return windingSamples; }

 private:
  bool winding = false;
  int64_t countdown = 0;
  int64_t windingSamples = 0;
};
