#include "validator/harness_instance.h"

#include <algorithm>

#include "validator/allocation_probe.h"
#if defined(__i386__)
#include "validator/shifted_stack_call.h"
#endif

namespace {

constexpr size_t keptFaults = 5;

int32_t audioInputsIn(const std::vector<HostPin>& layout, const std::vector<DescribedPin>& described) {
  int32_t inputs = 0;
  for (const HostPin& pin : layout)
    if (described[static_cast<size_t>(pin.description)].isAudioInput()) ++inputs;
  return inputs;
}

}  // namespace

#if defined(__i386__)
template <size_t n>
intptr_t callShifted(const void* entry, const uint32_t (&words)[n], int32_t shiftBytes) {
  return callWithShiftedStack(entry, words, static_cast<int32_t>(n), shiftBytes);
}
#endif

HarnessInstance::HarnessInstance(ModuleLibrary& library, const InstanceSetup& setup) : setup(setup) {
  host.pinCount = setup.pinCount;
  host.pinBuffer = [this](int32_t position) -> float* {
    if (position < 0 || static_cast<size_t>(position) >= buffers.size()) return nullptr;
    return buffers[static_cast<size_t>(position)]->data();
  };
  const HostCallback callback = setup.withCallback ? HarnessHost::callback : nullptr;
#if defined(__i386__)
  if (setup.stackShiftBytes != 0)
    block = reinterpret_cast<InterfaceBlock*>(callShifted(
        reinterpret_cast<const void*>(library.makeModule),
        {argumentWord(0), argumentWord(ModuleKindAudio), argumentWord(reinterpret_cast<void*>(callback)),
         argumentWord(host.handle())},
        setup.stackShiftBytes));
  else
#endif
    block = library.makeModule(0, ModuleKindAudio, callback, host.handle());
  if (block == nullptr) return;
  host.block = block;
  host.followedRoutine = block->process;
  described = describePins(block);
  layOutPositions();
  nameBuffers();
  noteRoutineChange("creation", 0);
}

HarnessInstance::~HarnessInstance() {
  if (block != nullptr) close();
}

intptr_t HarnessInstance::callDispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                      float opt) {
#if defined(__i386__)
  if (setup.stackShiftBytes != 0)
    return callShifted(reinterpret_cast<const void*>(block->dispatch),
                       {argumentWord(block), argumentWord(opcode), argumentWord(index), argumentWord(value),
                        argumentWord(ptr), argumentWord(opt)},
                       setup.stackShiftBytes);
#endif
  return block->dispatch(block, opcode, index, value, ptr, opt);
}

void HarnessInstance::callEvent(HostEvent* event) {
#if defined(__i386__)
  if (setup.stackShiftBytes != 0) {
    callShifted(reinterpret_cast<const void*>(block->event), {argumentWord(block->object), argumentWord(event)},
                setup.stackShiftBytes);
    return;
  }
#endif
  block->event(block->object, event);
}

void HarnessInstance::callProcess(ProcessRoutine routine, int32_t start, int32_t count) {
#if defined(__i386__)
  if (setup.stackShiftBytes != 0) {
    callShifted(reinterpret_cast<const void*>(routine),
                {argumentWord(block->object), argumentWord(start), argumentWord(count)}, setup.stackShiftBytes);
    return;
  }
#endif
  routine(block->object, start, count);
}

// The positions the reference host gives the descriptions, with as many audio sources as fill
// the pin count this instance is set up with. Positions past what the descriptions take still
// get buffers; so does every described position past that pin count, since a module may write
// an output it names a variable for whatever the count.
void HarnessInstance::layOutPositions() {
  layout = layOutPins(described, 0);
  const int32_t unrepeated = static_cast<int32_t>(layout.size());
  if (setup.pinCount > unrepeated)
    layout = layOutPins(described, audioInputsIn(layout, described) + setup.pinCount - unrepeated);
  const int32_t positionCount = std::max<int32_t>(setup.pinCount, static_cast<int32_t>(layout.size()));
  for (int32_t position = 0; position < positionCount; ++position) {
    buffers.push_back(std::make_unique<GuardedBuffer>(setup.bufferSamples));
    inputContents.emplace_back();
  }
  for (const HostPin& pin : layout) {
    const DescribedPin& description = described[static_cast<size_t>(pin.description)];
    // An input past the pins the host reported does not exist for the module.
    if (description.isAudioOutput())
      outputs.push_back(pin.position);
    else if (description.isAudioInput() && pin.position < setup.pinCount)
      inputs.push_back(pin.position);
  }
  for (int32_t position : inputs) setInput(position, 0.0f);
}

// The host writes each audio pin's buffer address into the variable its description names.
// Repeated positions have no variable of their own; the module asks for their buffers.
void HarnessInstance::nameBuffers() {
  for (const HostPin& pin : layout) {
    const DescribedPin& description = described[static_cast<size_t>(pin.description)];
    if (pin.repeated || description.record.variable == nullptr) continue;
    if (!description.isAudioInput() && !description.isAudioOutput()) continue;
    *static_cast<float**>(description.record.variable) = buffers[static_cast<size_t>(pin.position)]->data();
  }
}

void HarnessInstance::setInput(int32_t position, const std::vector<float>& values) {
  buffer(position).fill(values);
  inputContents[static_cast<size_t>(position)] = values;
}

void HarnessInstance::noteRoutineChange(const char* during, int changesBefore) {
  if (!setup.withCallback) {
    host.followedRoutine = block->process;  // a host without a callback cannot be told
    return;
  }
  if (block->process == host.followedRoutine || !unnoticedRoutineChange.empty()) return;
  unnoticedRoutineChange =
      std::string("block.process changed during ") + during +
      (host.countOf(HostOpcode::ProcessChanged) > changesBefore
           ? " after the ProcessChanged that told the host, which so read the old routine"
           : " without a ProcessChanged");
}

intptr_t HarnessInstance::dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  const int changesBefore = host.countOf(HostOpcode::ProcessChanged);
  const intptr_t result = callDispatch(opcode, index, value, ptr, opt);
  if (opcode == static_cast<int32_t>(DispatchOpcode::Close)) {
    block = nullptr;
    host.block = nullptr;
  } else {
    noteRoutineChange("a dispatch request", changesBefore);
  }
  return result;
}

void HarnessInstance::open() {
  dispatch(DispatchOpcode::SetSampleRate, 0, 0, nullptr, setup.sampleRate);
  dispatch(DispatchOpcode::SetBlockSize, 0, setup.blockSize);
  dispatch(DispatchOpcode::Open);
}

void HarnessInstance::close() { dispatch(DispatchOpcode::Close); }

void HarnessInstance::process(int32_t start, int32_t count, Writes expected) {
  for (int32_t position : outputs) buffer(position).fillSentinel();
  const ProcessRoutine routine = host.followedRoutine;
  if (routine == nullptr) {
    if (faults.size() < keptFaults) faults.push_back("the host has no process routine to call");
    return;
  }
  const int changesBefore = host.countOf(HostOpcode::ProcessChanged);
  host.inProcess = true;
  AllocationProbe::start();
  callProcess(routine, start, count);
  allocations += AllocationProbe::stop();
  host.inProcess = false;
  noteRoutineChange("a process call", changesBefore);

  auto report = [&](const std::string& what) {
    if (what.empty() || faults.size() >= keptFaults) return;
    faults.push_back(what + " (process start " + std::to_string(start) + ", count " +
                     std::to_string(count) + ")");
  };
  for (int32_t position : outputs)
    if (std::string stray = buffer(position).describeStrayWrites(
            start, expected == Writes::Nothing ? 0 : count, expected == Writes::WholeRange);
        !stray.empty())
      report("output pin " + std::to_string(position) + ": " + stray);
  for (int32_t position : inputs)
    if (std::string changed = buffer(position).describeChanges(inputContents[static_cast<size_t>(position)]);
        !changed.empty())
      report("input pin " + std::to_string(position) + ": " + changed);
}

void HarnessInstance::sendEvent(int32_t type, int32_t value, intptr_t target, int32_t stamp,
                                uint16_t shortValue) {
  HostEvent event{stamp, type, value, shortValue, target};
  const int changesBefore = host.countOf(HostOpcode::ProcessChanged);
  callEvent(&event);
  noteRoutineChange("an event", changesBefore);
}
