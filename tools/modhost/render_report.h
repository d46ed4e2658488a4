// What `modhost render` prints: the timeline, with runs of process calls folded into one line,
// and a summary of each output's status, the idle time and its share of the render, the calls
// skipped and the status reports refused as the module's fault.
#pragma once

#include <string>
#include <vector>

#include "reference_host/render.h"

struct RenderReport {
  const Rendering& rendering;
  const RenderSettings& settings;

  // "input 2", "output", ... for a host position.
  std::string pinLabel(int32_t position) const;
  std::string timelineText() const;
  std::string summaryText() const;
};
