// The validator's host behind one instance: the answering host, with what it does to answer
// kept out of the allocation count, so that only the module's own allocations are seen, and
// every request looked at for arguments its opcode does not use.
#pragma once

#include <cstdint>
#include <functional>

#include "host_kit/answering_host.h"

class HarnessHost : public AnsweringHost {
 public:
  // How many requests carried arguments their opcode gives no meaning to, and the first.
  int64_t requestsWithStrayArguments() const { return strayArgumentCount; }
  const HostRequest& firstWithStrayArguments() const { return firstStray; }
  // Told of every request before it is answered, from inside a process routine too, with what
  // it allocates kept out of the module's count: it may look and keep a bounded record, but
  // must not block.
  std::function<void(const HostRequest&)> onRequest;

 protected:
  intptr_t answer(InterfaceBlock* calledWith, const HostRequest& request) override;

 private:
  int64_t strayArgumentCount = 0;
  HostRequest firstStray{};
};
