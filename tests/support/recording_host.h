// A host for tests: logs every request an instance sends, with its arguments, and answers from
// a small script (pin counts, one buffer per pin, clocks).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "host_interface/interface_block.h"

struct HostRequest {
  HostOpcode opcode;
  int32_t index;
  int32_t value;
  intptr_t ptr;
  bool operator==(const HostRequest&) const = default;
};

class RecordingHost {
 public:
  static constexpr int32_t bufferSamples = 1024;

  // The callback to hand to makeModule, with this host as the host handle.
  static intptr_t TANVELLE_CDECL callback(InterfaceBlock* block, int32_t opcode, int32_t index,
                                          int32_t value, void* ptr, float opt);
  void* handle() { return this; }

  // Answers to GetPinCount: queued answers first, then `pinCount` for every further request.
  int32_t pinCount = 0;
  std::deque<intptr_t> pinCountAnswers;
  intptr_t sampleClock = 0;
  intptr_t bufferStartClock = 0;
  int32_t positionWithoutBuffer = -1;  // GetPinBuffer answers null for this position

  // The buffer handed out for a pin position; created on first use, filled with `fill`.
  float* buffer(int32_t position, float fill = 0.0f);
  void fillBuffer(int32_t position, float value);

  std::vector<HostRequest> requests;
  std::vector<HostRequest> requestsOf(HostOpcode opcode) const;
  int countOf(HostOpcode opcode) const;
  void clear() { requests.clear(); }

  // Set when a request carried a non-zero `opt`: the module always passes 0.
  bool sawNonZeroOpt = false;

 private:
  intptr_t answer(HostOpcode opcode, int32_t index);
  std::map<int32_t, std::vector<float>> buffers;
};
