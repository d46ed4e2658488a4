/*
 * Drives one module through its life: create makes it, chooseValues may replace fixed defaults,
 * open lays out pins and buffers and starts it, and then startBlock, process and sendPinStatus
 * move it along the sample clock. The module's requests come back through ReferenceHost::answer,
 * which judges them by the clock, offset and flags those methods set just before calling in.
 * Requests to idle made inside a call or event are held until it returns. What happens on the way
 * is recorded in the timeline, in order.
 */
#include "reference_host/hosted_instance.h"

#include <algorithm>

#include "reference_host/pin_lookup.h"

// The constructor is private, hence the plain new. On a refusal the half-built instance is
// destroyed with the returned null; `host` is declared before `module`, so it outlives the module
// then and at any later destruction.
std::unique_ptr<HostedInstance> HostedInstance::create(MakeModuleFunction makeModule, int32_t moduleIndex,
                                                       std::string& error) {
  std::unique_ptr<HostedInstance> instance(new HostedInstance());
  InstanceOptions options;
  options.moduleIndex = moduleIndex;
  instance->module.emplace(makeModule, instance->host, options);
  if (!instance->module->created()) {
    error = "the library creates no instance of module " + std::to_string(moduleIndex);
    return nullptr;
  }
  return instance;
}

// The order matters: the layout gives the number of buffers, the buffers must exist before their
// addresses are handed out, and the values, rate and block size must be in place when the module
// opens.
void HostedInstance::open(int32_t audioSources, double sampleRateHz, int32_t blockSizeSamples) {
  hostPins = layOutPins(descriptions(), audioSources);
  host.buffers = PinBuffers(static_cast<int32_t>(hostPins.size()), blockSizeSamples);
  host.pinCount = static_cast<intptr_t>(hostPins.size());
  // Rebuilt on each open and indexed by host position, so that faultOf can judge reports the
  // module makes while it opens.
  host.outputAt.clear();
  for (const HostPin& pin : hostPins)
    host.outputAt.push_back(descriptionOf(pin).record.direction == numberOf(PinDirection::Output));
  module->nameBuffers(hostPins, [this](int32_t position) { return host.buffers.at(position); });
  writeFixedValues();
  module->dispatch(DispatchOpcode::SetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRateHz));
  module->dispatch(DispatchOpcode::SetBlockSize, 0, blockSizeSamples);
  // Added before the module runs, so whatever it reports while opening follows this entry in the
  // timeline.
  host.events.add({TimelineKind::Opened, sampleClock()});
  module->open();
}

namespace {

// Why the host cannot give the pin a value; empty when it can.
std::string unsettable(const DescribedPin& description, bool hasPosition) {
  // The first reason that applies wins, so the narrow cases come before the wide ones: an audio
  // input is told about sources before the general audio test can catch it.
  if (description.isAudioInput()) return "an audio input: its signal comes from a source (-i)";
  if (description.isAudio()) return description.isAudioOutput() ? "an audio output" : "an audio pin";
  if (description.record.direction != numberOf(PinDirection::Input)) return "an output";
  if (!description.isFixedInput())
    return "of " + dataTypeName(description.record.dataType) + ", which takes no value";
  if (description.repeats()) return "a repeating group's pin, whose values cannot be set";
  if (!hasPosition) return "not a pin the host holds (it is skipped)";
  if (description.record.variable == nullptr) return "a pin that names no variable, so no host can reach it";
  return "";
}

}  // namespace

std::string HostedInstance::valueRefusal(size_t d) const {
  // Lays the pins out afresh instead of using hostPins, which is empty until open, so values can
  // be checked beforehand.
  const std::vector<HostPin> positions = layOutPins(descriptions(), 0);
  const bool hasPosition = std::any_of(positions.begin(), positions.end(),
                                       [d](const HostPin& pin) { return pin.description == static_cast<int32_t>(d); });
  return unsettable(descriptions()[d], hasPosition);
}

bool HostedInstance::chooseValues(const std::vector<FixedInputSetting>& settings, std::string& error) {
  // Collected apart and moved into chosenValues only once every setting has passed. A refusal
  // therefore leaves the earlier choice as it was, and a success replaces it whole.
  std::map<int32_t, double> chosen;
  for (const FixedInputSetting& setting : settings) {
    const std::string given = setting.pin + "=" + setting.value;
    size_t d = 0;
    if (!findDescription(descriptions(), setting.pin, d, error)) {
      error = given + ": " + error;
      return false;
    }
    const DescribedPin& description = descriptions()[d];
    if (const std::string why = valueRefusal(d); !why.empty()) {
      error = given + ": pin " + std::to_string(d) + " is " + why;
      return false;
    }
    double value = 0;
    std::string reason;
    if (!readFixedValue(setting.value, description.record.dataType, value, reason)) {
      const std::string range = fixedValueRange(description.record.dataType);
      // The reason comes in two forms. One starting with "not " needs the range added, as in "'x'
      // is not a number between LOW and HIGH"; any other is a full phrase that simply follows the
      // value.
      error = given + ": " +
              (reason.rfind("not ", 0) == 0 ? "'" + setting.value + "' is " + reason + " between " + range
                                             : setting.value + " " + reason) +
              " (" + dataTypeName(description.record.dataType) + ")";
      return false;
    }
    // Keyed by description index, so a pin given once by name and once by number still counts as
    // given twice.
    if (!chosen.emplace(static_cast<int32_t>(d), value).second) {
      error = given + ": pin " + std::to_string(d) + " is given a value twice";
      return false;
    }
  }
  chosenValues = std::move(chosen);
  return true;
}

// A chosen value comes before the described default. Pins whose default cannot be read are noted
// for unreadableDefaults, and the list is cleared first so that it tells only of the latest open.
void HostedInstance::writeFixedValues() {
  zeroedByDefault.clear();
  for (int32_t d : valuedFixedInputs(descriptions(), hostPins)) {
    const DescribedPin& description = descriptions()[static_cast<size_t>(d)];
    double value = 0;
    if (const auto chosen = chosenValues.find(d); chosen != chosenValues.end())
      value = chosen->second;
    else if (!describedDefault(description, value))
      zeroedByDefault.push_back(d);
    writeFixedValue(description, value);
  }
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

// A description that repeats can hold several positions; the search stops at the first.
int32_t HostedInstance::positionOf(int32_t description) const {
  for (const HostPin& pin : hostPins)
    if (pin.description == description) return pin.position;
  return -1;
}

void HostedInstance::startBlock(int64_t clock) {
  host.blockClock = clock;
  host.offset = 0;
}

// An empty call leaves no trace, not even a timeline entry. The offset is set before anything is
// recorded, because sampleClock is worked out from it.
void HostedInstance::process(int32_t start, int32_t count) {
  if (count <= 0) return;
  host.offset = start;
  if (host.idle) {
    host.events.add({TimelineKind::ProcessSkipped, sampleClock(), -1, 0, 0, count});
    return;
  }
  host.events.add({TimelineKind::ProcessCall, sampleClock(), -1, 0, 0, count});
  // While these are set, a RequestIdle is only noted, and a status report may name any sample of
  // the call rather than just the current one.
  host.insideModule = true;
  host.callSamples = count;
  module->process(start, count);
  host.callSamples = 0;
  host.insideModule = false;
  // The offset still stands at the call's first sample, so the end is added up here: block clock
  // 4800, start 100 and count 50 put the idling at 4950.
  if (host.idleRequested) host.enterIdle(host.blockClock + start + count);
}

void HostedInstance::sendPinStatus(int32_t position, int32_t status, int32_t eventOffset) {
  host.offset = eventOffset;
  // Waking comes first, so the timeline shows it before the status that caused it. The module may
  // ask to idle again during the event, which then takes effect at the same clock.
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
  // Cleared here so that one request idles the instance once; left set, it would idle it again
  // after the next wake.
  idleRequested = false;
  idle = true;
  events.add({TimelineKind::Idled, clock});
}

// Sets `placedAt` only when it returns None. The index is checked before it is used to look up the
// pin's direction.
ReportFault HostedInstance::ReferenceHost::faultOf(const HostRequest& report, int64_t& placedAt) const {
  if (report.index < 0 || static_cast<size_t>(report.index) >= outputAt.size()) return ReportFault::NoSuchPin;
  if (!outputAt[static_cast<size_t>(report.index)]) return ReportFault::NotAnOutput;
  // The clock came through a pointer, so only its low word is the module's: compare within
  // that word, as the module's own arithmetic wraps there.
  const uintptr_t reported = static_cast<uintptr_t>(report.ptr);
  if (callSamples > 0) {
    // Unsigned subtraction makes one range test do for both sides. With block clock 1000, offset
    // 100 and 50 samples, a report at 1120 gives 120 and is taken, while one at 990 wraps to a
    // huge number and is refused. Adding the distance to blockClock restores the full 64-bit
    // clock.
    const uintptr_t fromBlock = reported - static_cast<uintptr_t>(blockClock);
    if (fromBlock < static_cast<uintptr_t>(offset) || fromBlock >= static_cast<uintptr_t>(offset + callSamples))
      return ReportFault::ClockOutsideCall;
    placedAt = blockClock + static_cast<int64_t>(fromBlock);
    return ReportFault::None;
  }
  if (reported != static_cast<uintptr_t>(sampleClock())) return ReportFault::ClockNotCurrent;
  placedAt = sampleClock();
  return ReportFault::None;
}

intptr_t HostedInstance::ReferenceHost::answer(InterfaceBlock* calledWith, const HostRequest& request) {
  switch (request.opcode) {
    case HostOpcode::SetPinStatus: {
      int64_t placedAt = 0;
      const ReportFault fault = faultOf(request, placedAt);
      // Only accepted reports reach the listener, so a refused one cannot spread to the inputs an
      // output feeds.
      if (fault == ReportFault::None) {
        events.add({TimelineKind::StatusReport, placedAt, request.index, request.value, request.ptr});
        if (reportListener) reportListener(request.index, request.value, placedAt);
      } else {
        TimelineEvent refused{TimelineKind::RefusedReport, sampleClock(), request.index, request.value, request.ptr,
                              callSamples};
        refused.fault = fault;
        events.add(refused);
      }
      return 0;
    }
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
      // From inside a process call the new routine takes over with the next call, at this
      // call's end.
      events.add({TimelineKind::ProcessChanged, sampleClock() + callSamples});
      return AnsweringHost::answer(calledWith, request);
    default: return AnsweringHost::answer(calledWith, request);
  }
}
