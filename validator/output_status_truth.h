// The rule status.truthful holds every module to, judged as the requests and the samples come:
// an output reported below Varying keeps one value from the report's clock until its next
// report (Constant says it never changed), and no RequestIdle while an output is reported
// Varying or was never reported. One failure per output and one for idling; the owner decides
// what a failure ends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host_kit/request_log.h"
#include "validator/reports_in_force.h"

class HarnessInstance;

class OutputStatusTruth {
 public:
  struct Report {
    int32_t status;
    intptr_t clock;
    bool held = false;  // the value below was seen from the report on
    float value = 0.0f;
  };

  struct Output {
    int32_t position = 0;
    ReportsInForce<Report> reports;   // by the clock each takes effect at
    std::optional<Report> lastHeard;  // whatever its clock
    bool seen = false;                // a sample was checked; the last one is below
    intptr_t lastClock = 0;
    float lastValue = 0.0f;
    bool faulted = false;  // one failure per output: later samples only repeat it
  };

  using Fail = std::function<void(const std::string& what)>;
  OutputStatusTruth(HarnessInstance& instance, Fail fail);

  // Every request the module sends, in order, as it comes.
  void hear(const HostRequest& request);
  // The samples a process call just wrote into [start, start + count), at the clocks of the
  // host's buffer start; clocks only rise from call to call.
  void checkCall(int32_t start, int32_t count);

  // While judging is off, no report is held to the samples (one already in force is dropped
  // and those heard meanwhile are never judged); idling is still judged. For a host whose own
  // statuses say what its inputs no longer do.
  void judgeReports(bool on);
  // The host's clocks start again somewhere else: the reports in force are dropped, as if off.
  void clocksRestart();
  // A report sent from outside a process call takes effect by `clock` at the latest (the next
  // call's first sample, for a host whose inputs hold what it told from then on); none: at its
  // own clock.
  void reportsFromEventsBy(std::optional<intptr_t> clock) { eventReportsBy = clock; }

  const std::vector<Output>& outputs() const { return watched; }

 private:
  void checkSample(Output& output, intptr_t clock, float value);
  void checkIdleRequest();

  HarnessInstance& instance;
  const Fail fail;
  std::vector<Output> watched;
  bool judging = true;
  std::optional<intptr_t> eventReportsBy;
  bool idleFaulted = false;
};
