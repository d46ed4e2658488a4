// What happened between a host and one instance, by sample clock: the statuses the host sent
// and the module reported, where the module was idled and woken, every process call made or
// skipped, and the reports the host refused as the module's fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class TimelineKind {
  Opened,          // the host sent Open
  InputStatus,     // the host sent a PinStatusChange: `pin`, `status`
  StatusReport,    // the module sent SetPinStatus: `pin`, `status`, `reportedClock`, placed on
                   // the sample that clock names
  RefusedReport,   // a SetPinStatus the host did not take: `pin`, `status`, `reportedClock`,
                   // `fault`; during a process call `samples` is the call's length
  ProcessChanged,  // the module installed another process routine
  Idled,           // process calls stop here: the module asked to idle
  Woken,           // an input's status changed, so process calls resume here
  ProcessCall,     // `samples` samples from `clock` on
  ProcessSkipped,  // the call the host did not make while idle: `samples` from `clock` on
};

// Why the host refused a status report. The module alone can be at fault: the host never
// indexes anything by what a refused report named.
enum class ReportFault {
  None,
  NoSuchPin,         // the pin is no position the host holds
  NotAnOutput,       // the pin is an input: the host owns its status
  ClockOutsideCall,  // from a process call, a clock that names none of the call's samples
  ClockNotCurrent,   // from anywhere else, a clock other than the current one
};

struct TimelineEvent {
  TimelineKind kind;
  int64_t clock;  // the host's sample clock when it happened
  int32_t pin = -1;
  int32_t status = 0;
  int64_t reportedClock = 0;  // the clock a StatusReport carried
  int64_t samples = 0;
  // How many happenings this entry stands for: ProcessCall and ProcessSkipped, calls in a run;
  // StatusReport and RefusedReport, the same report made again (see Timeline).
  int64_t calls = 1;
  ReportFault fault = ReportFault::None;  // RefusedReport
  int64_t lastClock = -1;  // the clock of the latest happening folded in; `clock` when there is one
};

// A stretch [from, to) of sample clocks.
struct ClockSpan {
  int64_t from;
  int64_t to;
  int32_t status = 0;  // for status segments
  bool operator==(const ClockSpan&) const = default;
};

// Runs of process calls (or of skipped ones) with nothing between them are kept as one entry,
// and so is a report made again: a pin's status reported as what the module last reported for
// it, or a refused report refused again for the same pin and fault, with only process calls and
// other reports since, counts on the earlier entry. A module that repeats itself every call
// therefore adds nothing, and a render's timeline grows with what happens in it, not with its
// length.
class Timeline {
 public:
  // Kept in clock order: an event that belongs to an earlier sample than the last one recorded
  // (a report from inside a process call, placed on its sample) goes after every entry up to
  // its clock.
  void add(const TimelineEvent& event);
  const std::vector<TimelineEvent>& events() const { return recorded; }

  // The statuses the module reported for `pin` up to clock `end`, each from the clock it was
  // reported at to the next report. Nothing before the first report.
  std::vector<ClockSpan> reportedStatus(int32_t pin, int64_t end) const;
  // The stretches the instance spent idle, up to clock `end`.
  std::vector<ClockSpan> idleSpans(int64_t end) const;
  int64_t samplesIdled() const;
  // Events of `kind`; each process call and each report counts, folded or not.
  int64_t count(TimelineKind kind) const;

 private:
  std::vector<TimelineEvent> recorded;  // in the order they happened, so by clock
};

// "Constant (0)", "ChangedOnce (1)", "Varying (2)", "Varying (3)", ...; "status -1" below 0.
std::string streamStatusName(int32_t status);
// Why a RefusedReport was refused, in a few words: "its clock 700 is outside the call's samples
// 448-511", "pin 2 is an input".
std::string reportFaultText(const TimelineEvent& refused);
