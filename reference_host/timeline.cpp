/*
 * Records the events between a host and one instance in clock order, folding repeats into earlier
 * entries. add() places or folds each event among the latest entries in `open`, and the oldest of
 * these move on to `closed`, where Settled::add() turns them into totals, per-pin tracks and idle
 * spans. Each query runs the open entries through that same step on a copy, so its answer covers
 * them too while they can still change.
 */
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
TimelineEvent* repeatedReport(std::deque<TimelineEvent>& recorded, const TimelineEvent& report) {
  // With 300 entries the search runs from 299 down to 236.
  const size_t oldest = recorded.size() > reportLookBack ? recorded.size() - reportLookBack : 0;
  for (size_t k = recorded.size(); k-- > oldest;) {
    TimelineEvent& earlier = recorded[k];
    if (isProcessing(earlier.kind)) continue;
    // Any other kind of event, such as a wake-up or a new process routine, ends the search, so a
    // report made after it gets its own entry.
    if (!isReport(earlier.kind)) return nullptr;
    if (earlier.pin != report.pin || earlier.kind != report.kind) continue;
    // The pin's latest accepted report decides alone. Looking further back would fold the last of
    // 2, 1, 2 into the first and lose the change.
    if (report.kind == TimelineKind::StatusReport) return earlier.status == report.status ? &earlier : nullptr;
    if (earlier.status == report.status && earlier.fault == report.fault) return &earlier;
  }
  return nullptr;
}

static_assert(Timeline::openEntries > reportLookBack, "a repeat folds only into an entry still open");

}  // namespace

void Timeline::add(const TimelineEvent& event) {
  // An event from an earlier sample is inserted without trying to fold it.
  if (!open.empty() && open.back().clock > event.clock) {
    const auto after = std::find_if(open.rbegin(), open.rend(),
                                    [&](const TimelineEvent& earlier) { return earlier.clock <= event.clock; });
    TimelineEvent placed = event;
    placed.lastClock = event.clock;
    // base() of the reverse iterator is the position just after the entry found, or the front when
    // none is early enough. Among clocks 0, 64 and 128, an event at 70 lands between 64 and 128,
    // and one at 64 goes after the 64 already there.
    open.insert(after.base(), placed);
  } else {
    TimelineEvent* folded = nullptr;
    // Process calls fold only into the very last entry, so any event in between starts a new run.
    if (isProcessing(event.kind) && !open.empty() && open.back().kind == event.kind)
      folded = &open.back();
    else if (isReport(event.kind))
      folded = repeatedReport(open, event);
    if (folded != nullptr) {
      // Only runs of calls add up their samples; on a refused report the field is the length of
      // one call and has to stay that.
      folded->samples += isProcessing(event.kind) ? event.samples : 0;
      folded->calls += event.calls;
      // `clock` keeps the first happening, which preserves the order of the entries.
      folded->lastClock = event.clock;
      return;
    }
    open.push_back(event);
    open.back().lastClock = event.clock;
  }
  // Entries leave from the front, so `closed` receives them oldest first. Once there they can no
  // longer be folded into or have an event placed before them.
  for (; open.size() > openEntries; open.pop_front()) closed.add(open.front());
}

// Relies on entries coming in clock order, since the tracks and the idle spans are built from one
// entry to the next.
void Timeline::Settled::add(const TimelineEvent& event) {
  ++entryCount;
  if (leading.size() < keptEntries) leading.push_back(event);
  // Adds the folded happenings, not 1, so a run of 500 process calls counts as 500.
  calls[static_cast<size_t>(event.kind)] += event.calls;
  // An end of -1 marks a span still waiting for its wake-up.
  const bool idleNow = !idle.empty() && idle.back().to < 0;
  switch (event.kind) {
    case TimelineKind::ProcessSkipped: skippedSamples += event.samples; break;
    case TimelineKind::StatusReport: {
      // The first report for a pin creates its track.
      StatusTrack& track = reported[event.pin];
      track.report(event.clock, event.status);
      // A folded report reaches the track once, so its repeats leave a single mark, at the first
      // one's clock.
      track.mark(event.clock);
      break;
    }
    case TimelineKind::RefusedReport:
      if (!refused) refused = event;
      break;
    case TimelineKind::InputStatus: sentStatuses.push_back(event); break;
    case TimelineKind::Idled:
      // Idling again while idle keeps the earlier start, and a wake-up without an open span below
      // changes nothing.
      if (!idleNow) idle.push_back({event.clock, -1});
      break;
    case TimelineKind::Woken:
      if (idleNow) idle.back().to = event.clock;
      break;
    case TimelineKind::Opened:
    case TimelineKind::ProcessChanged:
    case TimelineKind::ProcessCall: break;
  }
}

Timeline::Settled Timeline::settled() const {
  // Copies everything settled so far on each call, so a caller with several questions pays for it
  // each time.
  Settled all = closed;
  for (const TimelineEvent& event : open) all.add(event);
  return all;
}

std::vector<ClockSpan> Timeline::reportedStatus(int32_t pin, int64_t end) const {
  // Held in a named variable because `track` points into its map.
  const Settled all = settled();
  const auto track = all.reported.find(pin);
  return track == all.reported.end() ? std::vector<ClockSpan>{} : track->second.firstSpans(end);
}

int64_t Timeline::reportedStatusCount(int32_t pin, int64_t end) const {
  const Settled all = settled();
  const auto track = all.reported.find(pin);
  return track == all.reported.end() ? 0 : track->second.spanCount(end);
}

std::vector<ClockSpan> Timeline::reportedStatusShading(int32_t pin, int64_t end) const {
  const Settled all = settled();
  const auto track = all.reported.find(pin);
  return track == all.reported.end() ? std::vector<ClockSpan>{} : track->second.shading(end);
}

std::vector<int64_t> Timeline::reportClocks(int32_t pin) const {
  const Settled all = settled();
  const auto track = all.reported.find(pin);
  return track == all.reported.end() ? std::vector<int64_t>{} : track->second.marks();
}

std::vector<ClockSpan> Timeline::idleSpans(int64_t end) const {
  std::vector<ClockSpan> spans;
  // Binding the loop to a member of the temporary keeps the whole temporary alive until the loop
  // ends.
  for (const ClockSpan& span : settled().idle)
    if (span.from < end) spans.push_back({span.from, span.to < 0 ? end : std::min(span.to, end)});
  return spans;
}

std::string streamStatusName(int32_t status) {
  const std::string code = " (" + std::to_string(status) + ")";
  if (status == numberOf(StreamStatus::Constant)) return "Constant" + code;
  if (status == numberOf(StreamStatus::ChangedOnce)) return "ChangedOnce" + code;
  // Compared with >= because every status from Varying up counts as varying; negative ones fall
  // through to the plain number.
  if (status >= numberOf(StreamStatus::Varying)) return "Varying" + code;
  return "status " + std::to_string(status);
}

std::string reportFaultText(const TimelineEvent& refused) {
  const std::string pin = "pin " + std::to_string(refused.pin);
  const std::string clock = "its clock " + std::to_string(refused.reportedClock);
  switch (refused.fault) {
    case ReportFault::NoSuchPin: return pin + " is no pin the host holds";
    case ReportFault::NotAnOutput: return pin + " is an input";
    // The range shown is inclusive, hence the 1 taken off: clock 448 with 64 samples reads
    // 448-511.
    case ReportFault::ClockOutsideCall:
      return clock + " is outside the call's samples " + std::to_string(refused.clock) + "-" +
             std::to_string(refused.clock + refused.samples - 1);
    case ReportFault::ClockNotCurrent: return clock + " is not the current clock " + std::to_string(refused.clock);
    case ReportFault::None: break;
  }
  return "no fault";
}
