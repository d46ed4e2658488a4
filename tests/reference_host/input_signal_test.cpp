// The statuses a host reports for a source, and its samples across a switch.
#include <gtest/gtest.h>

#include "reference_host/input_signal.h"

namespace {

InputSignal signalOf(const std::string& text, double sampleRateHz = 100.0) {
  SignalSource source;
  std::string error;
  InputSignal signal;
  EXPECT_TRUE(parseSource(text, source, error)) << error;
  EXPECT_TRUE(buildSignal(source, sampleRateHz, nullptr, signal, error)) << error;
  return signal;
}

TEST(InputSignal, StatusesAHostReports) {
  struct Case {
    const char* text;
    int32_t initial;
    std::vector<std::pair<int64_t, int32_t>> changes;  // clock, status; at 100 Hz
  };
  const std::vector<Case> cases = {
      {"sine:3", 2, {}},
      {"const:0.5", 0, {}},
      {"sine:3@0,const:0@1", 2, {{100, 1}}},
      {"const:0@0,const:0.5@1,const:0.5@2,sine:1@3,noise@4", 0, {{100, 1}, {300, 2}}},
      {"const:0@0,sine:1@0.015", 0, {{2, 2}}},  // the first sample at or after the time
      {"sine:1@0,sine:2@1", 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const InputSignal signal = signalOf(c.text);
    EXPECT_EQ(signal.initialStatus(), c.initial);
    std::vector<std::pair<int64_t, int32_t>> changes;
    for (int64_t block = 0; block < 1000; block += 64)  // asked block by block, none twice
      for (const StatusChange& change : signal.changesIn(block, block + 64)) changes.emplace_back(change.clock, change.status);
    EXPECT_EQ(changes, c.changes);
  }
}

TEST(InputSignal, SamplesSwitchOnTheirClockAcrossCalls) {
  InputSignal signal = signalOf("const:1@0,const:2@0.05,const:3@0.06");
  std::vector<float> samples(10);
  signal.render(0, 3, samples.data());
  signal.render(3, 7, samples.data() + 3);
  EXPECT_EQ(samples, (std::vector<float>{1, 1, 1, 1, 1, 2, 3, 3, 3, 3}));
}

TEST(InputSignal, NoiseRepeatsForItsSeedAndStaysInRange) {
  InputSignal a = signalOf("noise:0.5:7"), b = signalOf("noise:0.5:7"), c = signalOf("noise:0.5:8");
  std::vector<float> x(4096), y(4096), z(4096);
  a.render(0, 4096, x.data());
  b.render(0, 4096, y.data());
  c.render(0, 4096, z.data());
  EXPECT_EQ(x, y);
  EXPECT_NE(x, z);
  for (float sample : x) {
    EXPECT_GE(sample, -0.5f);
    EXPECT_LT(sample, 0.5f);
  }
}

}  // namespace
