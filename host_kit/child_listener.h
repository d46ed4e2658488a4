// What the parent hears from one isolated child, as it comes: the records on their channel and
// the module's output, and from both, once the child has ended, how its run came out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host_kit/child_records.h"
#include "host_kit/isolated_call.h"

class ChildListener {
 public:
  using Clock = std::chrono::steady_clock;

  ChildListener(const IsolationLimits& limits, const IsolationHooks& hooks, const std::string& key)
      : limits(limits), hooks(hooks), reader(key), lastSign(Clock::now()) {}

  void records(const char* data, size_t size);
  // The module's own bytes, passed on a line at a time; a line is cut at a length no reader
  // wants on one line.
  void output(const char* data, size_t size);
  void flushOutput();

  // Seconds left before the child counts as hung.
  double secondsLeft(Clock::time_point started) const;

  // How the child's run ends, once it has ended; fills in `outcome` unless it returned.
  void settle(IsolatedOutcome& outcome, bool timedOut);

 private:
  const IsolationLimits& limits;
  const IsolationHooks& hooks;
  ChildRecordReader reader;
  Clock::time_point lastSign;
  // Progress counts only when it advances: a record repeated (by a stale thread, or a module
  // that found the channel) keeps nothing alive.
  bool anyProgress = false;
  int64_t furthest = 0;
  std::string note, outputLine;
  nlohmann::json result;
  bool returned = false;
};
