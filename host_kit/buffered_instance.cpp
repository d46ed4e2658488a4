/*
 * Drives one module against a host that hands out real sample buffers, each made when its position
 * is first asked for. send, process and sendEvent run through during(), which labels the call and
 * reports it to afterCall. Requests the module makes meanwhile arrive in answer(), which tells
 * onRequest and then falls back on the base class's table.
 */
#include "host_kit/buffered_instance.h"

#include <algorithm>

BufferedHost::BufferedHost() {
  pinBuffer = [this](int32_t position) { return position == positionWithoutBuffer ? nullptr : buffer(position); };
}

float* BufferedHost::buffer(int32_t position, float fill) {
  // A map keeps its elements in place as it grows, and no vector here is resized, so a pointer
  // handed out stays good while the host lives. A buffer that exists already ignores `fill`.
  auto found = buffers.find(position);
  if (found == buffers.end()) found = buffers.emplace(position, std::vector<float>(bufferSamples, fill)).first;
  return found->second.data();
}

void BufferedHost::fillBuffer(int32_t position, float value) { std::fill_n(buffer(position), bufferSamples, value); }

intptr_t BufferedHost::answer(InterfaceBlock* calledWith, const HostRequest& request) {
  // onRequest may still change the table this request is answered from.
  if (onRequest) onRequest(request);
  return AnsweringHost::answer(calledWith, request);
}

bool BufferedHost::sawNonZeroOpt() const {
  return std::any_of(requests().begin(), requests().end(), [](const HostRequest& r) { return r.nonZeroOpt; });
}

namespace {
// Evaluated as an argument of module's constructor, so the host, declared before it, has its pin
// count before makeModule can ask.
InstanceOptions withPinCount(BufferedHost& host, int32_t pinCount, int32_t moduleIndex) {
  host.pinCount = pinCount;
  InstanceOptions options;
  options.moduleIndex = moduleIndex;
  return options;
}
}  // namespace

BufferedInstance::BufferedInstance(MakeModuleFunction makeModule, int32_t pinCount, bool nameOutputBuffers,
                                   int32_t moduleIndex)
    : module(makeModule, host, withPinCount(host, pinCount, moduleIndex)), block(module.block()) {
  if (block != nullptr && nameOutputBuffers)
    module.nameBuffers(layOutPinsForCount(module.descriptions(), pinCount),
                       [this](int32_t position) { return host.buffer(position); });
}

template <class Call>
void BufferedInstance::during(const char* what, Call call) {
  const int changesBefore = host.countOf(HostOpcode::ProcessChanged);
  // Kept so that a call made from inside another gives the outer label back.
  const char* const before = underway;
  underway = what;
  call();
  underway = before;
  if (afterCall) afterCall(what, changesBefore);
}

intptr_t BufferedInstance::send(DispatchOpcode opcode, int32_t index, int32_t value, void* ptr, float opt) {
  const char* what = opcode == DispatchOpcode::Open    ? "Open"
                     : opcode == DispatchOpcode::Close ? "Close"
                                                       : "a dispatch request";
  intptr_t result = 0;
  during(what, [&] {
    result = module.dispatch(opcode, index, value, ptr, opt);
    // Read again inside the call, so that afterCall finds the current block.
    block = module.block();
  });
  return result;
}

void BufferedInstance::process(int32_t start, int32_t count) {
  during("a process call", [&] { module.process(start, count); });
}

void BufferedInstance::sendEvent(int32_t type, int32_t value, intptr_t target) {
  during(type == numberOf(EventType::PinStatusChange) ? "a PinStatusChange event" : "an event",
         [&] { module.sendEvent(HostEvent{0, type, value, 0, target}); });
}
