// What every check watches for besides its own subject: breaches of the calling protocol that
// any scenario may bring out (a request with arguments its opcode does not use, a routine
// switched without ProcessChanged, a process slot that does not hold the routine, a Close that
// does not answer 1, GetPinCount or GetPinBuffer outside Open), as validator/protocol_rules.h
// writes them. Each instance reports what it saw when it
// ends; the runner adds the breaches to the check's failures, so whichever check meets one
// names it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_interface/interface_block.h"
#include "host_kit/request_log.h"

class BufferedInstance;

namespace protocol_watch {

// Safe from any thread; a breach already reported is kept once.
void report(const std::string& breach);
// The breaches reported since the last take, the first few only, and forgets them.
std::vector<std::string> take();

}  // namespace protocol_watch

// The breaches of one instance's requests and routine, judged alike whichever host drives it:
// the harness's instances and the host kit's buffered instance each feed one. It keeps the
// first of each kind and allocates nothing for a request that breaches nothing.
class InstanceWatch {
 public:
  // A request as the host answers it, while `underway` ("Open", "a process call", ...) runs.
  void seeRequest(const HostRequest& request, const char* underway);
  // After a call into the module during `during`: the routine block.process holds against the
  // one the host follows, and whether a ProcessChanged came during the call.
  void seeRoutine(ProcessRoutine inBlock, ProcessRoutine followed, bool toldDuringCall, const char* during);
  // Set when block.process changed while the host heard no ProcessChanged reading the new
  // value; says what happened first.
  const std::string& routineBreach() const { return unnoticedRoutineChange; }
  // Every breach seen, one line each.
  std::vector<std::string> breaches() const;

 private:
  int64_t strayArgumentCount = 0;
  HostRequest firstStray{};
  std::string unnoticedRoutineChange;
  std::string outsideOpen;  // the first GetPinCount or GetPinBuffer asked outside Open
};

// Watches `instance` as the harness watches its own instances: every request its host answers,
// and the routine after every call into the module. `watch` must outlive those calls.
void watchBufferedInstance(InstanceWatch& watch, BufferedInstance& instance);
