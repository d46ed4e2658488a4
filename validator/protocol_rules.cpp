/*
 * Decides whether a request to the host keeps the interface's rules, and words the refusal when it
 * does not. A table gives the arguments each request uses and the moments it is bound to.
 * judgeRequest looks up the row, applies the limits on moment, and then the conditions particular
 * to a request, with SetPinStatus handled by judgeStatus. An empty Verdict means allowed;
 * otherwise it carries a short kind, which callers can group by, and a full line for the report.
 * Nothing here keeps state, so the verdict depends only on the request and the setting passed in.
 */
#include "validator/protocol_rules.h"

#include <algorithm>
#include <cstdio>

const char* momentName(HostMoment moment) {
  switch (moment) {
    case HostMoment::Creation: return "creation";
    case HostMoment::Open: return "Open";
    case HostMoment::ProcessCall: return "a process call";
    case HostMoment::Event: return "an event";
    case HostMoment::Dispatch: return "a dispatch request";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new moment is not handled.
  return "a dispatch request";
}

namespace protocol_rules {
namespace {

// The interface's requests, one row each: arguments used (index, value, ptr), Open only,
// process only.
constexpr RequestRule rules[] = {
    {HostOpcode::SetPinStatus, true, true, true, false, false},  // pin, status, clock
    {HostOpcode::GetSampleClock, false, false, false, false, false},
    {HostOpcode::GetPinBuffer, true, false, false, true, false},  // pin
    {HostOpcode::GetBufferStartClock, true, false, false, false, false},  // pin
    {HostOpcode::RequestIdle, false, false, false, false, true},
    {HostOpcode::GetPinCount, false, false, false, true, false},
    {HostOpcode::ProcessChanged, false, false, false, false, false},
};

// "pin 0", "pins 0 and 1", "pins 0, 1 and 2"; "no pin".
std::string pinsText(std::span<const int32_t> positions) {
  if (positions.empty()) return "no pin";
  std::string text = positions.size() == 1 ? "pin " : "pins ";
  for (size_t i = 0; i < positions.size(); ++i) {
    // The last pin is joined with "and", the earlier ones with commas.
    if (i > 0) text += i + 1 == positions.size() ? " and " : ", ";
    text += std::to_string(positions[i]);
  }
  return text;
}

std::string heldPinsText(intptr_t pinCount) {
  // Also covers a negative count, which would otherwise read as "pins 0 to -2".
  if (pinCount <= 0) return "the instance holds no pins";
  if (pinCount == 1) return "the instance holds pin 0 only";
  return "the instance holds pins 0 to " + std::to_string(pinCount - 1);
}

bool contains(std::span<const int32_t> positions, int32_t position) {
  return std::find(positions.begin(), positions.end(), position) != positions.end();
}

// "from a process routine", "from an event", "during Open", ...: where a request came from.
std::string fromText(HostMoment moment) {
  if (moment == HostMoment::ProcessCall) return "from a process routine";
  if (moment == HostMoment::Event) return "from an event";
  return std::string("during ") + momentName(moment);
}

// The texts are made only for a refusal: a request that keeps the rules allocates nothing.
Verdict judgeStatus(const HostRequest& request, const RequestSetting& setting) {
  // The lower limit matters because index is signed: a negative one would pass the comparison with
  // pinCount.
  const bool held = request.index >= 0 && request.index < setting.pinCount;
  const bool input = contains(setting.inputs, request.index);
  const bool output = contains(setting.outputs, request.index);
  bool onClock = request.ptr == setting.sampleClock;  // outside a call the host's clock stands still
  if (setting.moment == HostMoment::ProcessCall) {
    // Clocks are counters that may wrap: the offset is taken modulo the word size.
    const auto offset = static_cast<intptr_t>(static_cast<uintptr_t>(request.ptr) -
                                              static_cast<uintptr_t>(setting.bufferStartClock));
    // Subtracting callStart avoids adding two numbers that could overflow. With bufferStartClock
    // 1000, callStart 64 and callCount 32, clock 1095 has offset 95 and 95 - 64 = 31 passes, while
    // 1096 gives 32 and is refused. A count of 0 accepts no clock.
    onClock = offset >= setting.callStart && offset - setting.callStart < setting.callCount;
  }
  // A pin listed as both input and output is refused, as the input test takes precedence.
  if (held && output && !input && request.value >= 0 && onClock) return {};

  const std::string name = "SetPinStatus";
  const std::string from = fromText(setting.moment);
  const std::string pin = " for pin " + std::to_string(request.index);
  const std::string outputPin = " for output pin " + std::to_string(request.index);
  // The tests below run in a fixed order and the first broken rule names the refusal, so a request
  // that breaks several is reported under one kind. Once pin, direction and status have passed,
  // only the clock can be wrong.
  if (!held) return {"pin", name + pin + " " + from + ": " + heldPinsText(setting.pinCount)};
  if (input)
    return {"input", name + " for input pin " + std::to_string(request.index) + " " + from +
                         ": a module tells the status of its outputs (" + pinsText(setting.outputs) +
                         "), the host that of its inputs"};
  if (!output)
    return {"not output", name + pin + " " + from + ", which is no audio output (the outputs: " +
                              pinsText(setting.outputs) + ")"};
  if (request.value < 0)
    return {"status", name + outputPin + " " + from + " with status " + std::to_string(request.value) +
                          " (a stream status is 0 or more)"};
  // Outside a process call there is no range of samples, so the clock has to equal the host's
  // sample clock exactly.
  if (setting.moment != HostMoment::ProcessCall)
    return {"clock", name + outputPin + " " + from + " at clock " + std::to_string(request.ptr) +
                         ", where the host's clock stood at " + std::to_string(setting.sampleClock)};
  return {"clock", name + outputPin + " " + from + " at clock " + std::to_string(request.ptr) +
                       ", outside the call's samples: clocks " +
                       std::to_string(setting.bufferStartClock + setting.callStart) + " to " +
                       std::to_string(setting.bufferStartClock + setting.callStart + setting.callCount - 1) +
                       " (start " + std::to_string(setting.callStart) + ", count " +
                       std::to_string(setting.callCount) + ")"};
}

}  // namespace

// Returns a pointer into the constant table, or null for a code without a row. Callers must test
// for null before reading the rule.
const RequestRule* ruleOf(HostOpcode opcode) {
  for (const RequestRule& rule : rules)
    if (rule.opcode == opcode) return &rule;
  return nullptr;
}

// Answers without building any text; strayArgumentsOf applies the same conditions to name the
// arguments, so the two must change together. A code without a row has no stray arguments, since
// nothing says which it uses.
bool hasStrayArguments(const HostRequest& request) {
  const RequestRule* rule = ruleOf(request.opcode);
  if (rule == nullptr) return false;
  // No row has a column for opt, so a nonzero one is stray for every known request.
  return request.nonZeroOpt || (!rule->usesIndex && request.index != 0) || (!rule->usesValue && request.value != 0) ||
         (!rule->usesPtr && request.ptr != 0);
}

// GetSampleClock sent with index 3 and ptr 16 gives "index 3, ptr 0x10"; an empty string means
// nothing is stray.
std::string strayArgumentsOf(const HostRequest& request) {
  const RequestRule* rule = ruleOf(request.opcode);
  if (rule == nullptr) return "";
  std::string text;
  auto add = [&](const std::string& argument) { text += (text.empty() ? "" : ", ") + argument; };
  if (!rule->usesIndex && request.index != 0) add("index " + std::to_string(request.index));
  if (!rule->usesValue && request.value != 0) add("value " + std::to_string(request.value));
  if (!rule->usesPtr && request.ptr != 0) {
    // A 64-bit value takes at most 22 characters here, prefix included, so 32 leaves room for the
    // terminator.
    char pointer[32];
    std::snprintf(pointer, sizeof pointer, "ptr %#llx", static_cast<unsigned long long>(request.ptr));
    add(pointer);
  }
  if (request.nonZeroOpt) add("an opt other than 0");
  return text;
}

// Tests only whether the request is bound to Open, not whether Open is running: the caller must
// know that it is not. An empty string means the request has no such limit.
std::string openOnlyBreach(const HostRequest& request, const char* during) {
  const RequestRule* rule = ruleOf(request.opcode);
  if (rule == nullptr || !rule->onlyDuringOpen) return "";
  std::string line = requestName(request.opcode);
  if (rule->usesIndex) line += " for pin " + std::to_string(request.index);
  line += std::string(" during ") + during + "; a host answers it only while Open runs";
  if (request.opcode == HostOpcode::GetPinBuffer) line += ", and the buffer is the module's for the life of the instance";
  return line;
}

// The order matters: an unknown code has no rule to read, and the limits on moment come before any
// look at the arguments. GetPinBuffer sent from a process call is therefore refused as "open"
// whatever pin it names.
Verdict judgeRequest(const HostRequest& request, const RequestSetting& setting) {
  const RequestRule* rule = ruleOf(request.opcode);
  auto refuse = [&](const char* kind, const std::string& why) {
    return Verdict{kind, requestName(request.opcode) + " " + fromText(setting.moment) + why};
  };
  if (rule == nullptr) return refuse("unknown", ": no request of the interface has that code");
  // A caller can give its own words for the moment in setting.during; otherwise the moment's name
  // is used.
  if (rule->onlyDuringOpen && setting.moment != HostMoment::Open)
    return {"open", openOnlyBreach(request, setting.during != nullptr ? setting.during : momentName(setting.moment))};
  if (rule->onlyFromProcess && setting.moment != HostMoment::ProcessCall)
    return refuse("outside process", ": a host idles a module from the process call that asks");
  switch (request.opcode) {
    case HostOpcode::GetBufferStartClock:
      // Any held pin will do, input or output, and the moment plays no part.
      if (request.index >= 0 && request.index < setting.pinCount) return {};
      return {"pin", "GetBufferStartClock for pin " + std::to_string(request.index) + " " + fromText(setting.moment) +
                         ": " + heldPinsText(setting.pinCount)};
    case HostOpcode::SetPinStatus: return judgeStatus(request, setting);
    case HostOpcode::ProcessChanged:
      // The host is told before it re-reads block.process, so a switch shows as a difference.
      if (setting.routineSwitched) return {};
      // Only the wording depends on the moment: during a process call the host has called the old
      // routine, elsewhere it merely follows it.
      return refuse("unswitched", std::string(" that had not switched its routine: block.process still held the one "
                                              "the host ") +
                                      (setting.moment == HostMoment::ProcessCall ? "called" : "follows"));
    // The remaining requests have no condition beyond their moment. Stray arguments do not affect
    // the verdict; they are left to the two functions above.
    default: return {};
  }
}

}  // namespace protocol_rules
