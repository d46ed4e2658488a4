/*
 * Reduces a stream of samples to what a plot draws. The constructor picks the mode from the total
 * length; add() then fills either the sample list or the per-column extremes, and widens the
 * overall range in both.
 */
#include "tools/modhost/sample_envelope.h"

#include <algorithm>
#include <cmath>

SampleEnvelope::SampleEnvelope(int64_t totalSamples, int32_t columns)
    : total(totalSamples), columnCount(columns) {
  if (keepsEverySample()) {
    kept.reserve(static_cast<size_t>(std::max<int64_t>(total, 0)));
  } else {
    lows.assign(static_cast<size_t>(columns), INFINITY);
    highs.assign(static_cast<size_t>(columns), -INFINITY);
  }
}

void SampleEnvelope::add(const float* samples, int32_t count) {
  for (int32_t i = 0; i < count; ++i, ++added) {
    const float sample = samples[i];
    if (keepsEverySample()) kept.push_back(sample);
    if (!std::isfinite(sample)) continue;
    low = seenFinite ? std::min<double>(low, sample) : sample;
    high = seenFinite ? std::max<double>(high, sample) : sample;
    seenFinite = true;
    // A sample past the announced total has no column: with total 10 and 4 columns, sample 9 lands
    // in 39 / 10 = 3, but sample 10 would land in 4.
    if (keepsEverySample() || added >= total) continue;
    // Column c holds samples [total·c/columns, total·(c+1)/columns).
    const auto column = static_cast<size_t>(((added + 1) * columnCount - 1) / total);
    lows[column] = std::min<double>(lows[column], sample);
    highs[column] = std::max<double>(highs[column], sample);
  }
}

// Valid only in column mode; otherwise lows is empty.
double SampleEnvelope::lowAt(int32_t column) const {
  const double value = lows[static_cast<size_t>(column)];
  return std::isfinite(value) ? value : 0.0;
}

double SampleEnvelope::highAt(int32_t column) const {
  const double value = highs[static_cast<size_t>(column)];
  return std::isfinite(value) ? value : 0.0;
}
