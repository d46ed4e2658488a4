// The host side of the callback, written once: every host here (the reference host, the
// validator, the tests, the fuzz oracle, the bench loop) is an AnsweringHost with its own
// policy on top. It answers from a table, logs every request with whether a process routine
// was running, and follows ProcessChanged as a real host does: block.process is re-read only
// when the host hears it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "host_interface/interface_block.h"
#include "host_kit/request_log.h"

class AnsweringHost {
 public:
  static constexpr size_t defaultLogCapacity = 1 << 14;

  explicit AnsweringHost(size_t logCapacity = defaultLogCapacity);
  virtual ~AnsweringHost();
  AnsweringHost(const AnsweringHost&) = delete;
  AnsweringHost& operator=(const AnsweringHost&) = delete;

  // The callback to hand to makeModule, with handle() as the host handle. It finds its host
  // among the live ones by block->hostHandle, never by trusting the pointer: a request that
  // names no live host is counted in strayRequests() and answered with 0. Nothing unwinds
  // into the module.
  static intptr_t TANVELLE_CDECL callback(InterfaceBlock* block, int32_t opcode, int32_t index, int32_t value,
                                          void* ptr, float opt) noexcept;
  void* handle() { return this; }
  static int64_t strayRequests();

  // The answer table. GetPinCount takes the queued answers first, then `pinCount`.
  intptr_t pinCount = 0;
  std::deque<intptr_t> pinCountAnswers;
  intptr_t sampleClock = 0;
  intptr_t bufferStartClock = 0;
  std::function<float*(int32_t position)> pinBuffer;  // GetPinBuffer; unset answers null

  // The block this host serves, once makeModule returned it, and the routine the host calls:
  // block.process as read at creation and at each ProcessChanged.
  InterfaceBlock* block = nullptr;
  ProcessRoutine followedRoutine = nullptr;
  // Set by whoever calls a process routine, for the duration of the call.
  bool processing = false;

  const std::vector<HostRequest>& requests() const { return log.entries(); }
  std::vector<HostRequest> requestsOf(HostOpcode opcode) const { return log.of(opcode); }
  int countOf(HostOpcode opcode) const { return log.countOf(opcode); }
  int64_t requestCount() const { return log.total(); }
  void clearLog() { log.clear(); }

 protected:
  // Answers one request, already logged; `calledWith` is the block the module named. The
  // default answers from the table, and for ProcessChanged reads block.process.
  virtual intptr_t answer(InterfaceBlock* calledWith, const HostRequest& request);

 private:
  static AnsweringHost* hostNamedBy(const InterfaceBlock* block);

  RequestLog log;
  AnsweringHost* previousLive = nullptr;
  AnsweringHost* nextLive = nullptr;
};
