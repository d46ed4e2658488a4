#include "validator/guarded_buffer.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "host_kit/pin_buffer_alignment.h"

namespace {

const float sentinel = std::bit_cast<float>(GuardedBuffer::sentinelBits);

std::string where(int32_t offset, int32_t samples) {
  if (offset < 0) return std::to_string(-offset) + " samples before the buffer";
  if (offset >= samples) return std::to_string(offset - samples + 1) + " samples past the buffer end";
  return "sample " + std::to_string(offset);
}

}  // namespace

namespace {
constexpr size_t alignmentSamples = static_cast<size_t>(pinBufferAlignment) / sizeof(float);
}  // namespace

GuardedBuffer::GuardedBuffer(int32_t samples, int32_t offsetBytes)
    : sampleCount(samples), storage(static_cast<size_t>(samples + 2 * guardSamples) + 2 * alignmentSamples, sentinel) {
  // The guard is a whole number of aligned steps long, so aligning it aligns the samples.
  static_assert(guardSamples % alignmentSamples == 0);
  const auto address = reinterpret_cast<uintptr_t>(storage.data());
  const uintptr_t step = static_cast<uintptr_t>(pinBufferAlignment);
  first = ((step - address % step) % step) / sizeof(float) + static_cast<size_t>(offsetBytes) / sizeof(float);
}

void GuardedBuffer::fillSentinel() { std::fill(storage.begin(), storage.end(), sentinel); }

void GuardedBuffer::fill(const std::vector<float>& values) {
  fillSentinel();
  if (values.empty()) return;
  float* samples = data();
  for (int32_t k = 0; k < sampleCount;) {
    const int32_t copied = std::min(sampleCount - k, static_cast<int32_t>(values.size()));
    std::copy_n(values.begin(), copied, samples + k);
    k += copied;
  }
}

std::string GuardedBuffer::describeStrayWrites(int32_t start, int32_t count, bool wholeRange) const {
  const bool empty = count <= 0 || start < 0;
  const int32_t end = empty ? start : start + count;
  int32_t firstStray = INT32_MIN, strays = 0, firstUnwritten = INT32_MIN, unwritten = 0;
  for (int32_t offset = -guardSamples; offset < sampleCount + guardSamples; ++offset) {
    const bool inRange = !empty && offset >= start && offset < end;
    const bool untouched = bitsAt(offset) == sentinelBits;
    if (!inRange && !untouched) {
      if (strays++ == 0) firstStray = offset;
    } else if (inRange && untouched && wholeRange) {
      if (unwritten++ == 0) firstUnwritten = offset;
    }
  }
  std::string text;
  if (strays > 0)
    text = std::to_string(strays) + " samples written outside the range, the first at " +
           where(firstStray, sampleCount);
  if (unwritten > 0) {
    if (!text.empty()) text += "; ";
    text += std::to_string(unwritten) + " samples of the range left unwritten, the first at " +
            where(firstUnwritten, sampleCount);
  }
  return text;
}

std::string GuardedBuffer::describeChanges(const std::vector<float>& expected) const {
  // What fill() left: `expected` repeated over the buffer, or all sentinel when empty.
  size_t repeated = 0;
  for (int32_t offset = -guardSamples; offset < sampleCount + guardSamples; ++offset) {
    const bool inBuffer = offset >= 0 && offset < sampleCount;
    uint32_t wanted = sentinelBits;
    if (inBuffer && !expected.empty()) {
      wanted = std::bit_cast<uint32_t>(expected[repeated]);
      if (++repeated == expected.size()) repeated = 0;
    }
    if (bitsAt(offset) != wanted) return "input written at " + where(offset, sampleCount);
  }
  return "";
}
