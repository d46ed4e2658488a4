/*
 * Drives one module instance as a host would and records what it does wrong. The constructor
 * describes the pins, gives each position a buffer and sets inputs and fixed inputs; then come
 * open, input values, process calls and, from the destructor at the latest, close. Each entry into
 * the module notes beforehand how many ProcessChanged requests there were and hands that to
 * noteRoutineChange, which checks the routine afterwards. Misuse of buffers goes to `faults`,
 * while breaches of the protocol are gathered and reported at destruction.
 */
#include "validator/harness_instance.h"

#include <algorithm>

#include <cstdio>
#include <map>
#include <mutex>

#include "validator/allocation_probe.h"
#include "validator/floating_point_flags.h"

namespace {

// Limits `faults`, so a module that errs in every block of a long run does not fill it; later ones
// are dropped.
constexpr size_t keptFaults = 5;

// The library-wide record is filled by each GetProcessInfo, so no two may overlap, even from
// instances on threads of their own; and every instance of one library must get the same one.
struct ProcessInfoRequests {
  std::mutex guard;
  // Holds the first record each library answered, keyed by its makeModule; later instances are
  // compared with that pointer.
  std::map<MakeModuleFunction, const ProcessInfo*> recordOf;
};

ProcessInfoRequests& processInfoRequests() {
  static ProcessInfoRequests requests;
  return requests;
}

InstanceOptions optionsFor(int32_t moduleIndex, const InstanceSetup& setup) {
  InstanceOptions options;
  options.moduleIndex = moduleIndex;
  options.withCallback = setup.withCallback;
  options.stackShiftBytes = setup.stackShiftBytes;
  options.checkConvention = setup.checkConvention;
  options.describePins = false;  // once makeModule is back: what describing keeps is the host's
  return options;
}

}  // namespace

HarnessInstance::HarnessInstance(ModuleLibrary& library, int32_t moduleIndex, const InstanceSetup& setup)
    : setup(setup),
      module(library.makeModule, host, optionsFor(moduleIndex, setup)),
      block(module.block()),
      makeModule(library.makeModule) {
  makingModule.code.reset();
  // optionsFor turned describing off during construction, so the pins are known from here on and
  // not before.
  if (block != nullptr) module.describe();
  host.pinCount = setup.pinCount;
  host.onRequest = [this](const HostRequest& request) {
    if (request.opcode == HostOpcode::RequestIdle) noteIdleRequest();
    watch.seeRequest(request, underway);
  };
  // Looks the buffer up when asked, so it can be set before layOutPositions has made any; until
  // then, and for a position out of range, the answer is null.
  host.pinBuffer = [this](int32_t position) -> float* {
    if (position < 0 || static_cast<size_t>(position) >= buffers.size()) return nullptr;
    return buffers[static_cast<size_t>(position)]->data();
  };
  // Without a block there is no layout and there are no buffers, and the destructor sends no
  // Close.
  if (block == nullptr) return;
  // The order matters: naming the buffers needs them to exist, and the fixed inputs are found
  // through the layout.
  layOutPositions();
  module.nameBuffers(layout, [this](int32_t position) { return buffers[static_cast<size_t>(position)]->data(); });
  giveFixedInputsTheirDefaults();
  noteRoutineChange("creation", 0);
}

HarnessInstance::~HarnessInstance() {
  // Close comes before the report, because it can add a fault or a breach of its own.
  if (block != nullptr) close();
  reportProtocolBreaches();
}

void HarnessInstance::reportProtocolBreaches() {
  for (const std::string& breach : watch.breaches()) protocol_watch::report(breach);
  for (const std::string* breach : {&processSlotFault, &closeFault})
    if (!breach->empty()) protocol_watch::report(*breach);
}

// Inside a process call, the request counts as early when any output still has a sentinel within
// the call's range. That works because process() resets the outputs first. A call of start 64 and
// count 32 looks at samples 64 to 95, and one request counts once however many samples are
// missing.
void HarnessInstance::noteIdleRequest() {
  if (!host.processing) {
    ++idleOutsideProcess;
    return;
  }
  for (int32_t position : outputs)
    for (int32_t k = std::max(callStart, 0); k < callStart + callCount && k < setup.bufferSamples; ++k)
      if (buffer(position).bitsAt(k) == GuardedBuffer::sentinelBits) {
        ++idleBeforeWrites;
        return;
      }
}

void HarnessInstance::checkProcessSlot(const char* during) {
  if (!setup.withCallback || block == nullptr || !processSlotFault.empty()) return;
  // Asks again only when the routine differs from the one last checked, which spares a
  // GetProcessInfo after every block.
  if (slotCheckedFor == block->process) return;
  slotCheckedFor = block->process;
  ProcessInfoRequests& requests = processInfoRequests();
  // Held to the end of the function: the record and the slot it points to are read below, and
  // another instance's request could refill them meanwhile.
  std::lock_guard<std::mutex> lock(requests.guard);
  // Goes to the module directly. This class's own dispatch() ends in noteRoutineChange, which
  // could lead back here and wait for a mutex this thread already holds.
  const auto* info = reinterpret_cast<const ProcessInfo*>(module.dispatch(DispatchOpcode::GetProcessInfo));
  const std::string after = std::string(" after ") + during;
  if (info == nullptr) {
    processSlotFault = "GetProcessInfo answered null" + after;
    return;
  }
  const ProcessInfo record = *info;
  const auto* slot = static_cast<const ProcessSlot*>(record.slot);
  // emplace leaves an earlier entry alone, so when `added` is false `known` is the record another
  // request got first.
  const auto [known, added] = requests.recordOf.emplace(makeModule, info);
  if (record.version != 1 || record.length != 16)
    processSlotFault = "GetProcessInfo's record says version " + std::to_string(record.version) + ", length " +
                       std::to_string(record.length) + " (1 and 16)" + after;
  else if (!added && known->second != info)
    processSlotFault = "GetProcessInfo answered a record of its own for this instance, not the one the "
                       "library's other instances share" + after;
  else if (slot == nullptr)
    processSlotFault = "GetProcessInfo's record names no process slot" + after;
  else if (slot->routine != block->process)
    processSlotFault = std::string("the process slot GetProcessInfo names ") +
                       (slot->routine == nullptr ? "holds no routine" : "holds another routine than block.process") +
                       after;
}

// The positions the reference host gives the descriptions, with as many audio sources as fill
// the pin count this instance is set up with. Positions past what the descriptions take still
// get buffers; so does every described position past that pin count, since a module may write
// an output it names a variable for whatever the count.
void HarnessInstance::layOutPositions() {
  layout = layOutPinsForCount(descriptions(), setup.pinCount);
  // With a pin count of 4 and a layout of 6 pins there are 6 buffers: an output at position 5 is
  // still watched, while an input there is left out below.
  const int32_t positionCount = std::max<int32_t>(setup.pinCount, static_cast<int32_t>(layout.size()));
  for (int32_t position = 0; position < positionCount; ++position) {
    // A page boundary takes precedence over an offset or an unreadable last page; those two are
    // then ignored.
    if (setup.pageBoundarySample >= 0) {
      buffers.push_back(std::make_unique<GuardedBuffer>(setup.bufferSamples,
                                                        GuardedBuffer::PageBoundaryAt{setup.pageBoundarySample}));
      continue;
    }
    buffers.push_back(std::make_unique<GuardedBuffer>(setup.bufferSamples, setup.bufferOffsetBytes,
                                                      setup.buffersEndAtUnreadablePage
                                                          ? GuardedBuffer::Placement::EndsAtUnreadablePage
                                                          : GuardedBuffer::Placement::Guarded));
  }
  for (const HostPin& pin : layout) {
    const DescribedPin& description = descriptions()[static_cast<size_t>(pin.description)];
    // An input past the pins the host reported does not exist for the module.
    if (description.isAudioOutput())
      outputs.push_back(pin.position);
    else if (description.isAudioInput() && pin.position < setup.pinCount)
      inputs.push_back(pin.position);
  }
  // New buffers hold the sentinel, and a module reading an input nobody had set would raise the
  // invalid-operation flag. Silence prevents that.
  for (int32_t position : inputs) setInput(position, 0.0f);
}

// As a host runs the module: a fixed input holds its described default from the start (0 when
// that reads as no value), not whatever the module left in its variable.
void HarnessInstance::giveFixedInputsTheirDefaults() {
  for (const HostPin& pin : layout) {
    const DescribedPin& description = descriptions()[static_cast<size_t>(pin.description)];
    // As an audio input, one past the pins the host reported does not exist for the module.
    if (pin.repeated || !description.isFixedInput() || description.record.variable == nullptr ||
        pin.position >= setup.pinCount)
      continue;
    // Grows as positions turn up, with -1 for those that are no fixed input: if the first is at
    // position 3, the table gets 4 entries and the first three are -1.
    if (fixedDescriptionOf.size() <= static_cast<size_t>(pin.position))
      fixedDescriptionOf.resize(static_cast<size_t>(pin.position) + 1, -1);
    fixedDescriptionOf[static_cast<size_t>(pin.position)] = pin.description;
    fixedInputs.push_back(pin.position);
  }
  // Writes a narrower set than the loop above records: just the inputs valuedFixedInputs picks.
  for (int32_t d : valuedFixedInputs(descriptions(), layout)) {
    const DescribedPin& description = descriptions()[static_cast<size_t>(d)];
    double value = 0;
    describedDefault(description, value);
    writeFixedValue(description, value);
  }
}

// Writes nothing and sets `why` on failure; on success `why` is left as it was.
bool HarnessInstance::setFixedInput(int32_t position, double value, std::string& why) {
  const int32_t d = position >= 0 && static_cast<size_t>(position) < fixedDescriptionOf.size()
                        ? fixedDescriptionOf[static_cast<size_t>(position)]
                        : -1;
  if (d < 0) {
    std::string positions;
    for (int32_t each : fixedInputs) positions += (positions.empty() ? "" : ", ") + std::to_string(each);
    why = "position " + std::to_string(position) + " is no fixed input a host can write (" +
          (positions.empty() ? "it has none" : "they are at " + positions) + ")";
    return false;
  }
  const DescribedPin& pin = descriptions()[static_cast<size_t>(d)];
  char text[32];
  // The value passes through text so that readFixedValue can judge it for the pin's type. Nine
  // significant digits bring every float back exactly, but a double with more is rounded:
  // 0.1234567891 becomes 0.123456789.
  std::snprintf(text, sizeof text, "%.9g", value);
  double read = 0;
  std::string reason;
  if (!readFixedValue(text, pin.record.dataType, read, reason)) {
    why = "value " + std::string(text) + " for the fixed input at position " + std::to_string(position) + " is " +
          reason + " (its type is " + dataTypeName(pin.record.dataType) + ")";
    return false;
  }
  // Writes what was read back, not the argument, so the variable gets the value as its type reads
  // it.
  writeFixedValue(pin, read);
  return true;
}

// Values shorter than the buffer repeat to its end.
void HarnessInstance::setInput(int32_t position, const std::vector<float>& values) {
  buffer(position).fill(values);
}

// Without repetition, the samples around the values stay sentinels, so a module that computes with
// one of them raises the invalid-operation flag.
void HarnessInstance::setInputWithin(int32_t position, int32_t at, const std::vector<float>& values) {
  buffer(position).fill(values, at, false);
}

// `changesBefore` is the ProcessChanged count from before the call. A higher count now means the
// module announced a change during it, which the watch weighs against the routine found in the
// block.
void HarnessInstance::noteRoutineChange(const char* during, int changesBefore) {
  if (!setup.withCallback) {
    host.followedRoutine = block->process;  // a host without a callback cannot be told
    return;
  }
  checkProcessSlot(during);
  watch.seeRoutine(block->process, host.followedRoutine, host.countOf(HostOpcode::ProcessChanged) > changesBefore,
                   during);
}

namespace {

// Names what the host is in the middle of for as long as it lives.
class Underway {
 public:
  // `before` is read ahead of the assignment in the body, so nested uses each put back the name
  // they found.
  Underway(const char*& slot, const char* what) : slot(slot), before(slot) { slot = what; }
  ~Underway() { slot = before; }
  Underway(const Underway&) = delete;
  Underway& operator=(const Underway&) = delete;

 private:
  const char*& slot;
  const char* before;
};

}  // namespace

intptr_t HarnessInstance::dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  const int changesBefore = host.countOf(HostOpcode::ProcessChanged);
  // The watch gets this name with every request the module makes meanwhile, so a breach can say
  // where it happened.
  const Underway during(underway, opcode == numberOf(DispatchOpcode::Open)    ? "Open"
                                  : opcode == numberOf(DispatchOpcode::Close) ? "Close"
                                                                              : "a dispatch request");
  intptr_t result = 0;
  {
    // The inner block ends the stretch marked as module code right after the call, before the
    // bookkeeping below does any work of its own.
    const AllocationProbe::ModuleCode running;
    result = module.dispatch(opcode, index, value, ptr, opt);
  }
  // Read again because a request may end the module; with a null block there is no routine left to
  // check.
  block = module.block();
  if (block != nullptr) noteRoutineChange("a dispatch request", changesBefore);
  return result;
}

// The rate and block size are sent first, so the module knows both by the time it handles Open.
void HarnessInstance::open() {
  dispatch(DispatchOpcode::SetSampleRate, 0, 0, nullptr, setup.sampleRate);
  dispatch(DispatchOpcode::SetBlockSize, 0, setup.blockSize);
  dispatch(DispatchOpcode::Open);
}

void HarnessInstance::close() {
  const intptr_t answer = dispatch(DispatchOpcode::Close);
  // Keeps the first wrong answer if Close is sent more than once.
  if (answer != 1 && closeFault.empty()) closeFault = "Close answered " + std::to_string(answer) + ", not 1";
}

void HarnessInstance::process(int32_t start, int32_t count, Writes expected) {
  // Clears what the previous call wrote, so that a skipped sample shows; a caller must therefore
  // copy the output before the next call.
  for (int32_t position : outputs) buffer(position).fillSentinel();
  // Calls the routine the host follows, not block->process: a module that swaps routines without
  // telling keeps being called at the old one. The copy also holds if the module changes it during
  // the call.
  const ProcessRoutine routine = host.followedRoutine;
  if (routine == nullptr) {
    if (faults.size() < keptFaults) faults.push_back("the host has no process routine to call");
    return;
  }
  const int changesBefore = host.countOf(HostOpcode::ProcessChanged);
  // noteIdleRequest reads these two when the module asks for idle from inside the call.
  callStart = start;
  callCount = count;
  const Underway during(underway, "a process call");
  AllocationProbe::start();
  // The flags are sticky, so anything raised by earlier arithmetic has to go before the call, or
  // it would be blamed on the module.
  clearFloatingPointFlags();
  for (auto& each : buffers) each->closeNeighbours();
  {
    const AllocationProbe::ModuleCode running;
    module.process(routine, start, count);
  }
  // Has to precede the checks below, which read these pages.
  for (auto& each : buffers) each->openNeighbours();
  // Read before the reports and routine checks, whose own work could touch the flags.
  invalidRaised = invalidOperationRaised();
  allocations += AllocationProbe::stop();
  noteRoutineChange("a process call", changesBefore);

  // Even an unjudged call has had its allocations, flags and routine change recorded by now.
  if (expected == Writes::Unjudged) return;
  auto report = [&](const std::string& what) {
    if (what.empty() || faults.size() >= keptFaults) return;
    faults.push_back(what + " (process start " + std::to_string(start) + ", count " +
                     std::to_string(count) + ")");
  };
  // Nothing passes a count of 0, which forbids a write anywhere. WholeRange also demands every
  // sample of the range, and WithinRange lets some stay unwritten.
  for (int32_t position : outputs)
    if (std::string stray = buffer(position).describeStrayWrites(
            start, expected == Writes::Nothing ? 0 : count, expected == Writes::WholeRange);
        !stray.empty())
      report("output pin " + std::to_string(position) + ": " + stray);
  for (int32_t position : inputs)
    if (std::string changed = buffer(position).describeChanges();
        !changed.empty())
      report("input pin " + std::to_string(position) + ": " + changed);
}

void HarnessInstance::sendEvent(int32_t type, int32_t value, intptr_t target, int32_t stamp,
                                uint16_t shortValue) {
  const int changesBefore = host.countOf(HostOpcode::ProcessChanged);
  const Underway during(underway, type == numberOf(EventType::PinStatusChange) ? "a PinStatusChange event" : "an event");
  {
    const AllocationProbe::ModuleCode running;
    // The fields go in the event's order, with the stamp first, which is not the order of this
    // function's parameters.
    module.sendEvent(HostEvent{stamp, type, value, shortValue, target});
  }
  noteRoutineChange("an event", changesBefore);
}
