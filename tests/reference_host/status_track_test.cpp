// A pin's statuses in bounded memory: exact while few, counted and shaded per stretch past that.
#include "reference_host/status_track.h"

#include <gtest/gtest.h>

#include <vector>

#include "reference_host/timeline.h"

namespace {

struct Report {
  int64_t clock;
  int32_t status;
};

StatusTrack trackOf(const std::vector<Report>& reports) {
  StatusTrack track;
  for (const Report& report : reports) {
    track.report(report.clock, report.status);
    track.mark(report.clock);
  }
  return track;
}

TEST(StatusTrack, FewReportsGiveEverySegmentExactly) {
  struct Case {
    const char* name;
    std::vector<Report> reports;
    std::vector<ClockSpan> spans;
  };
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"one", {{5, 2}}, {{5, 100, 2}}},
      {"a repeat is one segment", {{0, 2}, {10, 2}, {20, 1}}, {{0, 20, 2}, {20, 100, 1}}},
      {"the last word at a clock counts", {{0, 2}, {10, 3}, {10, 1}}, {{0, 10, 2}, {10, 100, 1}}},
      {"a last word equal to the one before joins it", {{0, 2}, {10, 3}, {10, 2}}, {{0, 100, 2}}},
      {"changed every clock", {{0, 2}, {1, 1}, {2, 2}}, {{0, 1, 2}, {1, 2, 1}, {2, 100, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StatusTrack track = trackOf(c.reports);
    EXPECT_EQ(track.firstSpans(100), c.spans);
    EXPECT_EQ(track.spanCount(100), static_cast<int64_t>(c.spans.size()));
    EXPECT_EQ(track.shading(100), c.spans);
    EXPECT_EQ(track.marks().size(), c.reports.size());
  }
}

// Varying and ChangedOnce by turns every 64 samples for 10000 segments, then Constant to the
// end: the first segments are kept, all are counted, and the shading and the marks, one per
// stretch at most, still tell the two halves apart.
TEST(StatusTrack, PastItsBoundsItCountsAndShadesPerStretch) {
  std::vector<Report> reports;
  for (int64_t k = 0; k < 10000; ++k) reports.push_back({64 * k, k % 2 == 0 ? 2 : 1});
  const int64_t settled = 64 * 10000, end = 2 * settled;
  reports.push_back({settled, 0});
  const StatusTrack track = trackOf(reports);

  const std::vector<ClockSpan> first = track.firstSpans(end);
  ASSERT_EQ(first.size(), StatusTrack::keptSpans);
  EXPECT_EQ(first[0], (ClockSpan{0, 64, 2}));
  EXPECT_EQ(first[1], (ClockSpan{64, 128, 1}));
  EXPECT_EQ(track.spanCount(end), 10001);

  // 2048 stretches of 1024 samples cover the render, and the change falls on a stretch's start.
  EXPECT_EQ(track.shading(end), (std::vector<ClockSpan>{{0, settled, 2}, {settled, end, 1}}));

  const std::vector<int64_t> marks = track.marks();
  // The last message, at 640000, fits stretches of 512 samples: one mark in each up to it.
  EXPECT_EQ(marks.size(), settled / 512 + 1);
  EXPECT_EQ(marks.front(), 0);
  EXPECT_EQ(marks.back(), settled);
}

// A timeline of a status changed every call keeps its first entries and counts every one.
TEST(StatusTrack, ATimelineOfChangesEveryCallKeepsItsFirstEntriesAndCountsThemAll) {
  Timeline timeline;
  constexpr int64_t calls = 100000;
  for (int64_t clock = 0; clock < calls; ++clock) {
    timeline.add({TimelineKind::ProcessCall, clock, -1, 0, 0, 1});
    timeline.add({TimelineKind::StatusReport, clock, 0, clock % 2 == 0 ? 2 : 1, clock});
  }
  EXPECT_EQ(timeline.firstEvents().size(), Timeline::keptEntries);
  EXPECT_EQ(timeline.entries(), 2 * calls);
  EXPECT_EQ(timeline.count(TimelineKind::ProcessCall), calls);
  EXPECT_EQ(timeline.count(TimelineKind::StatusReport), calls);
  EXPECT_EQ(timeline.reportedStatusCount(0, calls), calls);
  EXPECT_EQ(timeline.reportedStatus(0, calls).back(), (ClockSpan{StatusTrack::keptSpans - 1, StatusTrack::keptSpans, 1}));
  EXPECT_LE(timeline.reportClocks(0).size(), StatusTrack::stretches);
}

}  // namespace
