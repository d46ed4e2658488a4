#include "host_kit/answering_host.h"

#include <atomic>
#include <mutex>

namespace {

// The hosts alive in this process, linked through the hosts themselves so that making one
// never allocates (a test counting a module's allocations sees none of the host's). Hosts are
// made and destroyed on any thread, since instances may run on threads of their own, so the
// list is guarded.
struct LiveHosts {
  std::mutex guard;
  AnsweringHost* first = nullptr;
};

LiveHosts& liveHosts() {
  static LiveHosts live;
  return live;
}

std::atomic<int64_t> strayRequestCount{0};

}  // namespace

AnsweringHost* AnsweringHost::hostNamedBy(const InterfaceBlock* block) {
  if (block == nullptr) return nullptr;
  LiveHosts& live = liveHosts();
  std::lock_guard<std::mutex> lock(live.guard);
  for (AnsweringHost* host = live.first; host != nullptr; host = host->nextLive)
    if (host->handle() == block->hostHandle) return host;
  return nullptr;
}

AnsweringHost::AnsweringHost(size_t logCapacity) : log(logCapacity) {
  LiveHosts& live = liveHosts();
  std::lock_guard<std::mutex> lock(live.guard);
  nextLive = live.first;
  if (nextLive != nullptr) nextLive->previousLive = this;
  live.first = this;
}

AnsweringHost::~AnsweringHost() {
  LiveHosts& live = liveHosts();
  std::lock_guard<std::mutex> lock(live.guard);
  if (previousLive != nullptr)
    previousLive->nextLive = nextLive;
  else
    live.first = nextLive;
  if (nextLive != nullptr) nextLive->previousLive = previousLive;
}

int64_t AnsweringHost::strayRequests() { return strayRequestCount.load(); }

intptr_t TANVELLE_CDECL AnsweringHost::callback(InterfaceBlock* block, int32_t opcode, int32_t index, int32_t value,
                                                void* ptr, float opt) noexcept {
  AnsweringHost* host = hostNamedBy(block);
  if (host == nullptr) {
    ++strayRequestCount;
    return 0;
  }
  const HostRequest request{static_cast<HostOpcode>(opcode), index, value, reinterpret_cast<intptr_t>(ptr),
                            host->processing, opt != 0.0f};
  try {
    host->log.add(request);
    return host->answer(block, request);
  } catch (...) {
    return 0;
  }
}

intptr_t AnsweringHost::answer(InterfaceBlock* calledWith, const HostRequest& request) {
  switch (request.opcode) {
    case HostOpcode::GetPinCount: {
      if (pinCountAnswers.empty()) return pinCount;
      const intptr_t next = pinCountAnswers.front();
      pinCountAnswers.pop_front();
      return next;
    }
    case HostOpcode::GetPinBuffer: return pinBuffer ? reinterpret_cast<intptr_t>(pinBuffer(request.index)) : 0;
    case HostOpcode::GetSampleClock: return sampleClock;
    case HostOpcode::GetBufferStartClock: return bufferStartClock;
    case HostOpcode::ProcessChanged: {
      // Before makeModule has returned, the block is the one the request names.
      const InterfaceBlock* source = block != nullptr ? block : calledWith;
      if (source != nullptr) followedRoutine = source->process;
      return 0;
    }
    default: return 0;
  }
}
