#include "validator/process_requests.h"

#include <algorithm>

namespace {

// The rule a request broke, empty when it is allowed, and the line that says so.
struct Verdict {
  std::string rule;
  std::string line;
};

// "pin 0", "pins 0 and 1", "pins 0, 1 and 2"; "no pin".
std::string pinsText(const std::vector<int32_t>& positions) {
  if (positions.empty()) return "no pin";
  std::string text = positions.size() == 1 ? "pin " : "pins ";
  for (size_t i = 0; i < positions.size(); ++i) {
    if (i > 0) text += i + 1 == positions.size() ? " and " : ", ";
    text += std::to_string(positions[i]);
  }
  return text;
}

std::string heldPinsText(intptr_t pinCount) {
  if (pinCount <= 0) return "the instance holds no pins";
  if (pinCount == 1) return "the instance holds pin 0 only";
  return "the instance holds pins 0 to " + std::to_string(pinCount - 1);
}

bool contains(const std::vector<int32_t>& positions, int32_t position) {
  return std::find(positions.begin(), positions.end(), position) != positions.end();
}

Verdict judge(const HarnessInstance& instance, const HostRequest& request, const BlockRun::Call& call,
              intptr_t bufferStartClock) {
  const std::string name = requestName(request.opcode);
  const std::string pin = " for pin " + std::to_string(request.index);
  const intptr_t pinCount = instance.host.pinCount;
  const bool held = request.index >= 0 && request.index < pinCount;
  switch (request.opcode) {
    case HostOpcode::RequestIdle:
    case HostOpcode::GetSampleClock: return {};
    case HostOpcode::GetBufferStartClock:
      if (held) return {};
      return {"pin", name + pin + " from a process routine: " + heldPinsText(pinCount)};
    case HostOpcode::SetPinStatus: {
      if (!held) return {"pin", name + pin + " from a process routine: " + heldPinsText(pinCount)};
      const auto& outputs = instance.outputPositions();
      if (contains(instance.inputPositions(), request.index))
        return {"input", name + " for input pin " + std::to_string(request.index) +
                             " from a process routine: a module tells the status of its outputs (" +
                             pinsText(outputs) + "), the host that of its inputs"};
      if (!contains(outputs, request.index))
        return {"not output", name + pin + " from a process routine, which is no audio output (the outputs: " +
                                  pinsText(outputs) + ")"};
      // Clocks are counters that may wrap: the offset is taken modulo the word size.
      const auto offset =
          static_cast<intptr_t>(static_cast<uintptr_t>(request.ptr) - static_cast<uintptr_t>(bufferStartClock));
      if (offset >= call.start && offset - call.start < call.count) return {};
      return {"clock", name + " for output pin " + std::to_string(request.index) + " from a process routine at clock " +
                           std::to_string(request.ptr) + ", outside the call's samples: clocks " +
                           std::to_string(bufferStartClock + call.start) + " to " +
                           std::to_string(bufferStartClock + call.start + call.count - 1) + " (start " +
                           std::to_string(call.start) + ", count " + std::to_string(call.count) + ")"};
    }
    case HostOpcode::ProcessChanged:
      // The host is told before it re-reads block.process, so a switch shows as a difference.
      if (instance.block != nullptr && instance.block->process != instance.host.followedRoutine) return {};
      return {"unswitched", name + " from a process routine that had not switched its routine: block.process "
                                   "still held the one the host called"};
    case HostOpcode::GetPinCount:
      return {"open", name + " from a process routine: a host answers it while Open runs"};
    case HostOpcode::GetPinBuffer:
      return {"open", name + pin + " from a process routine: a host answers it while Open runs"};
  }
  return {"unknown", name + " from a process routine: no request of the interface has that code"};
}

}  // namespace

ProcessRequestWatch::ProcessRequestWatch(HarnessInstance& instance, const BlockRun::Call& call)
    : instance(instance),
      call(call),
      tap(instance.host, [this](const HostRequest& request) { judgeRequest(request); }) {}

// Inside the module's call: what the host does here is kept out of its allocation count.
void ProcessRequestWatch::judgeRequest(const HostRequest& request) {
  if (!instance.host.processing) return;
  Verdict verdict = judge(instance, request, call, instance.host.bufferStartClock);
  if (verdict.rule.empty()) return;
  const std::string kind = requestName(request.opcode) + " " + verdict.rule;
  if (std::none_of(kept.begin(), kept.end(), [&](const Refusal& r) { return r.kind == kind; }))
    kept.push_back({request.opcode, kind, std::move(verdict.line)});
}

void reportMisplacedIdleRequests(CheckContext& context, const HarnessInstance& instance,
                                 const std::string& situation) {
  if (instance.idleRequestsOutsideProcess() > 0)
    context.fail(situation + ": " + std::to_string(instance.idleRequestsOutsideProcess()) +
                 " RequestIdle sent outside a process call");
  if (instance.idleRequestsBeforeOutputWritten() > 0)
    context.fail(situation + ": " + std::to_string(instance.idleRequestsBeforeOutputWritten()) +
                 " RequestIdle sent before the call had written its samples");
}
