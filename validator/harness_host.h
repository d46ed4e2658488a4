// The validator's host behind one instance: the answering host, with what it does to answer
// kept out of the allocation count, so that only the module's own allocations are seen.
#pragma once

#include "host_kit/answering_host.h"

class HarnessHost : public AnsweringHost {
 protected:
  intptr_t answer(InterfaceBlock* calledWith, const HostRequest& request) override;
};
