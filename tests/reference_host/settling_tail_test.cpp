// A status reported from inside a process call, through the reference host: a module with a
// tail that settles part way through a call says so at that sample, winds down for one block
// and idles, and an idle block keeps what the last one wrote. A report the host cannot place
// is kept as the module's fault and changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reference_host/render.h"
#include "sdk/module_exports.h"
#include "sdk/output_statuses.h"
#include "sdk/process_routine.h"

namespace {

constexpr int32_t blockSamples = 64;
constexpr int64_t renderSamples = 5 * blockSamples;
constexpr int64_t settleClock = 100;  // offset 36 of the second block
constexpr float settledValue = 0.5f;

// A raw SetPinStatus the module sends besides its own reports, to see what the host does with
// one it cannot place: from the first process call, or from the first status event.
struct Misreport {
  bool send = false;
  bool fromEvent = false;
  int32_t pin = 0;
  int64_t clockAfterCurrent = 0;  // from the call's first sample, or the event's
};
Misreport misreport;

// Writes clock / 1000 on every sample before `settleClock` and `settledValue` from there on,
// and reports the settled output from the call that reaches it.
class SettlingTail : public SEModule_base {
 public:
  enum Pin : int32_t { OutputPin, InputPin };
  using SEModule_base::SEModule_base;

  bool describePin(int32_t index, PinDescription* out) override {
    if (index != OutputPin && index != InputPin) return false;
    out->variable = index == OutputPin ? &output : nullptr;
    out->direction = numberOf(index == OutputPin ? PinDirection::Output : PinDirection::Input);
    out->dataType = numberOf(PinDataType::AudioStream);
    out->name = index == OutputPin ? "Tail" : "Input";
    out->defaultValue = "0";
    return true;
  }
  void open() override {
    statuses.open(*this);
    SEModule_base::open();
    statuses.report(*this, 0, numberOf(StreamStatus::Varying));
  }
  void onPinStatusChange(SEPin*) override {
    if (misreport.send && misreport.fromEvent) sendMisreport(callHost(HostOpcode::GetSampleClock));
    misreport.send = misreport.send && !misreport.fromEvent;
  }
  void process(int32_t start, int32_t count) noexcept {
    const auto first = static_cast<int64_t>(callHost(HostOpcode::GetBufferStartClock, OutputPin));
    for (int32_t k = start; k < start + count; ++k)
      output[k] = first + k < settleClock ? static_cast<float>(first + k) / 1000.0f : settledValue;
    if (settleClock >= first + start && settleClock < first + start + count)
      statuses.settle(*this, 0, static_cast<int32_t>(settleClock - first), start + count);
    if (misreport.send && !misreport.fromEvent) {
      sendMisreport(first + start);
      misreport.send = false;
    }
  }

 private:
  void sendMisreport(int64_t current) {
    callHost(HostOpcode::SetPinStatus, misreport.pin, numberOf(StreamStatus::ChangedOnce),
             reinterpret_cast<void*>(static_cast<intptr_t>(current + misreport.clockAfterCurrent)));
  }

  float* output = nullptr;
  tanvelle::OutputStatuses<1> statuses{tanvelle::statusRoutines<&SettlingTail::process, &SettlingTail::statuses>(),
                                       {OutputPin}};
};

constexpr tanvelle::ModuleDeclaration declared[] = {tanvelle::declareModule<SettlingTail>("zb:Tail", "settles")};
InterfaceBlock* TANVELLE_CDECL makeSettlingTail(int32_t index, int32_t kind, HostCallback callback, void* host) {
  return tanvelle::makeDeclaredModule(declared, 1, index, kind, callback, host);
}

struct Rendered {
  Rendering rendering;
  CollectedSamples samples;
};

Rendered renderTail() {
  std::vector<InputSignal> signals;
  RenderSettings settings;
  settings.sampleRateHz = 1000.0;
  settings.blockSizeSamples = blockSamples;
  settings.samples = renderSamples;
  Rendered rendered;
  std::string error;
  EXPECT_TRUE(render(&makeSettlingTail, signals, settings, rendered.samples, rendered.rendering, error)) << error;
  return rendered;
}

std::vector<TimelineEvent> eventsOf(const Timeline& timeline, TimelineKind kind) {
  std::vector<TimelineEvent> events;
  for (const TimelineEvent& event : timeline.firstEvents())
    if (event.kind == kind) events.push_back(event);
  return events;
}

TEST(SettlingTail, TheReportLandsOnItsSampleAndTheModuleIdlesOneBlockLater) {
  misreport = {};
  const Rendered rendered = renderTail();
  const Timeline& timeline = rendered.rendering.timeline;

  EXPECT_EQ(timeline.reportedStatus(0, renderSamples),
            (std::vector<ClockSpan>{{0, settleClock, 2}, {settleClock, renderSamples, 1}}));
  const std::vector<TimelineEvent> reports = eventsOf(timeline, TimelineKind::StatusReport);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].clock, settleClock) << "on its sample, not at the call's start (64)";
  EXPECT_EQ(reports[1].reportedClock, settleClock);
  EXPECT_TRUE(eventsOf(timeline, TimelineKind::RefusedReport).empty());

  // The winding-down routine, installed during the call over 64-127, is the one the host calls
  // from 128 on; it counts the 28 samples of that call and the 64 of the next, asks to idle
  // there, and the host makes no call after it.
  const std::vector<TimelineEvent> changes = eventsOf(timeline, TimelineKind::ProcessChanged);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().clock, 2 * blockSamples);
  EXPECT_EQ(timeline.idleSpans(renderSamples), (std::vector<ClockSpan>{{3 * blockSamples, renderSamples}}));
  EXPECT_EQ(timeline.count(TimelineKind::ProcessCall), 3);
  EXPECT_EQ(timeline.samplesIdled(), renderSamples - 3 * blockSamples);

  // The timeline stays in clock order with the report placed inside the call's run.
  int64_t last = 0;
  for (const TimelineEvent& event : timeline.firstEvents()) {
    EXPECT_GE(event.clock, last);
    last = event.clock;
  }

  ASSERT_EQ(rendered.samples.outputs.size(), 1u);
  const std::vector<float>& output = rendered.samples.outputs[0];
  ASSERT_EQ(output.size(), static_cast<size_t>(renderSamples));
  EXPECT_EQ(output[settleClock - 1], 0.099f);
  // Every idle block is what the last call left in the buffer.
  for (int64_t k = 3 * blockSamples; k < renderSamples; ++k)
    ASSERT_EQ(output[k], output[2 * blockSamples + k % blockSamples]) << k;
  EXPECT_EQ(output.back(), settledValue);
}

TEST(SettlingTail, AReportTheHostCannotPlaceIsTheModulesFaultAndChangesNothing) {
  struct Case {
    Misreport sent;
    ReportFault fault;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{true, false, 0, blockSamples}, ReportFault::ClockOutsideCall, "its clock 64 is outside the call's samples 0-63"},
      {{true, false, 0, -1}, ReportFault::ClockOutsideCall, "its clock -1 is outside the call's samples 0-63"},
      {{true, false, 1, 10}, ReportFault::NotAnOutput, "pin 1 is an input"},
      {{true, false, 2, 10}, ReportFault::NoSuchPin, "pin 2 is no pin the host holds"},
      {{true, false, -1, 10}, ReportFault::NoSuchPin, "pin -1 is no pin the host holds"},
      {{true, true, 0, 1}, ReportFault::ClockNotCurrent, "its clock 1 is not the current clock 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    misreport = c.sent;
    const Rendered rendered = renderTail();
    const Timeline& timeline = rendered.rendering.timeline;
    const std::vector<TimelineEvent> refused = eventsOf(timeline, TimelineKind::RefusedReport);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].fault, c.fault);
    EXPECT_EQ(refused[0].clock, 0);
    EXPECT_EQ(reportFaultText(refused[0]), c.text);
    EXPECT_EQ(timeline.reportedStatus(0, renderSamples),
              (std::vector<ClockSpan>{{0, settleClock, 2}, {settleClock, renderSamples, 1}}));
    EXPECT_EQ(timeline.idleSpans(renderSamples), (std::vector<ClockSpan>{{3 * blockSamples, renderSamples}}));
  }
  misreport = {};
}

}  // namespace
