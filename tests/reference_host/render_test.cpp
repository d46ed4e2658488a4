// Renders through the reference host against the built module library: the output against a
// plain product of what the host fed, and the statuses, idling and process calls in the
// timeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <cmath>
#include <string>
#include <vector>

#include "reference_host/render.h"
#include "tests/support/loaded_module.h"

namespace {

struct Patch {
  std::vector<std::string> sources;
  double sampleRateHz = 1000.0;
  int32_t blockSize = 64;
  double seconds = 1.5;

  struct Rendered {
    Rendering rendering;
    CollectedSamples samples;
  };

  Rendered render() const {
    std::vector<InputSignal> signals(sources.size());
    std::string error;
    for (size_t i = 0; i < sources.size(); ++i) {
      SignalSource source;
      EXPECT_TRUE(parseSource(sources[i], source, error)) << error;
      EXPECT_TRUE(buildSignal(source, sampleRateHz, std::llround(seconds * sampleRateHz), nullptr, signals[i], error))
          << error;
    }
    RenderSettings settings;
    settings.sampleRateHz = sampleRateHz;
    settings.blockSizeSamples = blockSize;
    settings.samples = std::llround(seconds * sampleRateHz);
    Rendered rendered;
    EXPECT_TRUE(::render(libraryUnderTest(), signals, settings, rendered.samples, rendered.rendering, error)) << error;
    return rendered;
  }
};

// The module's rule: the inputs multiplied in double precision, then by 10^(N-1), rounded once.
float expectedProduct(const CollectedSamples& samples, size_t k) {
  double product = 1.0, scale = 1.0;
  for (const auto& input : samples.inputs) product *= input[k];
  for (size_t j = 1; j < samples.inputs.size(); ++j) scale *= 10.0;
  return static_cast<float>(product * scale);
}

TEST(Render, OutputIsTheProductOfTheSources) {
  const std::vector<Patch> patches = {
      {{"sine:50:0.3", "sine:7:0.4"}},
      {{"sine:440:0.5"}, 44100.0, 1024, 0.1},
      {{"noise:0.5:3", "square:13", "sine:90:0.2"}, 1000.0, 37},
      {{"sine:50", "sine:5@0,const:0@0.5,sine:5@1"}},  // idles, then wakes mid-block
      {{"const:0.5@0,const:0.25@0.7", "sine:3"}},
      {{"const:0.5@0,const:0.25@0.7", "const:0.3"}},  // idles, woken by a new constant
      {{"noise:1:9", "const:0@0,noise:1:4@0.3,const:0@0.31"}, 1000.0, 1},
      {{"sine:20", "sine:30", "sine:40", "sine:50:0.9", "const:0.7"}, 1000.0, 100},
  };
  for (const Patch& patch : patches) {
    SCOPED_TRACE(patch.sources[0] + " ... block " + std::to_string(patch.blockSize));
    const auto rendered = patch.render();
    ASSERT_EQ(rendered.samples.outputs.size(), 1u);
    const std::vector<float>& output = rendered.samples.outputs[0];
    ASSERT_EQ(output.size(), static_cast<size_t>(std::llround(patch.seconds * patch.sampleRateHz)));
    size_t mismatches = 0;
    for (size_t k = 0; k < output.size(); ++k)
      if (output[k] != expectedProduct(rendered.samples, k) && ++mismatches <= 3)
        ADD_FAILURE() << "sample " << k << ": " << output[k] << " != " << expectedProduct(rendered.samples, k);
    EXPECT_EQ(mismatches, 0u);
  }
}

std::vector<TimelineEvent> eventsOf(const Rendering& rendering, TimelineKind kind) {
  std::vector<TimelineEvent> events;
  for (const TimelineEvent& event : rendering.timeline.firstEvents())
    if (event.kind == kind) events.push_back(event);
  return events;
}

// At 1000 Hz in blocks of 64: the zero arrives at clock 500 (offset 52 of block 448) and the
// sine comes back at 1000 (offset 40 of block 960).
TEST(Render, AStatusSequenceGivesTheReportsAndTheIdleSpan) {
  const Rendering rendering = Patch{{"sine:50", "sine:5@0,const:0@0.5,sine:5@1"}}.render().rendering;
  const Timeline& timeline = rendering.timeline;

  std::vector<std::pair<int64_t, int32_t>> sent;
  for (const TimelineEvent& event : eventsOf(rendering, TimelineKind::InputStatus))
    if (event.pin == 2) sent.emplace_back(event.clock, event.status);
  EXPECT_EQ(sent, (std::vector<std::pair<int64_t, int32_t>>{{0, 2}, {500, 1}, {1000, 2}}));

  for (const TimelineEvent& report : eventsOf(rendering, TimelineKind::StatusReport)) {
    EXPECT_EQ(report.pin, 0);
    EXPECT_EQ(report.reportedClock, report.clock);
  }
  EXPECT_EQ(timeline.reportedStatus(0, 1500),
            (std::vector<ClockSpan>{{0, 500, 2}, {500, 1000, 1}, {1000, 1500, 2}}));

  // Winding down takes one block: 12 samples to the end of block 448, then block 512.
  EXPECT_EQ(timeline.idleSpans(1500), (std::vector<ClockSpan>{{576, 1000}}));
  EXPECT_EQ(timeline.samplesIdled(), 1000 - 576);

  // Each block is split on the sample its event belongs to: the process calls (folded into
  // runs) end right there and start again right there.
  const auto& events = timeline.firstEvents();
  for (int64_t at : {int64_t{500}, int64_t{1000}}) {
    SCOPED_TRACE(at);
    const auto status = std::find_if(events.begin(), events.end(), [&](const TimelineEvent& e) {
      return e.kind == TimelineKind::InputStatus && e.clock == at;
    });
    ASSERT_NE(status, events.end());
    const auto before = std::find_if(std::make_reverse_iterator(status), events.rend(), [](const TimelineEvent& e) {
      return e.kind == TimelineKind::ProcessCall || e.kind == TimelineKind::ProcessSkipped;
    });
    const auto after = std::find_if(status, events.end(), [](const TimelineEvent& e) {
      return e.kind == TimelineKind::ProcessCall || e.kind == TimelineKind::ProcessSkipped;
    });
    ASSERT_TRUE(before != events.rend() && after != events.end());
    EXPECT_EQ(before->clock + before->samples, at);
    EXPECT_EQ(after->clock, at);
  }
  // 500 = 7 whole blocks and 52 samples, one call each: the calls are counted though folded.
  EXPECT_EQ(eventsOf(rendering, TimelineKind::ProcessCall).front().calls, 8);
  EXPECT_EQ(eventsOf(rendering, TimelineKind::ProcessSkipped).front().clock, 576);
  EXPECT_EQ(eventsOf(rendering, TimelineKind::Woken).size(), 1u);
  EXPECT_EQ(eventsOf(rendering, TimelineKind::Woken)[0].clock, 1000);
}

TEST(Render, AConstantPatchIdlesAfterOneBlockAndStaysIdle) {
  const auto rendered = Patch{{"const:0.5", "const:0.2"}}.render();
  EXPECT_EQ(rendered.rendering.timeline.idleSpans(1500), (std::vector<ClockSpan>{{64, 1500}}));
  EXPECT_EQ(rendered.rendering.timeline.count(TimelineKind::ProcessCall), 1);
  EXPECT_EQ(rendered.rendering.timeline.count(TimelineKind::ProcessSkipped), 23);
  EXPECT_EQ(rendered.rendering.timeline.samplesIdled(), 1500 - 64);
  EXPECT_EQ(rendered.samples.outputs[0].back(), 1.0f);
}

TEST(Render, WithoutSourcesTheRepeatingInputTakesNoPin) {
  // So the module multiplies no inputs: the constant 0.1.
  const auto rendered = Patch{{}, 1000.0, 64, 0.2}.render();
  EXPECT_TRUE(rendered.samples.inputs.empty());
  EXPECT_EQ(rendered.samples.outputs[0][100], 0.1f);
}

}  // namespace
