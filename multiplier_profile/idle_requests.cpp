/*
 * Reads the host's record of requests around process calls. One function drives the instance
 * itself and measures each call; the others only judge what is already recorded, so the process
 * calls have to be made before their verdict is asked.
 */
#include "multiplier_profile/idle_requests.h"

#include "validator/process_requests.h"

std::vector<int32_t> idleRequestsPerCall(HarnessInstance& instance, int32_t count, int calls) {
  std::vector<int32_t> perCall;
  for (int call = 0; call < calls; ++call) {
    // The host's count keeps growing from call to call, so a call's share is the difference: 3
    // before and 4 after records 1.
    const int before = instance.host.countOf(HostOpcode::RequestIdle);
    instance.process(0, count);
    perCall.push_back(instance.host.countOf(HostOpcode::RequestIdle) - before);
  }
  return perCall;
}

std::string strayRoutineRequest(const std::vector<HostRequest>& requests) {
  for (const HostRequest& request : requests)
    if (request.duringProcess && request.opcode != HostOpcode::RequestIdle)
      return "a process routine sent " + requestName(request.opcode) + ", where the multiplier's routines send "
             "RequestIdle alone";
  return "";
}

void checkProcessRequests(CheckContext& context, const HarnessInstance& instance, const std::string& name) {
  reportMisplacedIdleRequests(context, instance, name);
  if (const std::string stray = strayRoutineRequest(instance.host.requests()); !stray.empty())
    context.fail(name + ": " + stray);
}

