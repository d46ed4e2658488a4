/*
 * Repeats a measurement while a figure is past a limit, keeps the lowest value seen for each name,
 * then judges those values against the recorded baseline. The retry loop, the final failures and
 * the closing note share one comparison, so the same figures get the same verdict in each. The
 * figures measureConfirmed returns are the ones to hand to noteBaselineComparison.
 */
#include "validator/performance_gate.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The figures both the measurement and the baseline have, and which of them grew too much.
struct Comparison {
  int compared = 0;
  std::vector<std::string> regressed;  // names
};

Comparison compare(const CheckContext& context, const Figures& figures) {
  Comparison comparison;
  if (context.baseline == nullptr) return comparison;
  // A tolerance of 25 gives a factor of 1.25: a recorded 200 allows 250, and only a value above
  // that regresses.
  const double allowed = 1.0 + context.limits.tolerancePercent / 100.0;
  for (const auto& [name, value] : figures) {
    const auto recorded = context.baseline->find(name);
    if (recorded == context.baseline->end()) continue;
    ++comparison.compared;
    if (value > recorded->second * allowed) comparison.regressed.push_back(name);
  }
  return comparison;
}

void keepBest(Figures& best, const Figures& again) {
  for (const auto& [name, value] : again) {
    const auto [kept, inserted] = best.emplace(name, value);
    // emplace leaves an existing entry alone, so the lower value must be stored here; a name
    // missing from either run keeps its one value.
    if (!inserted) kept->second = std::min(kept->second, value);
  }
}

}  // namespace

std::string measurementsText(int count) {
  return count == 1 ? "one measurement" : "the best of " + std::to_string(count) + " measurements";
}

std::string figureText(double value) {
  char text[32];
  // Three digits, but a large figure whole rather than in exponent form: 22676, not 2.27e+04.
  if (value >= 1000.0 && value < 1e12) std::snprintf(text, sizeof text, "%.0f", value);
  else std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

Figures measureConfirmed(CheckContext& context, const std::function<Figures()>& measure,
                         const std::function<bool(const Figures&)>& overLimit, int* measurementsMade) {
  Figures best = measure();
  int measurements = 1;
  // The count starts at 1, so three extra measurements make four at most. failed() comes first so
  // that overLimit never judges the empty figures of a failed run.
  while (!context.failed() && measurements <= extraMeasurements &&
         (overLimit(best) || !compare(context, best).regressed.empty())) {
    context.during("measuring again, since a figure was past its limit");
    keepBest(best, measure());
    ++measurements;
  }
  // Set before the failure return, so the caller learns the count either way.
  if (measurementsMade != nullptr) *measurementsMade = measurements;
  if (context.failed()) return {};
  for (const auto& [name, value] : best) context.measure(name, value);

  if (context.baseline == nullptr) return best;
  const Comparison comparison = compare(context, best);
  const std::string tolerance = figureText(context.limits.tolerancePercent) + " %";
  // Regressed names occur in both maps, so neither lookup below can miss.
  for (const std::string& name : comparison.regressed)
    context.failOutright(name + ": " + figureText(best[name]) + " now against " +
                         figureText(context.baseline->at(name)) + " in the baseline, more than " + tolerance +
                         " above it (" + measurementsText(measurements) + ")");
  return best;
}

void noteBaselineComparison(CheckContext& context, const Figures& best) {
  if (context.baseline == nullptr) return;
  const Comparison comparison = compare(context, best);
  // Five figures with three compared leave two unrecorded.
  const int unrecorded = static_cast<int>(best.size()) - comparison.compared;
  if (comparison.compared == 0)
    context.note("the baseline records none of this check's figures: nothing compared");
  else
    context.note("within " + figureText(context.limits.tolerancePercent) + " % of the baseline in the " +
                 std::to_string(comparison.compared) + " figures it records" +
                 (unrecorded > 0 ? " (and " + std::to_string(unrecorded) + " it does not)" : ""));
}
