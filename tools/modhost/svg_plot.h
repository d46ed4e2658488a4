// An SVG of a render: one panel per input and output over time, in the host's units (10 ×
// sample value), each panel shaded by its stream status, idle stretches hatched, and a legend.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reference_host/timeline.h"
#include "tools/modhost/sample_envelope.h"

// The pixel columns a panel's signal is drawn in.
constexpr int32_t plotColumns = 992;

struct PlotPanel {
  std::string title;
  const SampleEnvelope* samples = nullptr;
  std::vector<ClockSpan> status;  // shading; stretches without one stay white
  std::vector<ClockSpan> idle;    // hatched
  std::vector<int64_t> statusEvents;  // clocks of the status messages, marked by a line
  std::string colour;
};

struct Plot {
  std::string title;
  double sampleRateHz = 44100.0;
  int64_t samples = 0;
  std::vector<PlotPanel> panels;
};

std::string plotSvg(const Plot& plot);
