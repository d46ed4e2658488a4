// One sample buffer per host pin position, each one block long, zeroed, and aligned so a module
// may use aligned vector loads on it.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "host_kit/pin_buffer_alignment.h"

class PinBuffers {
 public:
  static constexpr std::align_val_t alignment = pinBufferAlignment;

  PinBuffers() = default;
  PinBuffers(int32_t pinCount, int32_t blockSizeSamples);

  // Null for a position the host does not hold.
  float* at(int32_t position) const;
  int32_t count() const { return static_cast<int32_t>(buffers.size()); }
  int32_t blockSizeSamples() const { return blockSize; }

 private:
  struct AlignedFree {
    void operator()(float* samples) const { ::operator delete[](samples, alignment); }
  };
  std::vector<std::unique_ptr<float[], AlignedFree>> buffers;
  int32_t blockSize = 0;
};
