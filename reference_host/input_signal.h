// The signal a host feeds into one input pin, sample by sample, with the stream status a host
// reports for it: files and varying generators are Varying, a constant is Constant at the start
// and ChangedOnce whenever the signal switches to a new constant.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reference_host/signal_source.h"
#include "reference_host/waveform.h"

// A status the host reports for its input, effective from `clock` on.
struct StatusChange {
  int64_t clock;
  int32_t status;
};

class InputSignal {
 public:
  void append(int64_t startClock, std::unique_ptr<Waveform> waveform);

  // Writes the samples for clocks [clock, clock + count), which follow the previous call's.
  void render(int64_t clock, int32_t count, float* out);
  // The status to report at clock 0, before the first sample.
  int32_t initialStatus() const;
  // The status changes a host reports at clocks [from, to).
  std::vector<StatusChange> changesIn(int64_t from, int64_t to) const;

 private:
  struct Segment {
    int64_t startClock;
    std::unique_ptr<Waveform> waveform;
  };
  std::vector<Segment> segments;  // by start clock, the first at 0
};

// Plays channel `channel` (from 1) of an audio file at the render's sample rate, silent after
// its end. False with a one-line reason in `error`.
using AudioFileReader = std::function<bool(const std::string& path, int32_t channel,
                                           std::unique_ptr<Waveform>& waveform, std::string& error)>;

// False with a one-line reason ("switches at 5 s, at or after the render's end (2 s)") when an
// element of `source` starts on no sample of a render of `renderSamples`: the source is at
// fault, not a file, so a caller can tell the two apart by asking this first.
bool switchesWithinRender(const SignalSource& source, double sampleRateHz, int64_t renderSamples, std::string& error);

// Builds the signal a source description names at `sampleRateHz` for a render of
// `renderSamples`. A sequence switches on the sample each start time falls on (samplePosition).
// False with a one-line reason when an element starts at or after the render's end (checked
// before any file is read, as switchesWithinRender) or a file cannot be read.
bool buildSignal(const SignalSource& source, double sampleRateHz, int64_t renderSamples,
                 const AudioFileReader& readFile, InputSignal& signal, std::string& error);
