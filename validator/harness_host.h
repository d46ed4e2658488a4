// The validator's host behind one instance: answers requests from a small script, logs each
// one with whether a process routine was running, and follows ProcessChanged as a real host
// does, re-reading block.process only when it hears it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host_interface/interface_block.h"

struct LoggedRequest {
  int32_t opcode;
  int32_t index;
  int32_t value;
  intptr_t ptr;
  bool duringProcess;
  bool nonZeroOpt;
};

class HarnessHost {
 public:
  HarnessHost();
  ~HarnessHost();
  HarnessHost(const HarnessHost&) = delete;
  HarnessHost& operator=(const HarnessHost&) = delete;

  // The callback handed to makeModule, with handle() as the host handle. It finds its host
  // through block->hostHandle among the live hosts; requests that name none are counted in
  // strayRequests and answered with 0.
  static intptr_t TANVELLE_CDECL callback(InterfaceBlock* block, int32_t opcode, int32_t index,
                                          int32_t value, void* ptr, float opt);
  void* handle() { return this; }
  static int64_t strayRequests();

  // The script. GetPinCount takes queued answers first, then `pinCount`.
  intptr_t pinCount = 0;
  std::deque<intptr_t> pinCountAnswers;
  intptr_t sampleClock = 0;
  intptr_t bufferStartClock = 0;
  std::function<float*(int32_t position)> pinBuffer;  // GetPinBuffer; null answers 0

  // The block this host serves, once makeModule returned it, and the routine the host calls:
  // block.process as read at creation and at each ProcessChanged.
  InterfaceBlock* block = nullptr;
  ProcessRoutine followedRoutine = nullptr;
  // block.process as read at the latest ProcessChanged.
  ProcessRoutine routineAtLastChange = nullptr;
  bool inProcess = false;

  const std::vector<LoggedRequest>& requests() const { return log; }
  int countOf(HostOpcode opcode) const;
  std::vector<LoggedRequest> requestsOf(HostOpcode opcode) const;
  void clearLog();

 private:
  intptr_t answer(InterfaceBlock* calledWith, int32_t opcode, int32_t index);

  // Reserved up front so logging never allocates while a process routine runs; requests past
  // the capacity are counted but not kept.
  static constexpr size_t logCapacity = 1 << 14;
  std::vector<LoggedRequest> log;
  std::array<int, 32> counts{};
};
