// What `modhost render` prints: the timeline, with runs of process calls and repeated reports
// folded into one line each and at most longestTimeline lines of it, and a summary of each
// output's status, the idle time and its share of the render, the calls skipped and the status
// reports refused as the module's fault. A module that changes its status every call still gets
// a report of bounded length: the summary holds what the lines left out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "reference_host/render.h"

struct RenderReport {
  // Lines of timeline: far more than a module that changes its status now and then needs.
  static constexpr size_t longestTimeline = 2000;
  static_assert(longestTimeline < Timeline::keptEntries, "the lines shown are of entries the timeline keeps");
  // Statuses listed for each output in the summary, the rest counted.
  static constexpr size_t longestStatusList = 12;

  const Rendering& rendering;
  const RenderSettings& settings;
  size_t timelineLines = longestTimeline;  // a patch shares the lines among its modules

  // "input 2", "output", ... for a host position.
  std::string pinLabel(int32_t position) const;
  std::string timelineText() const;
  std::string summaryText() const;
};
