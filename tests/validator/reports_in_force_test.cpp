// The report in force at each sample, kept within the samples still to come, against the plain
// reading that keeps every report heard: of those taking effect by the sample, the last heard.
#include "validator/reports_in_force.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

struct Heard {
  int64_t from;
  int order;
};

// Each step hears a few reports (from some samples back to a few ahead, often the same sample
// again), then asks for the next sample; `spread` bounds how far ahead a report may take effect.
void expectSameAsKeepingEvery(uint32_t seed, int reportsPerStep, int64_t spread) {
  std::mt19937 random(seed);
  ReportsInForce<int> kept;
  std::vector<Heard> every;
  int order = 0;
  for (int64_t sample = 0; sample < 2000; ++sample) {
    for (int r = 0; r < reportsPerStep; ++r) {
      const int64_t from = sample + std::uniform_int_distribution<int64_t>(-3, spread)(random);
      every.push_back({from, order});
      kept.heard(from, order++);
    }
    const Heard* expected = nullptr;
    for (const Heard& report : every)
      if (report.from <= sample) expected = &report;
    const int* got = kept.at(sample);
    ASSERT_EQ(got == nullptr, expected == nullptr) << "sample " << sample << ", seed " << seed;
    if (got != nullptr) {
      ASSERT_EQ(*got, expected->order) << "sample " << sample << ", seed " << seed;
    }
    ASSERT_LE(kept.waitingNow(), static_cast<size_t>(spread)) << "sample " << sample;
  }
}

TEST(ReportsInForce, MatchesKeepingEveryReport) {
  struct Case {
    int reportsPerStep;
    int64_t spread;
  };
  for (const Case& c : {Case{1, 1}, Case{1, 40}, Case{5, 3}, Case{20, 200}, Case{3, 0}})
    for (uint32_t seed = 1; seed <= 4; ++seed) expectSameAsKeepingEvery(seed, c.reportsPerStep, c.spread);
}

TEST(ReportsInForce, AFloodAtOneSampleKeepsOne) {
  ReportsInForce<int> kept;
  for (int r = 0; r < 16384; ++r) kept.heard(10, r);
  EXPECT_EQ(kept.waitingNow(), 1u);
  EXPECT_EQ(kept.at(9), nullptr);
  ASSERT_NE(kept.at(10), nullptr);
  EXPECT_EQ(*kept.at(10), 16383);
}

TEST(ReportsInForce, NothingPastTheHorizonIsKept) {
  ReportsInForce<int> kept(100);
  for (int r = 0; r < 1000; ++r) kept.heard(100 + r, r);
  EXPECT_EQ(kept.waitingNow(), 0u);
  kept.heard(99, 7);
  EXPECT_EQ(*kept.at(99), 7);
}

}  // namespace
