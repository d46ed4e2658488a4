#include "host_kit/child_listener.h"

#include <algorithm>
#include <cstdio>

namespace {

double secondsSince(ChildListener::Clock::time_point started) {
  return std::chrono::duration<double>(ChildListener::Clock::now() - started).count();
}

std::string limitText(const IsolationLimits& limits) {
  char text[64];
  std::snprintf(text, sizeof text, limits.fromLatestProgress ? "no progress for %g s" : "no result within %g s",
                limits.seconds);
  return text;
}

}  // namespace

void ChildListener::records(const char* data, size_t size) {
  reader.feed(data, size);
  while (std::optional<ChildRecord> record = reader.next()) {
    switch (record->kind) {
      case ChildRecord::Kind::Note:
        note = record->note;
        break;
      case ChildRecord::Kind::Progress:
        if (anyProgress && record->done <= furthest) break;
        anyProgress = true;
        furthest = record->done;
        lastSign = Clock::now();
        if (hooks.progress) hooks.progress(record->done);
        break;
      case ChildRecord::Kind::Result:
        result = record->value;
        returned = true;
        break;
    }
  }
}

void ChildListener::output(const char* data, size_t size) {
  constexpr size_t longestLine = 4096;
  for (size_t k = 0; k < size; ++k) {
    if (data[k] == '\n' || outputLine.size() >= longestLine) {
      flushOutput();
      if (data[k] == '\n') continue;
    }
    outputLine += data[k];
  }
}

void ChildListener::flushOutput() {
  if (outputLine.empty()) return;
  if (hooks.moduleOutput) hooks.moduleOutput(outputLine);
  outputLine.clear();
}

double ChildListener::secondsLeft(Clock::time_point started) const {
  return limits.seconds - secondsSince(limits.fromLatestProgress ? std::max(started, lastSign) : started);
}

void ChildListener::settle(IsolatedOutcome& outcome, bool timedOut) {
  flushOutput();
  reader.finish();
  if (!outcome.death.empty()) {  // ended already: signal, exception, exit or limit, named by the caller
  } else if (timedOut) {
    outcome.ending = IsolatedOutcome::Ending::TimedOut;
    outcome.death = limitText(limits);
  }
  // A stream spoilt anywhere is believed nowhere, a result before the spoiling line included:
  // the module may have written both.
  if (returned && !timedOut && reader.problem().empty()) {
    outcome = IsolatedOutcome{};
    outcome.result = result;
    return;
  }
  if (outcome.ending == IsolatedOutcome::Ending::Returned) {
    // It ended as if well, but never said it was done.
    outcome.ending = IsolatedOutcome::Ending::Exited;
  }
  if (!reader.problem().empty() && outcome.ending == IsolatedOutcome::Ending::Exited &&
      (outcome.exitStatus == 0 || returned)) {
    outcome.ending = IsolatedOutcome::Ending::Garbled;
    outcome.death = reader.problem();
  }
  outcome.note = note;
}
