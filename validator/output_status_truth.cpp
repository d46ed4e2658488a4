/*
 * Holds a module to the statuses it reports for its outputs. Each status heard is kept with its
 * clock, and the samples of a later call are compared with the report in force at theirs, so a
 * report must be heard before the call it covers is checked. Requests to idle are judged by the
 * last status heard for each output, even while the judging of samples is off. Failures go to the
 * callback, at most one per output for samples and one in all for idling.
 */
#include "validator/output_status_truth.h"

#include <algorithm>
#include <bit>

#include "validator/check_helpers.h"
#include "validator/harness_instance.h"

namespace {

constexpr int32_t varying = numberOf(StreamStatus::Varying);

}  // namespace

OutputStatusTruth::OutputStatusTruth(HarnessInstance& instance, Fail fail) : instance(instance), fail(std::move(fail)) {
  for (int32_t position : instance.outputPositions()) watched.emplace_back().position = position;
}

void OutputStatusTruth::hear(const HostRequest& request) {
  if (request.opcode == HostOpcode::SetPinStatus) {
    for (Output& output : watched)
      if (output.position == request.index) {
        const Report report{request.value, request.ptr};
        intptr_t from = request.ptr;
        // A report made outside processing takes force no later than eventReportsBy: with that at
        // 100, one stamped 120 counts from 100, while messages still name 120.
        if (eventReportsBy && !instance.host.processing) from = std::min(from, *eventReportsBy);
        if (judging) output.reports.heard(from, report);
        output.lastHeard = report;
      }
  } else if (request.opcode == HostOpcode::RequestIdle) {
    checkIdleRequest();
  }
}

void OutputStatusTruth::judgeReports(bool on) {
  if (on == judging) return;
  judging = on;
  if (!on) clocksRestart();
}

// Reports and last samples are tied to clock values, which mean nothing once the clocks jump. The
// last status heard and the faults already found stay.
void OutputStatusTruth::clocksRestart() {
  for (Output& output : watched) {
    output.reports = ReportsInForce<Report>();
    output.seen = false;
  }
}

void OutputStatusTruth::checkCall(int32_t start, int32_t count) {
  if (!judging) return;
  const intptr_t bufferStart = instance.host.bufferStartClock;
  for (Output& output : watched) {
    const float* samples = instance.buffer(output.position).data();
    for (int32_t k = start; k < start + count && !output.faulted; ++k) {
      const float value = samples[k];
      // An unwritten sample is process.ranges' to report.
      if (std::bit_cast<uint32_t>(value) == GuardedBuffer::sentinelBits) continue;
      // Checked before the last sample is updated, since the check compares this sample with the
      // one before it.
      checkSample(output, bufferStart + k, value);
      output.seen = true;
      output.lastClock = bufferStart + k;
      output.lastValue = value;
    }
  }
}

void OutputStatusTruth::checkSample(Output& output, intptr_t clock, float value) {
  Report* report = output.reports.at(clock);
  if (report == nullptr || report->status >= varying) return;
  auto pin = [&output] { return "output pin " + std::to_string(output.position); };  // for a failure only
  if (!report->held) {
    report->held = true;
    // The first sample under a report becomes the value that later ones must keep. If clock 99
    // held 0.5 and clock 100 holds 0.7, a Constant in force from 100 fails, while a ChangedOnce
    // passes.
    report->value = value;
    // Constant says the value never changed; a new one is ChangedOnce.
    if (report->status == numberOf(StreamStatus::Constant) && output.seen && output.lastClock == clock - 1 &&
        !sameHeldValue(output.lastValue, value)) {
      fail(pin() + " reported Constant at clock " + std::to_string(report->clock) + " but went from " +
           sampleText(output.lastValue) + " to " + sampleText(value) + " at clock " + std::to_string(clock));
      output.faulted = true;
    }
    return;
  }
  if (sameHeldValue(report->value, value)) return;
  fail(pin() + " reported " + statusText(report->status) + " at clock " + std::to_string(report->clock) + " but is " +
       sampleText(value) + " at clock " + std::to_string(clock) + ", not " + sampleText(report->value));
  output.faulted = true;
}

// An output never reported is one the host must take as changing.
void OutputStatusTruth::checkIdleRequest() {
  if (idleFaulted) return;
  for (const Output& output : watched) {
    const std::string idle = "RequestIdle at clock " + std::to_string(instance.host.sampleClock) +
                             " while output pin " + std::to_string(output.position);
    if (!output.lastHeard) {
      fail(idle + " had no status reported, which a host takes as Varying");
    } else if (output.lastHeard->status >= varying) {
      fail(idle + " was last reported Varying (" + std::to_string(output.lastHeard->status) + " at clock " +
           std::to_string(output.lastHeard->clock) + ")");
    } else {
      continue;
    }
    idleFaulted = true;
    return;
  }
}
