// The validator's host behind one instance: the answering host, with what it does to answer
// kept out of the allocation count, so that only the module's own allocations are seen, and
// every request shown to the instance's protocol watch.
#pragma once

#include <cstdint>
#include <functional>

#include "host_kit/answering_host.h"

class HarnessHost : public AnsweringHost {
 public:
  // Told of every request before it is answered, from inside a process routine too, with what
  // it allocates kept out of the module's count: it may look and keep a bounded record, but
  // must not block.
  std::function<void(const HostRequest&)> onRequest;

 protected:
  intptr_t answer(InterfaceBlock* calledWith, const HostRequest& request) override;
};
