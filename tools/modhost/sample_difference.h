// How far one stream of samples is from another, channel by channel, judged against a
// tolerance: the statistics are gathered a block at a time, so two files of any length are
// compared in the memory of one block.
//
// With no tolerance given, samples must be equal bit for bit: +0 and -0 differ, and a NaN
// equals only a NaN of the same bits. --max-abs and --max-ulp each let a sample through whose
// difference is within them (a sample within either passes), so under either +0 and -0 match;
// a NaN still matches only the same bits. --min-snr-db judges the channel as a whole; given
// alone, it is the only test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct SampleTolerance {
  std::optional<double> maxAbs;     // largest |a - b| a sample may differ by
  std::optional<int64_t> maxUlp;    // largest distance in float32 steps
  std::optional<double> minSnrDb;   // smallest signal-to-difference ratio of a channel

  // Whether the samples themselves are held to a bound (always, unless only --min-snr-db is
  // given).
  bool boundsSamples() const { return maxAbs || maxUlp || !minSnrDb; }
  // "exact (the same bits)", "--max-abs 1e-06 or --max-ulp 4, --min-snr-db 90".
  std::string text() const;
};

// Float32 steps from `a` to `b`, counting +0 and -0 as one value; neither may be a NaN.
uint64_t ulpDistance(float a, float b);

// One channel's comparison so far, the reference `a` (whose power is the signal) against `b`.
class ChannelDifference {
 public:
  explicit ChannelDifference(const SampleTolerance& tolerance) : tolerance(tolerance) {}

  // Samples [firstSample, firstSample + count) of both streams.
  void add(const float* a, const float* b, int32_t count, int64_t firstSample);

  bool identical() const { return !anyDiffers; }
  bool nanMismatch() const { return nanDiffers; }  // a NaN against anything but its own bits
  double maxAbs() const { return largestAbs; }
  uint64_t maxUlp() const { return largestUlp; }
  // The first sample outside the samples' bound, if any.
  std::optional<int64_t> firstBeyond() const { return firstOutside; }
  // 10 log10(signal power / difference power): +inf when nothing differs, -inf when the
  // difference is infinite or the reference silent.
  double snrDb() const;
  bool within() const;

 private:
  bool sampleWithin(float a, float b, bool nan, double absolute, uint64_t ulps) const;

  SampleTolerance tolerance;
  bool anyDiffers = false, nanDiffers = false, differenceInfinite = false;
  double largestAbs = 0;
  uint64_t largestUlp = 0;
  std::optional<int64_t> firstOutside;
  double signalPower = 0, differencePower = 0;
};
