// What a plot keeps of one signal, whatever its length: every sample while there are few
// enough to draw one by one (two per pixel column), else, per pixel column, the lowest and the
// highest finite sample. Fed block by block, so an hour costs what a second does.
#pragma once

#include <cstdint>
#include <vector>

class SampleEnvelope {
 public:
  SampleEnvelope(int64_t totalSamples, int32_t columns);

  // The next `count` samples, in order.
  void add(const float* samples, int32_t count);

  int64_t totalSamples() const { return total; }
  int32_t columns() const { return columnCount; }
  bool keepsEverySample() const { return total <= 2 * static_cast<int64_t>(columnCount); }
  const std::vector<float>& everySample() const { return kept; }
  // Per column; a column with no finite sample has 0 for both.
  double lowAt(int32_t column) const;
  double highAt(int32_t column) const;
  // Over every finite sample; 0 when there is none.
  double lowest() const { return seenFinite ? low : 0.0; }
  double highest() const { return seenFinite ? high : 0.0; }

 private:
  int64_t total;
  int32_t columnCount;
  int64_t added = 0;
  std::vector<float> kept;
  std::vector<double> lows, highs;  // +inf / -inf until a finite sample lands in the column
  double low = 0.0, high = 0.0;
  bool seenFinite = false;
};
