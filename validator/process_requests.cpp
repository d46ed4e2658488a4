/*
 * Gathers what the host and the current call look like when a request arrives, has protocol_rules
 * judge it, and keeps what was refused. The tap hands requests to judgeRequest one by one, so a
 * request is judged against the state it was sent in. The watch holds the instance, the call and
 * the moment by reference or pointer, so all three must outlive it. A separate function turns the
 * instance's counts of misplaced RequestIdle into check failures.
 */
#include "validator/process_requests.h"

#include <algorithm>

ProcessRequestWatch::ProcessRequestWatch(HarnessInstance& instance, const BlockRun::Call& call)
    : instance(instance),
      call(call),
      tap(instance.host, [this](const HostRequest& request) { judgeRequest(request); }) {}

ProcessRequestWatch::ProcessRequestWatch(HarnessInstance& instance, const BlockRun::Call& call,
                                         const HostMoment& underway)
    : ProcessRequestWatch(instance, call) {
  // From here on, requests outside a process call are judged too, instead of being dropped at the
  // top of judgeRequest.
  this->underway = &underway;
}

// Inside the module's call: what the host does here is kept out of its allocation count.
void ProcessRequestWatch::judgeRequest(const HostRequest& request) {
  if (underway == nullptr && !instance.host.processing) return;
  protocol_rules::RequestSetting setting;
  // The early return above guarantees that underway is set whenever it is read here.
  setting.moment = instance.host.processing ? HostMoment::ProcessCall : *underway;
  // The pins a module holds are the ones it was told of at Open, whatever the host says since.
  if (setting.moment == HostMoment::Open) pinsAtOpen = instance.host.pinCount;
  // The current count stands in until a request has come during Open; 0 is a real count, so -1
  // marks "none yet".
  setting.pinCount = pinsAtOpen >= 0 ? pinsAtOpen : instance.host.pinCount;
  setting.inputs = instance.inputPositions();
  setting.outputs = instance.outputPositions();
  setting.sampleClock = instance.host.sampleClock;
  setting.bufferStartClock = instance.host.bufferStartClock;
  setting.callStart = call.start;
  setting.callCount = call.count;
  setting.routineSwitched = instance.block != nullptr && instance.block->process != instance.host.followedRoutine;
  protocol_rules::Verdict verdict = protocol_rules::judgeRequest(request, setting);
  if (verdict.allowed()) return;
  // Two SetPinStatus refusals for "clock" share one entry, while one for "pin" gets its own.
  const std::string kind = requestName(request.opcode) + " " + verdict.rule;
  if (std::none_of(kept.begin(), kept.end(), [&](const Refusal& r) { return r.kind == kind; }))
    kept.push_back({request.opcode, kind, std::move(verdict.line)});
}

void reportMisplacedIdleRequests(CheckContext& context, const HarnessInstance& instance,
                                 const std::string& situation) {
  // The two counts are tested separately, so one situation can record two failures.
  if (instance.idleRequestsOutsideProcess() > 0)
    context.fail(situation + ": " + std::to_string(instance.idleRequestsOutsideProcess()) +
                 " RequestIdle sent outside a process call");
  if (instance.idleRequestsBeforeOutputWritten() > 0)
    context.fail(situation + ": " + std::to_string(instance.idleRequestsBeforeOutputWritten()) +
                 " RequestIdle sent before the call had written its samples");
}
