// A pin's sample buffer with guard zones on both sides. Every sample a process call may not
// touch holds a sentinel pattern (a signalling NaN no arithmetic produces), so a write outside
// the processed range, or past either end of the buffer, shows as a changed sentinel; and a
// read of one that reaches arithmetic raises the invalid-operation flag.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host_kit/guard_values.h"

class GuardedBuffer {
 public:
  static constexpr uint32_t sentinelBits = guardZoneBits;
  static constexpr int32_t guardSamples = 256;

  enum class Placement {
    // `offsetBytes` (a multiple of 4, below 64) past the alignment the reference host gives
    // its buffers: the contract promises a module no alignment at all.
    Guarded,
    // The last sample flush against a page that cannot be read, so that a read past the end
    // ends the process there and then; no guard zone after the samples.
    EndsAtUnreadablePage,
  };

  explicit GuardedBuffer(int32_t samples, int32_t offsetBytes = 0, Placement placement = Placement::Guarded);
  // Guarded, on pages of its own, with sample `sample` (0 to `samples`) the first of a page, so
  // that the pages on either side of it can be closed to the module around each call. Its
  // alignment is what that sample's place makes it.
  struct PageBoundaryAt {
    int32_t sample;
  };
  GuardedBuffer(int32_t samples, PageBoundaryAt boundary);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // Aligned as the reference host aligns its buffers, unless offset or ending at a page.
  float* data() { return samplesStart; }
  int32_t samples() const { return sampleCount; }

  // Every sample, guards included, back to the sentinel.
  void fillSentinel();
  // Buffer samples from `at` on to `values` (repeated to the buffer's end when `repeat`), every
  // other sample and the guards to the sentinel.
  void fill(const std::vector<float>& values, int32_t at = 0, bool repeat = true);
  void fill(float value) { fill(std::vector<float>{value}); }

  // For an output after a process call of [start, start + count): every sample outside the
  // range, guards included, still the sentinel, and (with `wholeRange`) every sample inside
  // written. An empty range means nothing may be written. "" when so, else what differed.
  std::string describeStrayWrites(int32_t start, int32_t count, bool wholeRange = true) const;
  // For an input: the buffer still holds what the last fill() put there, and the guards the
  // sentinel.
  std::string describeChanges() const;

  // Which pages closeNeighbours() closes: those from the boundary sample on, guard included, or
  // those before it. A buffer without a boundary closes none.
  enum class ClosedSide { None, FromBoundary, BeforeBoundary };
  void chooseClosedSide(ClosedSide side) { closedSide = boundary != nullptr ? side : ClosedSide::None; }
  // Around a process call: the chosen pages made such that the module may neither read nor
  // write them (a store of the bits already there included), and then open again.
  void closeNeighbours();
  void openNeighbours();
  // Whether `address` lies on a page closeNeighbours() closed, and the sample it falls in (an
  // offset from data(), rounded down; negative before the buffer).
  bool closedPageHolds(const void* address) const;
  int64_t sampleOffsetOf(const void* address) const;

  // Offset from data(), may reach into the guards. Inline: the checks read every sample.
  uint32_t bitsAt(int32_t offset) const { return std::bit_cast<uint32_t>(samplesStart[offset]); }

 private:
  int32_t sampleCount;
  int32_t guardAfter;  // samples of guard past the end
  float* storage = nullptr;  // guard, samples, guard; with slack before
  size_t storageBytes = 0;
  float* samplesStart = nullptr;
  bool mapped = false;
  char* boundary = nullptr;  // the page boundary sample's address, on pages of its own
  ClosedSide closedSide = ClosedSide::None;
  bool neighboursClosed = false;
  std::vector<uint32_t> filled;  // what fill() left in the samples

  // Whether every sample outside [start, end), guards included, still holds the sentinel, and
  // (with `wholeRange`) none inside it does: what a clean call leaves, told quickly.
  bool onlyRangeWritten(int32_t start, int32_t end, bool wholeRange) const;
};
