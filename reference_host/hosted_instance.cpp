#include "reference_host/hosted_instance.h"

std::unique_ptr<HostedInstance> HostedInstance::create(const ModuleLibrary& library, int32_t moduleIndex,
                                                       std::string& error) {
  std::unique_ptr<HostedInstance> instance(new HostedInstance());
  InstanceOptions options;
  options.moduleIndex = moduleIndex;
  instance->module.emplace(library.makeModule, instance->host, options);
  if (!instance->module->created()) {
    error = "the library creates no instance of module " + std::to_string(moduleIndex);
    return nullptr;
  }
  return instance;
}

void HostedInstance::open(int32_t audioSources, double sampleRateHz, int32_t blockSizeSamples) {
  hostPins = layOutPins(descriptions(), audioSources);
  host.buffers = PinBuffers(static_cast<int32_t>(hostPins.size()), blockSizeSamples);
  host.pinCount = static_cast<intptr_t>(hostPins.size());
  module->nameBuffers(hostPins, [this](int32_t position) { return host.buffers.at(position); });
  module->dispatch(DispatchOpcode::SetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRateHz));
  module->dispatch(DispatchOpcode::SetBlockSize, 0, blockSizeSamples);
  host.events.add({TimelineKind::Opened, sampleClock()});
  module->open();
}

std::vector<int32_t> HostedInstance::audioInputPositions() const {
  std::vector<int32_t> positions;
  for (const HostPin& pin : hostPins)
    if (descriptionOf(pin).isAudioInput()) positions.push_back(pin.position);
  return positions;
}

std::vector<int32_t> HostedInstance::audioOutputPositions() const {
  std::vector<int32_t> positions;
  for (const HostPin& pin : hostPins)
    if (descriptionOf(pin).isAudioOutput()) positions.push_back(pin.position);
  return positions;
}

void HostedInstance::startBlock(int64_t clock) {
  host.blockClock = clock;
  host.offset = 0;
}

void HostedInstance::process(int32_t start, int32_t count) {
  if (count <= 0) return;
  host.offset = start;
  if (host.idle) {
    host.events.add({TimelineKind::ProcessSkipped, sampleClock(), -1, 0, 0, count});
    return;
  }
  host.events.add({TimelineKind::ProcessCall, sampleClock(), -1, 0, 0, count});
  host.insideModule = true;
  module->process(start, count);
  host.insideModule = false;
  if (host.idleRequested) host.enterIdle(host.blockClock + start + count);
}

void HostedInstance::sendPinStatus(int32_t position, int32_t status, int32_t eventOffset) {
  host.offset = eventOffset;
  if (host.idle) {
    host.idle = false;
    host.events.add({TimelineKind::Woken, sampleClock()});
  }
  host.events.add({TimelineKind::InputStatus, sampleClock(), position, status});
  host.insideModule = true;
  module->sendStatus(position, status);
  host.insideModule = false;
  if (host.idleRequested) host.enterIdle(sampleClock());
}

void HostedInstance::ReferenceHost::enterIdle(int64_t clock) {
  idleRequested = false;
  idle = true;
  events.add({TimelineKind::Idled, clock});
}

intptr_t HostedInstance::ReferenceHost::answer(InterfaceBlock* calledWith, const HostRequest& request) {
  switch (request.opcode) {
    case HostOpcode::SetPinStatus:
      events.add({TimelineKind::StatusReport, sampleClock(), request.index, request.value, request.ptr});
      return 0;
    case HostOpcode::GetSampleClock: return static_cast<intptr_t>(sampleClock());
    case HostOpcode::GetPinBuffer: return reinterpret_cast<intptr_t>(buffers.at(request.index));
    case HostOpcode::GetBufferStartClock: return static_cast<intptr_t>(blockClock);
    case HostOpcode::RequestIdle:
      // Process calls stop once the current call or event returns; outside them, at once.
      if (idle) return 0;
      if (insideModule)
        idleRequested = true;
      else
        enterIdle(sampleClock());
      return 0;
    case HostOpcode::ProcessChanged:
      events.add({TimelineKind::ProcessChanged, sampleClock()});
      return AnsweringHost::answer(calledWith, request);
    default: return AnsweringHost::answer(calledWith, request);
  }
}
