/*
 * Gives a module instance a host whose sample buffers are made on demand, one per pin position,
 * with GetPinBuffer answers and the buffers named at construction drawn from the same map.
 */
#include "host_kit/buffered_instance.h"

#include <algorithm>

BufferedHost::BufferedHost() {
  pinBuffer = [this](int32_t position) { return position == positionWithoutBuffer ? nullptr : buffer(position); };
}

float* BufferedHost::buffer(int32_t position, float fill) {
  auto found = buffers.find(position);
  // A map entry stays where it is and its vector is never resized, so a pointer handed out holds
  // for the host's life. For a position already present, `fill` is ignored.
  if (found == buffers.end()) found = buffers.emplace(position, std::vector<float>(bufferSamples, fill)).first;
  return found->second.data();
}

void BufferedHost::fillBuffer(int32_t position, float value) { std::fill_n(buffer(position), bufferSamples, value); }

bool BufferedHost::sawNonZeroOpt() const {
  return std::any_of(requests().begin(), requests().end(), [](const HostRequest& r) { return r.nonZeroOpt; });
}

namespace {
InstanceOptions withPinCount(BufferedHost& host, int32_t pinCount, int32_t moduleIndex) {
  // Runs while the arguments for the module's constructor are evaluated, so the pin count is in
  // place before makeModule can ask for it.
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

intptr_t BufferedInstance::send(DispatchOpcode opcode, int32_t index, int32_t value, void* ptr, float opt) {
  const intptr_t result = module.dispatch(opcode, index, value, ptr, opt);
  block = module.block();
  return result;
}
