// A pin's sample buffer with guard zones on both sides. Every sample a process call may not
// touch holds a sentinel pattern (a signalling NaN no arithmetic produces), so a write outside
// the processed range, or past either end of the buffer, shows as a changed sentinel.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "host_kit/guard_values.h"

class GuardedBuffer {
 public:
  static constexpr uint32_t sentinelBits = guardZoneBits;
  static constexpr int32_t guardSamples = 256;

  // `offsetBytes` (a multiple of 4, below 64) past the alignment the reference host gives its
  // buffers: the contract promises a module no alignment at all.
  explicit GuardedBuffer(int32_t samples, int32_t offsetBytes = 0);

  // Aligned as the reference host aligns its buffers, unless offset.
  float* data() { return storage.data() + first + guardSamples; }
  int32_t samples() const { return sampleCount; }

  // Every sample, guards included, back to the sentinel.
  void fillSentinel();
  // Buffer samples to `values` (repeated as needed); guards to the sentinel.
  void fill(const std::vector<float>& values);
  void fill(float value) { fill(std::vector<float>{value}); }

  // For an output after a process call of [start, start + count): every sample outside the
  // range, guards included, still the sentinel, and (with `wholeRange`) every sample inside
  // written. An empty range means nothing may be written. "" when so, else what differed.
  std::string describeStrayWrites(int32_t start, int32_t count, bool wholeRange = true) const;
  // For an input: the buffer still holds `expected` and the guards the sentinel.
  std::string describeChanges(const std::vector<float>& expected) const;

  // Offset from data(), may reach into the guards. Inline: the checks read every sample.
  uint32_t bitsAt(int32_t offset) const {
    return std::bit_cast<uint32_t>(storage[first + static_cast<size_t>(offset + guardSamples)]);
  }

 private:
  int32_t sampleCount;
  std::vector<float> storage;  // slack, guard, samples, guard, slack
  size_t first = 0;            // where the front guard starts in `storage`
};
