#include "reference_host/hosted_instance.h"

std::unique_ptr<HostedInstance> HostedInstance::create(const ModuleLibrary& library,
                                                       int32_t moduleIndex, std::string& error) {
  std::unique_ptr<HostedInstance> instance(new HostedInstance());
  instance->moduleBlock = library.makeModule(moduleIndex, ModuleKindAudio, callback, instance.get());
  if (instance->moduleBlock == nullptr) {
    error = "the library creates no instance of module " + std::to_string(moduleIndex);
    return nullptr;
  }
  instance->described = describePins(instance->moduleBlock);
  return instance;
}

HostedInstance::~HostedInstance() {
  if (moduleBlock != nullptr) send(DispatchOpcode::Close);
}

intptr_t HostedInstance::send(DispatchOpcode opcode, int32_t index, int32_t value, void* ptr, float opt) {
  return moduleBlock->dispatch(moduleBlock, static_cast<int32_t>(opcode), index, value, ptr, opt);
}

void HostedInstance::open(int32_t audioSources, double sampleRateHz, int32_t blockSizeSamples) {
  hostPins = layOutPins(described, audioSources);
  buffers = PinBuffers(static_cast<int32_t>(hostPins.size()), blockSizeSamples);
  for (const HostPin& pin : hostPins) {
    const DescribedPin& description = descriptionOf(pin);
    // A repeated position has storage of its own in the module and asks with GetPinBuffer.
    if (!pin.repeated && description.record.variable != nullptr &&
        description.record.dataType == static_cast<int32_t>(PinDataType::AudioStream))
      *static_cast<float**>(description.record.variable) = buffers.at(pin.position);
  }
  send(DispatchOpcode::SetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRateHz));
  send(DispatchOpcode::SetBlockSize, 0, blockSizeSamples);
  events.add({TimelineKind::Opened, sampleClock()});
  send(DispatchOpcode::Open);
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
  blockClock = clock;
  offset = 0;
}

void HostedInstance::process(int32_t start, int32_t count) {
  if (count <= 0) return;
  offset = start;
  if (idle) {
    events.add({TimelineKind::ProcessSkipped, sampleClock(), -1, 0, 0, count});
    return;
  }
  if (routineStale) {
    routine = moduleBlock->process;
    routineStale = false;
  }
  events.add({TimelineKind::ProcessCall, sampleClock(), -1, 0, 0, count});
  insideModule = true;
  routine(moduleBlock->object, start, count);
  insideModule = false;
  if (idleRequested) enterIdle(blockClock + start + count);
}

void HostedInstance::enterIdle(int64_t clock) {
  idleRequested = false;
  idle = true;
  events.add({TimelineKind::Idled, clock});
}

void HostedInstance::sendPinStatus(int32_t position, int32_t status, int32_t eventOffset) {
  offset = eventOffset;
  if (idle) {
    idle = false;
    events.add({TimelineKind::Woken, sampleClock()});
  }
  events.add({TimelineKind::InputStatus, sampleClock(), position, status});
  HostEvent event{};
  event.stamp = 0;
  event.type = static_cast<int32_t>(EventType::PinStatusChange);
  event.value = status;
  event.target = position;
  insideModule = true;
  moduleBlock->event(moduleBlock->object, &event);
  insideModule = false;
  if (idleRequested) enterIdle(sampleClock());
}

intptr_t TANVELLE_CDECL HostedInstance::callback(InterfaceBlock* block, int32_t opcode, int32_t index,
                                                 int32_t value, void* ptr, float) noexcept {
  if (block == nullptr || block->hostHandle == nullptr) return 0;
  try {
    return static_cast<HostedInstance*>(block->hostHandle)->answer(static_cast<HostOpcode>(opcode),
                                                                    index, value, ptr);
  } catch (...) {  // nothing may unwind into the module
    return 0;
  }
}

intptr_t HostedInstance::answer(HostOpcode opcode, int32_t index, int32_t value, void* ptr) {
  switch (opcode) {
    case HostOpcode::SetPinStatus:
      events.add({TimelineKind::StatusReport, sampleClock(), index, value, reinterpret_cast<intptr_t>(ptr)});
      return 0;
    case HostOpcode::GetSampleClock: return static_cast<intptr_t>(sampleClock());
    case HostOpcode::GetPinBuffer: return reinterpret_cast<intptr_t>(buffers.at(index));
    case HostOpcode::GetBufferStartClock: return static_cast<intptr_t>(blockClock);
    case HostOpcode::RequestIdle:
      // Process calls stop once the current call or event returns; outside them, at once.
      if (idle) return 0;
      if (insideModule)
        idleRequested = true;
      else
        enterIdle(sampleClock());
      return 0;
    case HostOpcode::GetPinCount: return static_cast<intptr_t>(hostPins.size());
    case HostOpcode::ProcessChanged:
      routineStale = true;
      events.add({TimelineKind::ProcessChanged, sampleClock()});
      return 0;
  }
  return 0;
}
