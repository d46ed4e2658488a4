// The calling protocol from the module's side, written once: which requests a module may send
// its host at each moment of the host's calls (creation, Open, a process call, an event, any
// other dispatch request), which arguments each request carries, and what makes its arguments
// wrong there. The validator's protocol watch, its process checks and the host script player
// (replay, modhost fuzz and the libFuzzer targets) all judge requests here.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "host_kit/request_log.h"

// What the host is in the middle of when a request comes.
enum class HostMoment {
  Creation,  // makeModule, or anything before the first call into the block
  Open,
  ProcessCall,
  Event,
  Dispatch,  // a dispatch request other than Open: DescribePin, SetBlockSize, Close, ...
};

// "Open", "a process call", "an event", "a dispatch request", "creation".
const char* momentName(HostMoment moment);

namespace protocol_rules {

// One request of the interface: the arguments its opcode gives a meaning to (a module passes
// zero in every other one and opt = 0 always, so that a host may one day give them one), and
// the moments it may come at.
struct RequestRule {
  HostOpcode opcode;
  bool usesIndex, usesValue, usesPtr;
  // GetPinCount and GetPinBuffer: the host answers them while Open runs, and a buffer is the
  // module's for the life of the instance.
  bool onlyDuringOpen;
  // RequestIdle: a host idles a module from the call that asked.
  bool onlyFromProcess;
};

// Null for a code outside the interface.
const RequestRule* ruleOf(HostOpcode opcode);

// Cheap enough for a host to ask of every request, inside a process routine too.
bool hasStrayArguments(const HostRequest& request);
// "value 3, ptr 0x10" for the arguments a request should have left zero; "" when it did. A
// code outside the table is judged by judgeRequest, not here.
std::string strayArgumentsOf(const HostRequest& request);

// "GetPinBuffer for pin 3 during an event; a host answers it only while Open runs, ..." for a
// request only Open may send, sent during `during` (the host's words for what it was doing);
// "" for any other request.
std::string openOnlyBreach(const HostRequest& request, const char* during);

// What a host knows of the instance when a request comes.
struct RequestSetting {
  HostMoment moment = HostMoment::Dispatch;
  intptr_t pinCount = 0;  // the positions the instance holds: 0 to pinCount - 1
  std::span<const int32_t> inputs, outputs;  // the audio input and output positions
  intptr_t sampleClock = 0;
  intptr_t bufferStartClock = 0;
  // The process call under way, for a request that comes from one.
  int32_t callStart = 0, callCount = 0;
  // block.process no longer holds the routine the host follows: the module switched it.
  bool routineSwitched = false;
  // The host's own words for the moment in a line ("a PinStatusChange event"); momentName's
  // when null.
  const char* during = nullptr;
};

// A request's place in the protocol: allowed when `rule` is empty; else the rule it broke (one
// word, so that a caller can keep one refusal of each kind) and one line naming the request,
// the moment and what is allowed.
struct Verdict {
  std::string rule;
  std::string line;
  bool allowed() const { return rule.empty(); }
};

// Every rule but the unused arguments, which hasStrayArguments judges.
Verdict judgeRequest(const HostRequest& request, const RequestSetting& setting);

}  // namespace protocol_rules
