/*
 * Sends a patch a list of status events and compares what the module asks of the host with what
 * each event expects. For each event the clocks are set first, then the status is sent, and the
 * requests that come back are judged together with the routine now installed. Faults go to the
 * check context, while the test of the process slot's extras returns its text, so a caller without
 * a context can use it too.
 */
#include "multiplier_profile/status_events.h"

#include "validator/check_helpers.h"

// An empty list gives {}, so a message about no report at all still reads clearly.
std::string listed(const std::vector<int32_t>& values) {
  std::string text = "{";
  for (size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
  return text + "}";
}

// No value in read means that the reads are not compared; an empty list would instead demand that
// the event read no input.
std::vector<JudgedStatusEvent> unjudgedReads(const std::vector<StatusEventCase>& events) {
  std::vector<JudgedStatusEvent> judged;
  for (const StatusEventCase& event : events) judged.push_back({event, std::nullopt});
  return judged;
}

// Returns an empty string when there is nothing to report, which includes an instance without a
// block.
std::string processSlotExtrasFault(HarnessInstance& instance) {
  if (instance.block == nullptr) return "";
  // The dispatcher answers with an integer, which here carries the address of the record.
  const auto* info = reinterpret_cast<const ProcessInfo*>(instance.dispatch(DispatchOpcode::GetProcessInfo));
  // A record or slot that is missing or names another routine is the harness's to report.
  if (info == nullptr || info->slot == nullptr) return "";
  const ProcessSlot slot = *static_cast<const ProcessSlot*>(info->slot);
  if (slot.routine != instance.block->process) return "";
  if (slot.extra0 == 0 && slot.extra1 == 0 && slot.extra2 == 0) return "";
  return "the process slot holds the routine with extras " + listed({slot.extra0, slot.extra1, slot.extra2}) +
         ", where the multiplier installs every routine with {0, 0, 0}";
}

void checkProcessSlotExtras(CheckContext& context, MultiplierPatch& patch, const std::string& situation) {
  if (const std::string fault = processSlotExtrasFault(*patch.instance); !fault.empty())
    context.fail(situation + ": " + fault);
}

std::vector<HostRequest> checkStatusEvents(CheckContext& context, MultiplierPatch& patch, const std::string& name,
                                           const std::vector<JudgedStatusEvent>& events, intptr_t currentSample,
                                           intptr_t clockStart) {
  HarnessInstance& instance = *patch.instance;
  checkProcessSlotExtras(context, patch, name + " before the first event");
  std::vector<HostRequest> lastEvent;
  for (size_t e = 0; e < events.size(); ++e) {
    const StatusEventCase& event = events[e].event;
    // Must be taken before the event is sent, since the event may switch the routine.
    const bool wasWindingDown = patch.windingDown();
    // Each event moves the clock on by 100 and keeps the distance to the buffer's start: with
    // clockStart 0 and currentSample 17, the third event has clocks 200 and 183. A report that
    // reuses an earlier event's clock therefore shows.
    instance.host.sampleClock = clockStart + 100 * static_cast<intptr_t>(e);
    instance.host.bufferStartClock = instance.host.sampleClock - currentSample;
    lastEvent = patch.sendStatus(event.position, event.status);
    const std::string step = name + " event " + std::to_string(e + 1);
    const std::vector<int32_t> reported = valuesOf(lastEvent, HostOpcode::SetPinStatus);
    // Comparing whole lists also catches no report and a second one. The rest of this event is
    // then skipped, as the next step needs a report to look at, and the following event goes on.
    if (reported != std::vector<int32_t>{event.reported}) {
      context.fail(step + " (position " + std::to_string(event.position) + " " + statusText(event.status) +
                   "): SetPinStatus values " + listed(reported) + ", expected {" + std::to_string(event.reported) + "}");
      continue;
    }
    const HostRequest report = instance.host.requestsOf(HostOpcode::SetPinStatus).back();
    if (report.index != 0 || report.ptr != instance.host.sampleClock)
      context.fail(step + ": SetPinStatus named pin " + std::to_string(report.index) + " and clock " +
                   std::to_string(report.ptr) + ", not the Output and the current clock");
    if (events[e].read) {
      const std::vector<int32_t> read = indexesOf(lastEvent, HostOpcode::GetBufferStartClock);
      // The order of the reads counts, not just which inputs were read.
      if (read != *events[e].read)
        context.fail(step + ": read inputs at positions " + listed(read) + ", expected " + listed(*events[e].read));
    }
    const bool shouldWindDown = windsDownAfterReporting(event.reported);
    if (patch.windingDown() != shouldWindDown)
      context.fail(step + (shouldWindDown ? ": the routine did not switch to winding down"
                                          : ": the running routine is not installed"));
    const size_t changes = valuesOf(lastEvent, HostOpcode::ProcessChanged).size();
    // One ProcessChanged for a switch in either direction, none when the same routine stays, even
    // if its countdown starts over.
    const size_t expectedChanges = wasWindingDown != shouldWindDown ? 1 : 0;
    if (changes != expectedChanges)
      context.fail(step + ": " + std::to_string(changes) + " ProcessChanged, expected " +
                   std::to_string(expectedChanges));
    checkProcessSlotExtras(context, patch, step);
  }
  // The requests of the last event sent, even if that event failed; empty when there were no
  // events.
  return lastEvent;
}
