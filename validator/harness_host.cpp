#include "validator/harness_host.h"

#include <algorithm>

#include "validator/allocation_probe.h"

namespace {

// The hosts alive in this process. Changed only when a host is made or destroyed, never while
// a module runs.
std::vector<HarnessHost*>& liveHosts() {
  static std::vector<HarnessHost*> hosts;
  return hosts;
}

int64_t strayRequestCount = 0;

bool countable(int32_t opcode) { return opcode >= 0 && opcode < 32; }

}  // namespace

HarnessHost::HarnessHost() {
  log.reserve(logCapacity);
  liveHosts().push_back(this);
}

HarnessHost::~HarnessHost() {
  auto& hosts = liveHosts();
  hosts.erase(std::remove(hosts.begin(), hosts.end(), this), hosts.end());
}

int64_t HarnessHost::strayRequests() { return strayRequestCount; }

intptr_t TANVELLE_CDECL HarnessHost::callback(InterfaceBlock* block, int32_t opcode, int32_t index,
                                              int32_t value, void* ptr, float opt) {
  // What the host does to answer is the host's business, not the module's.
  AllocationProbe::Pause notTheModule;
  HarnessHost* host = nullptr;
  if (block != nullptr) {
    for (HarnessHost* candidate : liveHosts())
      if (candidate->handle() == block->hostHandle) host = candidate;
  }
  if (host == nullptr) {
    ++strayRequestCount;
    return 0;
  }
  if (host->log.size() < logCapacity)
    host->log.push_back({opcode, index, value, reinterpret_cast<intptr_t>(ptr), host->inProcess,
                         opt != 0.0f});
  if (countable(opcode)) ++host->counts[static_cast<size_t>(opcode)];
  return host->answer(block, opcode, index);
}

intptr_t HarnessHost::answer(InterfaceBlock* calledWith, int32_t opcode, int32_t index) {
  switch (static_cast<HostOpcode>(opcode)) {
    case HostOpcode::GetPinCount: {
      if (pinCountAnswers.empty()) return pinCount;
      const intptr_t next = pinCountAnswers.front();
      pinCountAnswers.pop_front();
      return next;
    }
    case HostOpcode::GetPinBuffer:
      return pinBuffer ? reinterpret_cast<intptr_t>(pinBuffer(index)) : 0;
    case HostOpcode::GetSampleClock: return sampleClock;
    case HostOpcode::GetBufferStartClock: return bufferStartClock;
    case HostOpcode::ProcessChanged: {
      // Before makeModule has returned, the block is the one the request names.
      const InterfaceBlock* source = block != nullptr ? block : calledWith;
      routineAtLastChange = source->process;
      followedRoutine = source->process;
      return 0;
    }
    default: return 0;
  }
}

int HarnessHost::countOf(HostOpcode opcode) const {
  const auto code = static_cast<int32_t>(opcode);
  return countable(code) ? counts[static_cast<size_t>(code)] : 0;
}

std::vector<LoggedRequest> HarnessHost::requestsOf(HostOpcode opcode) const {
  std::vector<LoggedRequest> matching;
  for (const LoggedRequest& request : log)
    if (request.opcode == static_cast<int32_t>(opcode)) matching.push_back(request);
  return matching;
}

void HarnessHost::clearLog() {
  log.clear();
  counts.fill(0);
}
