// The source texts of `modhost render -i`, parsed or refused with a reason.
#include <gtest/gtest.h>

#include "reference_host/signal_source.h"

namespace {

// Parses each text and compares the elements field by field with ones built by the helpers below,
// which set only some fields and leave the rest at the defaults of SourceElement.
TEST(SignalSource, WhatEachTextNames) {
  struct Case {
    const char* text;
    std::vector<SourceElement> expected;
  };
  auto sine = [](double hz, double amplitude, double start = 0) {
    SourceElement e;
    e.kind = SourceKind::Sine;
    e.frequencyHz = hz;
    e.amplitude = amplitude;
    e.startSeconds = start;
    return e;
  };
  // `kind` is not set, so the const cases pass only if constant is the kind a new SourceElement
  // starts with.
  auto constant = [](double value, double start = 0) {
    SourceElement e;
    e.value = value;
    e.startSeconds = start;
    return e;
  };
  auto file = [](const char* path, int32_t channel, double start = 0) {
    SourceElement e;
    e.kind = SourceKind::File;
    e.path = path;
    e.channel = channel;
    e.startSeconds = start;
    return e;
  };
  // A text without an amplitude gets 0.5, so this is what square:2.5 must give.
  SourceElement square = sine(2.5, 0.5);
  square.kind = SourceKind::Square;
  SourceElement noise;
  noise.kind = SourceKind::Noise;
  SourceElement seededNoise = noise;
  seededNoise.amplitude = 0.1;
  // 2^32 - 1 is the largest seed taken; the next number is refused in the test below.
  seededNoise.seed = 4294967295u;

  const std::vector<Case> cases = {
      {"sine:440", {sine(440, 0.5)}},
      {"sine:440:-0.25", {sine(440, -0.25)}},
      {"square:2.5", {square}},
      {"noise", {noise}},
      {"noise:0.1:4294967295", {seededNoise}},
      {"const:-1e-3", {constant(-0.001)}},
      {"voice.wav", {file("voice.wav", 1)}},
      {"voice.wav@2", {file("voice.wav", 2)}},
      {"C:\\audio\\voice.wav", {file("C:\\audio\\voice.wav", 1)}},
      {"sine:220@0,const:0@1.5", {sine(220, 0.5), constant(0, 1.5)}},
      {"const:1,voice.wav@2@0.5,sine:3:1@2", {constant(1), file("voice.wav", 2, 0.5), sine(3, 1, 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SignalSource source;
    std::string error;
    ASSERT_TRUE(parseSource(c.text, source, error)) << error;
    // Ends the test on a wrong count, because the loop indexes both lists up to the expected size.
    ASSERT_EQ(source.elements.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const SourceElement& got = source.elements[i];
      const SourceElement& want = c.expected[i];
      // Fields the kind does not use are compared too, so a parsed sine must leave path and
      // channel at their defaults. Doubles are compared exactly.
      EXPECT_EQ(got.kind, want.kind);
      EXPECT_EQ(got.frequencyHz, want.frequencyHz);
      EXPECT_EQ(got.amplitude, want.amplitude);
      EXPECT_EQ(got.seed, want.seed);
      EXPECT_EQ(got.value, want.value);
      EXPECT_EQ(got.path, want.path);
      EXPECT_EQ(got.channel, want.channel);
      EXPECT_EQ(got.startSeconds, want.startSeconds);
    }
  }
}

TEST(SignalSource, RefusedTextsSayWhy) {
  struct Case {
    const char* text;
    const char* reason;  // a part of the message
  };
  // 1e39 is finite as a double but beyond a float's range of about 3.4e38, while 1e999 overflows
  // the double as well. Start times begin at 0 and strictly rise, so an element at 1 s after
  // another at 1 s is refused.
  const std::vector<Case> cases = {
      {"", "empty source"},
      {"sin:440", "unknown source 'sin'"},
      {"sine", "sine takes HZ[:AMP]"},
      {"sine:", "bad frequency ''"},
      {"sine:abc", "bad frequency 'abc'"},
      {"sine:440x", "bad frequency '440x'"},
      {"sine:0", "not above 0"},
      {"sine:-3", "not above 0"},
      {"sine:inf", "bad frequency 'inf'"},
      {"sine:1e999", "bad frequency '1e999'"},
      {"sine:440:nan", "bad amplitude 'nan': not a number"},
      {"const:1e39", "bad value '1e39': must be between"},
      {"const:nan", "bad value 'nan': not a number"},
      {"const:-inf", "bad value '-inf'"},
      {"sine:440:1:2", "sine takes HZ[:AMP]"},
      {"noise:0.5:-1", "bad seed '-1'"},
      {"noise:0.5:4294967296", "bad seed"},
      {"noise:1:2:3", "noise takes [AMP[:SEED]]"},
      {"const", "const takes VALUE"},
      {"noisy:1", "unknown source 'noisy'"},
      {"const:", "bad value ''"},
      {"const: 1", "bad value ' 1'"},
      {"const:1:2", "const takes VALUE"},
      {"voice.wav@0", "bad channel '0'"},
      {"voice.wav@left", "bad channel 'left'"},
      {"voice.wav@1@2@3", "too many '@'"},
      {"sine:3@1@2", "too many '@'"},
      {"sine:3@x", "bad time 'x': not a number"},
      {"sine:3@nan", "bad time 'nan'"},
      {"sine:3@-1", "before 0"},
      {"sine:3@1", "must start at 0"},
      {"sine:3,const:0", "needs a start time"},
      {"sine:3,const:0@1,sine:4@1", "starts no later"},
      {"sine:3,,const:0@1", "empty source"},
      {"@1", "empty source"},
  };
  for (const Case& c : cases) {
    SignalSource source;
    std::string error;
    EXPECT_FALSE(parseSource(c.text, source, error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " -> " << error;
    // modhost reports a refusal as one line on stderr, so the reason may hold no line break.
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.text;
  }
}

}  // namespace
