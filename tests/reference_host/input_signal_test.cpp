// The statuses a host reports for a source, and its samples across a switch.
#include <gtest/gtest.h>

#include "reference_host/input_signal.h"
#include "reference_host/number_text.h"
#include "reference_host/waveforms.h"

namespace {

InputSignal signalOf(const std::string& text, double sampleRateHz = 100.0) {
  SignalSource source;
  std::string error;
  InputSignal signal;
  EXPECT_TRUE(parseSource(text, source, error)) << error;
  EXPECT_TRUE(buildSignal(source, sampleRateHz, 100000, nullptr, signal, error)) << error;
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

// A time falls on the sample it names exactly, even where seconds × rate rounds just above it
// in double precision; any other time on the next sample; none at or past the end.
TEST(InputSignal, TimesFallOnTheirSample) {
  struct Case {
    double seconds, rateHz;
    int64_t endSample;
    bool inside;
    int64_t position;
  };
  const Case cases[] = {
      {0.07, 44100, 100000, true, 3087},   {0.001, 44100, 100000, true, 45},  {0.0015, 1000, 100, true, 2},
      {1.0 / 3.0, 3, 100, true, 1},        {0.0, 44100, 1, true, 0},          {2.0, 1000, 2000, false, 0},
      {1e300, 44100, 1LL << 62, false, 0}, {0.25, 48000, 12001, true, 12000}, {0.02267573696, 44100, 2000, true, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s at " << c.rateHz << " Hz");
    int64_t position = -1;
    ASSERT_EQ(samplePosition(c.seconds, c.rateHz, c.endSample, position), c.inside);
    if (c.inside) {
      EXPECT_EQ(position, c.position);
    }
  }
  // Every millisecond of a second at 44.1 kHz falls on its exact sample.
  for (int ms = 0; ms < 1000; ++ms) {
    int64_t position = -1;
    ASSERT_TRUE(samplePosition(ms / 1000.0, 44100, 44100, position));
    ASSERT_EQ(position, ms * 441 / 10 + (ms * 441 % 10 != 0 ? 1 : 0)) << ms;
  }
}

// A switch on no sample of the render is the source's fault, told before any file is read.
TEST(InputSignal, ASourceSwitchingAtOrPastTheEndIsRefused) {
  struct Case {
    const char* text;
    const char* reason;  // empty when it fits; all in a render of 2 s at 44100 Hz
  };
  const Case cases[] = {
      {"sine:440@0,const:0@5", "switches at 5 s, at or after the render's end (2 s)"},
      {"sine:440@0,const:0@2", "switches at 2 s, at or after the render's end (2 s)"},
      {"sine:440@0,const:0@1.99997", ""},  // 88198.7 samples in: the last sample
      // 88199.6 samples in: before 2 s, but on sample 88200, the first past the end
      {"sine:440@0,const:0@1.99999", "switches at 1.99999 s, at or after the render's end (2 s)"},
      {"const:0.1@0,const:0.2@1e300", "switches at 1e+300 s, at or after the render's end (2 s)"},
      {"sine:440@0,voice.wav@1@5", "switches at 5 s, at or after the render's end (2 s)"},
      {"voice.wav@1@0,const:0@1,voice.wav@1@2.5", "switches at 2.5 s, at or after the render's end (2 s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SignalSource source;
    std::string error;
    ASSERT_TRUE(parseSource(c.text, source, error)) << error;
    EXPECT_EQ(switchesWithinRender(source, 44100, 88200, error), *c.reason == '\0');
    if (*c.reason != '\0') {
      EXPECT_EQ(error, c.reason);
    }
    int filesRead = 0;
    const AudioFileReader reader = [&filesRead](const std::string&, int32_t, std::unique_ptr<Waveform>& waveform,
                                                std::string&) {
      ++filesRead;
      waveform = std::make_unique<ConstantLevel>(0.25f);
      return true;
    };
    InputSignal signal;
    error.clear();
    EXPECT_EQ(buildSignal(source, 44100, 88200, reader, signal, error), *c.reason == '\0');
    EXPECT_EQ(error, c.reason);
    if (*c.reason != '\0') {
      EXPECT_EQ(filesRead, 0);
    }
  }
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
