/*
 * Turns reports of a status at a clock into segments and a coarse picture of fixed size. A report
 * waits in `pending` until a later one gives it an end, commit() joins it to `growing` while the
 * status stays the same, and close() counts the finished segment and spreads its samples over the
 * stretches. Questions about an end clock flush both waiting stages on a copy, so asking leaves
 * the recording as it was.
 */
#include "reference_host/status_track.h"

#include <algorithm>

namespace {

// The plot's two kinds: Varying, and anything else (Constant, ChangedOnce, a status below 0).
bool isVarying(int32_t status) { return status >= 2; }

}  // namespace

void StatusTrack::report(int64_t clock, int32_t status) {
  // A clock before the latest is one the timeline could not place in order any more: it is
  // taken as said at the latest clock.
  if (pending && clock <= pending->from) {
    pending->status = status;
    return;
  }
  // Only the next clock tells where the waiting status ended. Reports of 2 at 0, 2 at 100 and 1 at
  // 150 commit [0, 100) and [100, 150), which grow into one segment [0, 150).
  if (pending) commit({pending->from, clock, pending->status});
  pending = ClockSpan{clock, clock, status};
}

void StatusTrack::commit(const ClockSpan& span) {
  if (growing && growing->status == span.status) {
    growing->to = span.to;
    return;
  }
  if (growing) close(*growing);
  growing = span;
}

void StatusTrack::close(const ClockSpan& span) {
  if (kept.size() < keptSpans) kept.push_back(span);
  ++spans;
  // The segment is counted above either way, but an empty one has no samples to spread and a
  // negative clock would give a negative index.
  if (span.to <= span.from || span.from < 0) return;
  // Must come before the loop, since folding changes both the width and what each index means.
  // `to` is exclusive, so the last clock is one less.
  reach(span.to - 1);
  for (int64_t at = span.from; at < span.to;) {
    const int64_t stretch = at / stretchSamples, stretchEnd = (stretch + 1) * stretchSamples;
    // Cuts the span at stretch borders: with a width of 4, [6, 13) gives 2 samples to stretch 1, 4
    // to stretch 2 and 1 to stretch 3.
    const int64_t samples = std::min(span.to, stretchEnd) - at;
    Stretch& into = stretched[static_cast<size_t>(stretch)];
    (isVarying(span.status) ? into.varyingSamples : into.constantSamples) += samples;
    at += samples;
  }
}

void StatusTrack::mark(int64_t clock) {
  if (keptClocks.size() < keptMarks) keptClocks.push_back(clock);
  ++markCount;
  if (clock < 0) return;
  reach(clock);
  stretched[static_cast<size_t>(clock / stretchSamples)].marked = true;
}

void StatusTrack::reach(int64_t clock) {
  if (stretched.empty()) stretched.resize(stretches);
  // Clock 5000 at width 1 takes two foldings: 5000 / 2 is still past 2047, 5000 / 4 is 1250.
  while (clock / stretchSamples >= static_cast<int64_t>(stretches)) {
    for (size_t k = 0; k < stretches / 2; ++k) {
      const Stretch& first = stretched[2 * k];
      const Stretch& second = stretched[2 * k + 1];
      stretched[k] = {first.constantSamples + second.constantSamples, first.varyingSamples + second.varyingSamples,
                      first.marked || second.marked};
    }
    // The upper half now stands for clocks not yet reached; its old contents are already summed
    // into the lower half.
    std::fill(stretched.begin() + stretches / 2, stretched.end(), Stretch{});
    stretchSamples *= 2;
  }
}

StatusTrack StatusTrack::closedAt(int64_t end) const {
  StatusTrack closed = *this;
  // A status that starts at or after `end` has no samples before it and is dropped.
  if (closed.pending && closed.pending->from < end) closed.commit({closed.pending->from, end, closed.pending->status});
  closed.pending.reset();
  if (closed.growing) closed.close(*closed.growing);
  closed.growing.reset();
  return closed;
}

std::vector<ClockSpan> StatusTrack::shading(int64_t end) const {
  const StatusTrack closed = closedAt(end);
  if (closed.spans <= static_cast<int64_t>(keptSpans)) return closed.kept;
  std::vector<ClockSpan> shaded;
  for (size_t k = 0; k < closed.stretched.size(); ++k) {
    const Stretch& stretch = closed.stretched[k];
    const int64_t from = static_cast<int64_t>(k) * closed.stretchSamples;
    if (from >= end) break;
    if (stretch.constantSamples == 0 && stretch.varyingSamples == 0) continue;
    // A tie goes to Varying.
    const int32_t status = stretch.varyingSamples >= stretch.constantSamples ? 2 : 1;
    const int64_t to = std::min(end, from + closed.stretchSamples);
    if (!shaded.empty() && shaded.back().to == from && shaded.back().status == status)
      shaded.back().to = to;
    else
      shaded.push_back({from, to, status});
  }
  return shaded;
}

std::vector<int64_t> StatusTrack::marks() const {
  if (markCount <= static_cast<int64_t>(keptMarks)) return keptClocks;
  std::vector<int64_t> starts;
  for (size_t k = 0; k < stretched.size(); ++k)
    if (stretched[k].marked) starts.push_back(static_cast<int64_t>(k) * stretchSamples);
  return starts;
}
