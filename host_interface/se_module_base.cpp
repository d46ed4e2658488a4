#include "host_interface/se_module_base.h"

#include <cstring>
#include <new>

namespace {

// The library-wide record that GetProcessInfo answers with. Every request refills it, which is
// why two requests must not overlap.
ProcessInfo sharedProcessInfo{};

bool takesHostPosition(const PinDescription& description) {
  return (description.flags & PinFlagSkip) == 0 || (description.flags & PinFlagKeep) != 0;
}

float* askHostForPinBuffer(SEModule_base& owner, int32_t position) {
  return reinterpret_cast<float*>(owner.callHost(HostOpcode::GetPinBuffer, position));
}

}  // namespace

extern "C" void TANVELLE_CDECL processNothing(void*, int32_t, int32_t) noexcept {}

SEModule_base::SEModule_base(HostCallback callback, void* hostHandle) noexcept
    : hostCallback(callback), processSlot{processNothing, 0, 0, 0} {
  std::memset(&block, 0, sizeof block);
  block.magic = InterfaceBlockMagic;
  block.version = InterfaceBlockVersion;
  block.hostHandle = hostHandle;
  block.object = this;
  block.dispatch = dispatchEntry;
  block.process = processNothing;
  block.event = eventEntry;
}

SEModule_base::~SEModule_base() { delete[] pins; }

SEModule_base* SEModule_base::fromBlock(InterfaceBlock* block) {
  if (block == nullptr || block->magic != InterfaceBlockMagic || block->object == nullptr)
    return nullptr;
  return fromObject(block->object);
}

intptr_t SEModule_base::callHost(HostOpcode opcode, int32_t index, int32_t value, void* ptr) {
  if (hostCallback == nullptr) return 0;
  return hostCallback(&block, numberOf(opcode), index, value, ptr, 0.0f);
}

void SEModule_base::setProcessRoutine(ProcessRoutine routine, int32_t extra0, int32_t extra1,
                                      int32_t extra2) {
  if (routine == processSlot.routine &&
      (routine == nullptr || (extra0 == processSlot.extra0 && extra1 == processSlot.extra1 &&
                              extra2 == processSlot.extra2)))
    return;
  processSlot = ProcessSlot{routine, extra0, extra1, extra2};
  // The host re-reads block.process when it hears ProcessChanged, so it is written first.
  block.process = routine;
  if (hostCallback != nullptr) callHost(HostOpcode::ProcessChanged);
}

void SEModule_base::setUpPins() {
  // A second Open rebuilds from scratch instead of leaking the first set of records.
  delete[] pins;
  pins = nullptr;
  pinCount = 0;

  intptr_t hostPinCount = callHost(HostOpcode::GetPinCount);
  if (hostPinCount > 0 && hostPinCount <= maxPinCount) {
    // Value-initialised, so records that set-up does not reach read as unfilled. On failure
    // the instance simply has no pins, which every later operation treats as "no inputs".
    pins = new (std::nothrow) SEPin[static_cast<size_t>(hostPinCount)]();
    if (pins != nullptr) pinCount = static_cast<int32_t>(hostPinCount);
  }

  PinDescription description{};
  int32_t descriptionIndex = 0;
  int32_t position = 0;
  bool described = describePin(descriptionIndex, &description);
  while (described && position < pinCount) {
    if (takesHostPosition(description)) {
      pins[position].setUp(*this, position, description, true, askHostForPinBuffer);
      ++position;
    }
    ++descriptionIndex;
    description = PinDescription{};
    described = describePin(descriptionIndex, &description);
  }

  // Whatever the module writes for the last index it was asked about stands for every host pin
  // the descriptions did not cover. Only the fields written count, not the result.
  PinDescription last{};
  describePin(descriptionIndex - 1, &last);
  if (takesHostPosition(last) && (last.flags & PinFlagRepeat) != 0) {
    for (int32_t repeated = position; repeated < pinCount; ++repeated) {
      pins[repeated].setUp(*this, repeated, last, false, askHostForPinBuffer);
    }
  }
}

SEPin* SEModule_base::filledPinAt(intptr_t position) {
  if (pins == nullptr || position < 0 || position >= pinCount) return nullptr;
  SEPin* pin = &pins[position];
  return pin->module != nullptr ? pin : nullptr;
}

intptr_t SEModule_base::dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float opt) {
  switch (static_cast<DispatchOpcode>(opcode)) {
    case DispatchOpcode::Open:
      open();
      return 0;
    case DispatchOpcode::Close:
      close();
      delete this;
      return 1;
    case DispatchOpcode::SetSampleRate:
      setSampleRate(opt);
      return 0;
    case DispatchOpcode::SetBlockSize:
      setBlockSize(value);
      return 0;
    case DispatchOpcode::DescribePin:
      if (ptr == nullptr) return 0;  // nowhere to describe into
      return describePin(index, static_cast<PinDescription*>(ptr)) ? 1 : 0;
    case DispatchOpcode::Hook8:
      onHook8();
      if (index > 0) onHook8Index(index);
      return 0;
    case DispatchOpcode::Hook12:
      onHook12(value, index, ptr);
      return 0;
    case DispatchOpcode::GetProcessInfo:
      sharedProcessInfo = ProcessInfo{1, 16, &processSlot, 0};
      return reinterpret_cast<intptr_t>(&sharedProcessInfo);
  }
  return 0;
}

void SEModule_base::handleEvent(HostEvent* event) {
  switch (static_cast<EventType>(event->type)) {
    case EventType::PinStatusChange: {
      // An event naming no filled record (negative, past the pin count, before Open, or a
      // position set-up never reached) is outside what a host sends and is ignored.
      SEPin* pin = filledPinAt(event->target);
      if (pin == nullptr) return;
      pin->status = event->value;
      pin->module->onPinStatusChange(pin);
      // ChangedOnce is a moment, not a state: the owner saw 1, everyone after sees Constant.
      if (event->value == numberOf(StreamStatus::ChangedOnce)) pin->status = numberOf(StreamStatus::Constant);
      return;
    }
    case EventType::Event2:
      onEvent2(event->stamp, event->value, event->shortValue);
      return;
    case EventType::DeferredCall:
      if (event->target != 0) reinterpret_cast<DeferredOperation>(event->target)(block.object);
      return;
  }
}

void SEModule_base::onPinStatusChange(SEPin*) {}
void SEModule_base::open() { setUpPins(); }
void SEModule_base::close() {}
void SEModule_base::setSampleRate(float sampleRateHz) { sampleRate = sampleRateHz; }
void SEModule_base::setBlockSize(int32_t blockSizeSamples) { blockSize = blockSizeSamples; }
float SEModule_base::getSampleRate() { return sampleRate; }
int32_t SEModule_base::getBlockSize() { return blockSize; }
bool SEModule_base::describePin(int32_t, PinDescription*) { return false; }
void SEModule_base::onHook8() {}
void SEModule_base::onHook8Index(int32_t) {}
void SEModule_base::onEvent2(int32_t, int32_t, int32_t) {}
void SEModule_base::onHook12(int32_t, int32_t, void*) {}
