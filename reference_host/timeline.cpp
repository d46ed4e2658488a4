#include "reference_host/timeline.h"

#include <algorithm>

#include "host_interface/pin_description.h"

namespace {

bool isProcessing(TimelineKind kind) { return kind == TimelineKind::ProcessCall || kind == TimelineKind::ProcessSkipped; }
bool isReport(TimelineKind kind) { return kind == TimelineKind::StatusReport || kind == TimelineKind::RefusedReport; }

// How far back a report looks for the one it repeats: a module reports each output at most a
// few times a call, so the entry it repeats is near the end unless something else happened.
constexpr size_t reportLookBack = 64;

// The entry `report` says again, if only process calls and other reports came since: for a
// status report, the pin's latest accepted report when it gave the same status; for a refused
// one, the same refusal of the same pin.
TimelineEvent* repeatedReport(std::vector<TimelineEvent>& recorded, const TimelineEvent& report) {
  const size_t oldest = recorded.size() > reportLookBack ? recorded.size() - reportLookBack : 0;
  for (size_t k = recorded.size(); k-- > oldest;) {
    TimelineEvent& earlier = recorded[k];
    if (isProcessing(earlier.kind)) continue;
    if (!isReport(earlier.kind)) return nullptr;
    if (earlier.pin != report.pin || earlier.kind != report.kind) continue;
    if (report.kind == TimelineKind::StatusReport) return earlier.status == report.status ? &earlier : nullptr;
    if (earlier.status == report.status && earlier.fault == report.fault) return &earlier;
  }
  return nullptr;
}

}  // namespace

void Timeline::add(const TimelineEvent& event) {
  if (!recorded.empty() && recorded.back().clock > event.clock) {
    const auto after = std::find_if(recorded.rbegin(), recorded.rend(),
                                    [&](const TimelineEvent& earlier) { return earlier.clock <= event.clock; });
    TimelineEvent placed = event;
    placed.lastClock = event.clock;
    recorded.insert(after.base(), placed);
    return;
  }
  TimelineEvent* folded = nullptr;
  if (isProcessing(event.kind) && !recorded.empty() && recorded.back().kind == event.kind)
    folded = &recorded.back();
  else if (isReport(event.kind))
    folded = repeatedReport(recorded, event);
  if (folded != nullptr) {
    folded->samples += isProcessing(event.kind) ? event.samples : 0;
    folded->calls += event.calls;
    folded->lastClock = event.clock;
    return;
  }
  recorded.push_back(event);
  recorded.back().lastClock = event.clock;
}

std::vector<ClockSpan> Timeline::reportedStatus(int32_t pin, int64_t end) const {
  std::vector<ClockSpan> spans;
  for (const TimelineEvent& event : recorded) {
    if (event.kind != TimelineKind::StatusReport || event.pin != pin || event.clock >= end) continue;
    if (!spans.empty() && spans.back().from == event.clock) spans.pop_back();  // the last word counts
    if (!spans.empty()) spans.back().to = event.clock;
    spans.push_back({event.clock, end, event.status});
  }
  // Consecutive reports of one status make one segment.
  std::vector<ClockSpan> merged;
  for (const ClockSpan& span : spans) {
    if (!merged.empty() && merged.back().status == span.status)
      merged.back().to = span.to;
    else
      merged.push_back(span);
  }
  return merged;
}

std::vector<ClockSpan> Timeline::idleSpans(int64_t end) const {
  std::vector<ClockSpan> spans;
  bool idle = false;
  for (const TimelineEvent& event : recorded) {
    if (event.kind == TimelineKind::Idled && !idle && event.clock < end) {
      spans.push_back({event.clock, end});
      idle = true;
    } else if (event.kind == TimelineKind::Woken && idle) {
      spans.back().to = std::min(event.clock, end);
      idle = false;
    }
  }
  return spans;
}

int64_t Timeline::samplesIdled() const {
  int64_t samples = 0;
  for (const TimelineEvent& event : recorded)
    if (event.kind == TimelineKind::ProcessSkipped) samples += event.samples;
  return samples;
}

int64_t Timeline::count(TimelineKind kind) const {
  int64_t total = 0;
  for (const TimelineEvent& event : recorded)
    if (event.kind == kind) total += event.calls;
  return total;
}

std::string streamStatusName(int32_t status) {
  const std::string code = " (" + std::to_string(status) + ")";
  if (status == numberOf(StreamStatus::Constant)) return "Constant" + code;
  if (status == numberOf(StreamStatus::ChangedOnce)) return "ChangedOnce" + code;
  if (status >= numberOf(StreamStatus::Varying)) return "Varying" + code;
  return "status " + std::to_string(status);
}

std::string reportFaultText(const TimelineEvent& refused) {
  const std::string pin = "pin " + std::to_string(refused.pin);
  const std::string clock = "its clock " + std::to_string(refused.reportedClock);
  switch (refused.fault) {
    case ReportFault::NoSuchPin: return pin + " is no pin the host holds";
    case ReportFault::NotAnOutput: return pin + " is an input";
    case ReportFault::ClockOutsideCall:
      return clock + " is outside the call's samples " + std::to_string(refused.clock) + "-" +
             std::to_string(refused.clock + refused.samples - 1);
    case ReportFault::ClockNotCurrent: return clock + " is not the current clock " + std::to_string(refused.clock);
    case ReportFault::None: break;
  }
  return "no fault";
}
