// Of the status reports a host has heard for one output, the one in force at each sample: of
// those that take effect by then, the last heard. A report that one heard later overrides from
// no later a sample can never be in force, so it is dropped as soon as that one comes. What is
// kept is then the report in force and at most one for each sample still to come before the
// horizon, however many reports a module sends: a module that tells one status a thousand
// times a call keeps one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

template <class Report>
class ReportsInForce {
 public:
  ReportsInForce() = default;
  // No sample at or past `horizon` is ever asked for, so no report taking effect there is kept.
  explicit ReportsInForce(int64_t horizon) : horizon(horizon) {}

  // `report`, heard now, takes effect from sample `from` on (at once if that has passed).
  void heard(int64_t from, const Report& report) {
    if (from >= horizon) return;
    while (waiting.size() > next && waiting.back().from >= from) waiting.pop_back();
    if (from <= reached)
      current = report;  // and nothing waits: every report waiting took effect after it
    else
      waiting.push_back({from, report});
  }

  // The report in force at `sample`, null while none is. Samples are asked for in order.
  Report* at(int64_t sample) {
    reached = sample;
    for (; next < waiting.size() && waiting[next].from <= sample; ++next) current = waiting[next].report;
    // Those taken are dropped once they are half of what is kept, which keeps taking them cheap.
    if (next == waiting.size()) {
      waiting.clear();
      next = 0;
    } else if (next > waiting.size() / 2) {
      waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(next));
      next = 0;
    }
    return current ? &*current : nullptr;
  }

  // The reports kept that have yet to take effect.
  size_t waitingNow() const { return waiting.size() - next; }

 private:
  struct Waiting {
    int64_t from;
    Report report;
  };
  int64_t horizon = std::numeric_limits<int64_t>::max();
  std::vector<Waiting> waiting;  // from `next` on, rising both in `from` and in the order heard
  size_t next = 0;
  std::optional<Report> current;
  int64_t reached = std::numeric_limits<int64_t>::min();
};
