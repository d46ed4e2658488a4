// One pin's statuses over a render, in memory that does not grow with the render's length: the
// first keptSpans status segments and keptMarks message clocks exactly, and besides them, for
// the whole render, a fixed number of stretches of clocks with how many samples of each kind
// of status each held and whether a message came in it. A module that changes its status every
// call fills the stretches, not a list; a stretch doubles its width, folding neighbours, when a
// clock lands past the last one.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// A stretch [from, to) of sample clocks.
struct ClockSpan {
  int64_t from;
  int64_t to;
  int32_t status = 0;  // for status segments
  bool operator==(const ClockSpan&) const = default;
};

class StatusTrack {
 public:
  // Far more than a plot's width holds, so that a plot of every segment is the exact one
  // whenever it can be told from the coarse one.
  static constexpr size_t keptSpans = 4096;
  static constexpr size_t keptMarks = 4096;
  // Twice a plot's width: at least one stretch per pixel column whatever the render's length.
  static constexpr size_t stretches = 2048;

  // A status from `clock` on, clocks in order. A second status at the same clock replaces the
  // first (the last word counts); consecutive reports of one status make one segment.
  void report(int64_t clock, int32_t status);
  // A status message at `clock`, drawn as a line.
  void mark(int64_t clock);

  // The segments up to `end`: the first keptSpans of them, and how many there are in all.
  std::vector<ClockSpan> firstSpans(int64_t end) const { return closedAt(end).kept; }
  int64_t spanCount(int64_t end) const { return closedAt(end).spans; }
  // For drawing: every segment while all are kept, else per stretch the kind of status that
  // held most of its samples (Varying as 2, constant as 1), neighbours alike made one.
  std::vector<ClockSpan> shading(int64_t end) const;
  // Every message clock while all are kept, else the start of each stretch a message came in.
  std::vector<int64_t> marks() const;

 private:
  struct Stretch {
    int64_t constantSamples = 0, varyingSamples = 0;
    bool marked = false;
  };
  // A segment is final once the next status differs; it is then kept, counted and spread over
  // the stretches.
  void close(const ClockSpan& span);
  void commit(const ClockSpan& span);
  void reach(int64_t clock);  // widens the stretches until `clock` falls in one
  StatusTrack closedAt(int64_t end) const;

  std::optional<ClockSpan> pending;  // the latest status, which a report at its clock replaces
  std::optional<ClockSpan> growing;  // the segment the statuses since it began are one with
  std::vector<ClockSpan> kept;
  int64_t spans = 0;
  std::vector<int64_t> keptClocks;
  int64_t markCount = 0;
  std::vector<Stretch> stretched;  // made at the first use
  int64_t stretchSamples = 1;
};
