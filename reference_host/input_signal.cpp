/*
 * Joins waveforms end to end into one pin's input and derives the status changes from the places
 * where one hands over to the next. buildSignal checks the start times, makes a waveform for each
 * element and appends it; render, initialStatus and changesIn then read the same list of segments.
 * A segment has no stored end: it lasts until the next one starts.
 */
#include "reference_host/input_signal.h"

#include <algorithm>
#include <cmath>

#include "host_interface/pin_description.h"
#include "reference_host/number_text.h"
#include "reference_host/waveforms.h"

// With segments at 0 and 480, another append at 480 replaces the second. Only the last segment is
// compared and dropped, so calls have to come in time order.
void InputSignal::append(int64_t startClock, std::unique_ptr<Waveform> waveform) {
  // Two start times that round to one clock: the later source wins from the start.
  if (!segments.empty() && startClock <= segments.back().startClock) segments.pop_back();
  segments.push_back({startClock, std::move(waveform)});
}

void InputSignal::render(int64_t clock, int32_t count, float* out) {
  // Segment i covers [start_i, start_{i+1}); render each part of the request from its own.
  int32_t done = 0;
  for (size_t i = 0; i < segments.size() && done < count; ++i) {
    // The last segment has no successor and so runs on without end.
    const int64_t end = i + 1 < segments.size() ? segments[i + 1].startClock : INT64_MAX;
    const int64_t from = clock + done;
    if (from >= end) continue;
    const int32_t length = static_cast<int32_t>(std::min<int64_t>(count - done, end - from));
    // Each waveform counts from its own start. With segments at 0 and 100, a request for 20
    // samples at clock 90 takes 10 from the first at its position 90, then 10 from the second at
    // position 0.
    segments[i].waveform->render(from - segments[i].startClock, length, out + done);
    done += length;
  }
  // The last segment is open-ended, so samples are left over only when there are no segments, and
  // they become silence.
  std::fill(out + done, out + count, 0.0f);
}

int32_t InputSignal::initialStatus() const {
  return !segments.empty() && segments[0].waveform->isConstant() ? numberOf(StreamStatus::Constant)
                                                                 : numberOf(StreamStatus::Varying);
}

std::vector<StatusChange> InputSignal::changesIn(int64_t from, int64_t to) const {
  std::vector<StatusChange> changes;
  // Starts at 1 because the first segment's status comes from initialStatus.
  for (size_t i = 1; i < segments.size(); ++i) {
    const int64_t clock = segments[i].startClock;
    // The range excludes its end, so adjoining ranges report a switch on their border once, in the
    // later one.
    if (clock < from || clock >= to) continue;
    const Waveform& before = *segments[i - 1].waveform;
    const Waveform& after = *segments[i].waveform;
    // A host tells a pin what changed: a new constant, or the start of a varying stretch.
    if (after.isConstant()) {
      // Going from constant 0.5 to 0.5 reports nothing, while 0.5 to 0.25 or a sine to 0.5 does. A
      // switch between two varying waveforms is not reported either.
      if (!before.isConstant() || before.constantValue() != after.constantValue())
        changes.push_back({clock, numberOf(StreamStatus::ChangedOnce)});
    } else if (before.isConstant()) {
      changes.push_back({clock, numberOf(StreamStatus::Varying)});
    }
  }
  return changes;
}

namespace {

std::unique_ptr<Waveform> generatorFor(const SourceElement& element, double sampleRateHz) {
  switch (element.kind) {
    case SourceKind::Sine:
      return std::make_unique<PeriodicWave>(PeriodicWave::Shape::Sine, element.frequencyHz, element.amplitude,
                                            sampleRateHz);
    case SourceKind::Square:
      return std::make_unique<PeriodicWave>(PeriodicWave::Shape::Square, element.frequencyHz, element.amplitude,
                                            sampleRateHz);
    case SourceKind::Noise: return std::make_unique<WhiteNoise>(element.amplitude, element.seed);
    case SourceKind::Constant: return std::make_unique<ConstantLevel>(static_cast<float>(element.value));
    case SourceKind::File: break;
  }
  // Reached for a file, which buildSignal reads through readFile instead of asking here.
  return nullptr;
}

}  // namespace

bool switchesWithinRender(const SignalSource& source, double sampleRateHz, int64_t renderSamples, std::string& error) {
  for (const SourceElement& element : source.elements) {
    int64_t startClock = 0;
    // Only the success of the conversion matters here; the clock itself is discarded. The first
    // element that fails is the one described.
    if (samplePosition(element.startSeconds, sampleRateHz, renderSamples, startClock)) continue;
    error = "switches at " + shortNumber(element.startSeconds) + " s, at or after the render's end (" +
            shortNumber(static_cast<double>(renderSamples) / sampleRateHz) + " s)";
    return false;
  }
  return true;
}

bool buildSignal(const SignalSource& source, double sampleRateHz, int64_t renderSamples,
                 const AudioFileReader& readFile, InputSignal& signal, std::string& error) {
  // Whatever the caller passed in is dropped. If a file fails later, the elements before it stay
  // appended, so the signal is complete only when the result is true.
  signal = InputSignal();
  if (!switchesWithinRender(source, sampleRateHz, renderSamples, error)) return false;
  for (const SourceElement& element : source.elements) {
    std::unique_ptr<Waveform> waveform;
    if (element.kind == SourceKind::File) {
      // An empty std::function would throw when called, so it is turned into an error message
      // first.
      if (!readFile) {
        error = "cannot read " + element.path + ": this build reads no audio files";
        return false;
      }
      if (!readFile(element.path, element.channel, waveform, error)) return false;
    } else {
      waveform = generatorFor(element, sampleRateHz);
    }
    int64_t startClock = 0;
    // The result can be ignored because switchesWithinRender has already accepted this element
    // with the same arguments.
    samplePosition(element.startSeconds, sampleRateHz, renderSamples, startClock);
    signal.append(startClock, std::move(waveform));
  }
  return true;
}
