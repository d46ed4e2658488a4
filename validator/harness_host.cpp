#include "validator/harness_host.h"

#include "validator/allocation_probe.h"

intptr_t HarnessHost::answer(InterfaceBlock* calledWith, const HostRequest& request) {
  // What the host does to answer is the host's business, not the module's.
  AllocationProbe::Pause notTheModule;
  if (onRequest) onRequest(request);
  return AnsweringHost::answer(calledWith, request);
}
