// What happened between a host and one instance, by sample clock: the statuses the host sent
// and the module reported, where the module was idled and woken, every process call made or
// skipped, and the reports the host refused as the module's fault.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "reference_host/status_track.h"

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

// Runs of process calls (or of skipped ones) with nothing between them are kept as one entry,
// and so is a report made again: a pin's status reported as what the module last reported for
// it, or a refused report refused again for the same pin and fault, with only process calls and
// other reports since, counts on the earlier entry. A module that repeats itself every call
// therefore adds nothing.
//
// Nor does the memory grow with the render's length when the module changes its status every
// call: only the latest entries, which a repeat may still fold into or an earlier report go
// before, are held as they are. An entry older than those is settled: kept whole among the
// first keptEntries, counted, and told to its pin's StatusTrack, which keeps a bounded view of
// the whole render. The answers below are those of every entry, settled or not.
class Timeline {
 public:
  // Entries kept whole from the start: more than any report prints.
  static constexpr size_t keptEntries = 4096;
  // Entries held open at the end: more than a repeat looks back over.
  static constexpr size_t openEntries = 256;

  // Kept in clock order: an event that belongs to an earlier sample than the last one recorded
  // (a report from inside a process call, placed on its sample) goes after every entry up to
  // its clock, as far back as the entries held open reach.
  void add(const TimelineEvent& event);
  // The first keptEntries entries, all of them in a shorter timeline; entries() counts them all.
  std::vector<TimelineEvent> firstEvents() const { return settled().leading; }
  int64_t entries() const { return settled().entryCount; }

  // The statuses the module reported for `pin` up to clock `end`, each from the clock it was
  // reported at to the next report; nothing before the first report. The first
  // StatusTrack::keptSpans of them, and how many there are in all.
  std::vector<ClockSpan> reportedStatus(int32_t pin, int64_t end) const;
  int64_t reportedStatusCount(int32_t pin, int64_t end) const;
  // The same for drawing: exact while every one is kept, else per stretch of the render.
  std::vector<ClockSpan> reportedStatusShading(int32_t pin, int64_t end) const;
  // The clocks of the module's accepted reports for `pin` (StatusTrack::marks()).
  std::vector<int64_t> reportClocks(int32_t pin) const;
  // Every status the host sent for an input: as many as the signals' changes, whatever the length.
  std::vector<TimelineEvent> inputStatuses() const { return settled().sentStatuses; }
  // The stretches the instance spent idle, up to clock `end`: one for each wake-up at most,
  // which only an input's change of status makes.
  std::vector<ClockSpan> idleSpans(int64_t end) const;
  int64_t samplesIdled() const { return settled().skippedSamples; }
  // Events of `kind`; each process call and each report counts, folded or not.
  int64_t count(TimelineKind kind) const { return settled().calls[static_cast<size_t>(kind)]; }
  std::optional<TimelineEvent> firstRefused() const { return settled().refused; }

 private:
  // What the settled entries leave.
  struct Settled {
    std::vector<TimelineEvent> leading;
    int64_t entryCount = 0;
    std::array<int64_t, static_cast<size_t>(TimelineKind::ProcessSkipped) + 1> calls{};
    int64_t skippedSamples = 0;
    std::optional<TimelineEvent> refused;
    std::map<int32_t, StatusTrack> reported;  // by output pin
    std::vector<TimelineEvent> sentStatuses;
    std::vector<ClockSpan> idle;  // the last one open (to -1) while idle
    void add(const TimelineEvent& event);
  };
  // The settled entries with the open ones settled too.
  Settled settled() const;

  std::deque<TimelineEvent> open;  // in the order they happened, so by clock
  Settled closed;
};

// "Constant (0)", "ChangedOnce (1)", "Varying (2)", "Varying (3)", ...; "status -1" below 0.
std::string streamStatusName(int32_t status);
// Why a RefusedReport was refused, in a few words: "its clock 700 is outside the call's samples
// 448-511", "pin 2 is an input".
std::string reportFaultText(const TimelineEvent& refused);
