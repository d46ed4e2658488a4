/*
 * Supplies one table of status scenarios: the inputs' values, the events sent in order, the status
 * each event must cause, and the constant inputs read at the last one. Inputs start out constant,
 * so a zero that has had no event yet already forces 1.
 */
#include "multiplier_profile/models/output_status_cases.h"

#include <limits>

namespace {
constexpr int32_t constant = numberOf(StreamStatus::Constant);
constexpr int32_t changedOnce = numberOf(StreamStatus::ChangedOnce);
constexpr int32_t varying = numberOf(StreamStatus::Varying);
}  // namespace

const std::vector<OutputStatusCase>& outputStatusCases() {
  // A NaN is unequal to zero, so a constant NaN input does not force 1: its row expects 2, from
  // the varying input beside it.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The largest int32_t shows that a status above Varying is passed on as it came, not clamped.
  const int32_t huge = std::numeric_limits<int32_t>::max();
  // Built on the first call and shared afterwards. In "ChangedOnce is read like Constant" input 2
  // holds 0.0: while it varies the output is 2, and once it reports ChangedOnce its zero counts
  // and the output is 1, with inputs 1 and 2 read in that order.
  static const std::vector<OutputStatusCase> cases = {
      {"all constant and non-zero", {0.5f, 0.2f, 0.3f}, {{3, constant, 1}}, {1, 2, 3}},
      {"all constant, each reported", {0.5f, 0.2f, 0.3f},
       {{1, constant, 1}, {2, constant, 1}, {3, constant, 1}}, {1, 2, 3}},
      {"one varying, others constant", {0.5f, 0.2f, 0.3f},
       {{1, constant, 1}, {2, varying, 2}, {3, constant, 2}}, {1, 3}},
      {"the largest status", {0.5f, 0.5f, 0.5f}, {{1, varying, 2}, {2, 3, 3}, {3, constant, 3}}, {3}},
      {"status three passes on", {0.5f, 0.5f}, {{1, 3, 3}, {2, constant, 3}}, {2}},
      {"a huge status passes on", {0.5f}, {{1, huge, huge}}, {}},
      {"a negative status is constant", {0.5f}, {{1, -7, 1}}, {1}},
      {"constant zero beside a varying input", {0.5f, 0.0f}, {{1, varying, 1}, {2, constant, 1}}, {2}},
      {"negative zero is zero", {0.5f, -0.0f}, {{1, varying, 1}, {2, constant, 1}}, {2}},
      {"NaN is not zero", {0.5f, nan}, {{1, varying, 2}, {2, constant, 2}}, {2}},
      {"a varying zero is not a constant zero", {0.0f, 0.5f}, {{1, varying, 2}, {2, varying, 2}}, {}},
      {"a constant zero forces 1 and hides what follows", {0.5f, 0.0f, 0.5f},
       {{1, varying, 1}, {3, 3, 1}, {2, constant, 1}}, {2}},
      {"a zero first: nothing after it is read", {0.0f, 0.5f, 0.5f}, {{2, varying, 1}}, {1}},
      {"ChangedOnce to zero counts as constant", {0.5f, 0.0f}, {{1, varying, 1}, {2, changedOnce, 1}}, {2}},
      {"ChangedOnce is read like Constant", {0.5f, 0.0f}, {{2, varying, 2}, {2, changedOnce, 1}}, {1, 2}},
      {"winding down and back", {0.5f, 0.5f}, {{1, constant, 1}, {1, varying, 2}, {1, constant, 1}}, {1, 2}},
      // The only pin is the Output: the empty product is constant whatever the events say.
      {"no inputs: the empty product", {}, {{0, constant, 1}, {0, varying, 1}}, {}, 64},
  };
  return cases;
}
