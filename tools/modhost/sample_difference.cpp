/*
 * Gathers running statistics of one channel's differences block by block and turns them into a
 * verdict. Each pair of samples feeds the signal and difference powers, the largest differences
 * and the position of the first sample out of bounds. The verdict and the ratio read only those
 * totals, so they mean something for the whole channel once its last block has been added.
 */
#include "tools/modhost/sample_difference.h"

#include <bit>
#include <cmath>
#include <limits>

#include "reference_host/number_text.h"

std::string SampleTolerance::text() const {
  if (!maxAbs && !maxUlp && !minSnrDb) return "exact (the same bits)";
  std::string samples;
  if (maxAbs) samples = "--max-abs " + shortNumber(*maxAbs);
  if (maxUlp) samples += (samples.empty() ? "" : " or ") + std::string("--max-ulp ") + std::to_string(*maxUlp);
  if (!minSnrDb) return samples;
  const std::string snr = "--min-snr-db " + shortNumber(*minSnrDb);
  return samples.empty() ? snr : samples + ", " + snr;
}

namespace {
// Floats in the order of their values as integers: negatives mirrored below zero, so that the
// distance between two keys counts the floats between them, and -0 and +0 share the key 0.
int64_t orderedKey(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const int64_t magnitude = bits & 0x7FFFFFFFu;
  return (bits & 0x80000000u) != 0 ? -magnitude : magnitude;
}
}  // namespace

uint64_t ulpDistance(float a, float b) {
  // The smallest negative and positive floats have the bits 0x80000001 and 0x00000001, so keys -1
  // and 1: two steps apart, through zero.
  const int64_t from = orderedKey(a), to = orderedKey(b);
  return static_cast<uint64_t>(from > to ? from - to : to - from);
}

bool ChannelDifference::sampleWithin(float a, float b, bool nan, double absolute, uint64_t ulps) const {
  // Equal bits are accepted before the NaN test, which is what lets a NaN match its own bits. With
  // no tolerance at all, both bounds below are empty and this is the only way to pass.
  if (std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b)) return true;
  if (nan) return false;
  if (!tolerance.boundsSamples()) return true;
  return (tolerance.maxAbs && absolute <= *tolerance.maxAbs) ||
         (tolerance.maxUlp && ulps <= static_cast<uint64_t>(*tolerance.maxUlp));
}

void ChannelDifference::add(const float* a, const float* b, int32_t count, int64_t firstSample) {
  for (int32_t k = 0; k < count; ++k) {
    const float x = a[k], y = b[k];
    // Added before equal samples are skipped, so the signal power covers the whole reference and
    // not just the samples that differ.
    if (std::isfinite(x)) signalPower += static_cast<double>(x) * x;
    if (std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y)) continue;
    anyDiffers = true;
    const bool nan = std::isnan(x) || std::isnan(y);
    const double absolute = nan ? std::numeric_limits<double>::quiet_NaN() : std::fabs(double{x} - double{y});
    const uint64_t ulps = nan ? 0 : ulpDistance(x, y);
    if (nan) {
      nanDiffers = true;
    } else {
      if (absolute > largestAbs) largestAbs = absolute;
      if (ulps > largestUlp) largestUlp = ulps;
    }
    // One NaN or infinity would spoil the sum for good, so a flag stands for it and the sum stays
    // finite.
    if (nan || std::isinf(absolute))
      differenceInfinite = true;
    else
      differencePower += absolute * absolute;
    if (!firstOutside && !sampleWithin(x, y, nan, absolute, ulps)) firstOutside = firstSample + k;
  }
}

double ChannelDifference::snrDb() const {
  constexpr double infinity = std::numeric_limits<double>::infinity();
  // Differing samples can still leave zero power, as +0 against -0 does. Testing this before the
  // silent reference also avoids dividing zero by zero.
  if (!anyDiffers || (differencePower == 0 && !differenceInfinite)) return infinity;
  if (differenceInfinite || signalPower == 0) return -infinity;
  return 10.0 * std::log10(signalPower / differencePower);
}

bool ChannelDifference::within() const {
  if (firstOutside) return false;
  return !tolerance.minSnrDb || snrDb() >= *tolerance.minSnrDb;
}
