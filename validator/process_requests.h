// What a process routine may ask of the host, and where RequestIdle may come from. A call runs
// with the clocks of its block: it may read them (GetSampleClock, GetBufferStartClock for a pin
// the instance holds), tell the status of one of its audio outputs at one of the call's own
// samples (SetPinStatus with bufferStartClock + k, k in [start, start + count)), say it switched
// its routine (ProcessChanged, once block.process holds the new one) and ask to be idled.
// The pin count and the buffers are Open's to ask for, an input's status is the host's to
// tell, and a code outside the interface is no request at all (validator/protocol_rules.h holds
// these rules for every moment; this watch applies them to the process calls of a check).
#pragma once

#include <string>
#include <vector>

#include "validator/block_run.h"
#include "validator/check.h"
#include "validator/harness_instance.h"
#include "validator/protocol_rules.h"
#include "validator/request_tap.h"

// Judges every request the instance's process routines send while the watch lives, as it
// comes (a ProcessChanged by what block.process holds at that moment), against `call`, the
// call under way, which its maker keeps current (BlockRun::call() does), and the clocks of its
// block; keeps the first refusal of each kind, one line each naming the request and what is
// allowed.
class ProcessRequestWatch {
 public:
  struct Refusal {
    HostOpcode opcode;
    std::string kind;  // the request's name and the rule it broke
    std::string line;
  };

  ProcessRequestWatch(HarnessInstance& instance, const BlockRun::Call& call);
  // For a host that says what each call into the module is (`underway`, kept current as
  // `call` is): every request is judged, at whatever moment it comes, by the same rules.
  ProcessRequestWatch(HarnessInstance& instance, const BlockRun::Call& call, const HostMoment& underway);

  const std::vector<Refusal>& refusals() const { return kept; }

 private:
  void judgeRequest(const HostRequest& request);

  HarnessInstance& instance;
  const BlockRun::Call& call;
  const HostMoment* underway = nullptr;  // null: process calls only
  intptr_t pinsAtOpen = -1;              // what the host answered at the last Open; -1 before one
  std::vector<Refusal> kept;
  RequestTap tap;  // made last, after what it fills
};

// RequestIdle sent outside a process call, or by a call before every output held its samples:
// a host idles a module from the call that asked, and a reader of an output buffer must find
// the call's samples there. One failure each, after `situation`.
void reportMisplacedIdleRequests(CheckContext& context, const HarnessInstance& instance,
                                 const std::string& situation);
