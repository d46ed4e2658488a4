/*
 * Logs each request and then answers it from the scripted fields, so a test sets those first, lets
 * the instance call back, and reads the log afterwards. Buffers are made on demand and live as
 * long as the host.
 */
#include "tests/support/recording_host.h"

#include <algorithm>

intptr_t TANVELLE_CDECL RecordingHost::callback(InterfaceBlock* block, int32_t opcode,
                                                int32_t index, int32_t value, void* ptr,
                                                float opt) {
  // The block must carry a RecordingHost as its host handle, as handle() provides.
  auto* host = static_cast<RecordingHost*>(block->hostHandle);
  if (opt != 0.0f) host->sawNonZeroOpt = true;
  const auto code = static_cast<HostOpcode>(opcode);
  // Logged before answering, so requests that only get the default 0 are recorded too.
  host->requests.push_back({code, index, value, reinterpret_cast<intptr_t>(ptr)});
  return host->answer(code, index);
}

intptr_t RecordingHost::answer(HostOpcode opcode, int32_t index) {
  switch (opcode) {
    case HostOpcode::GetPinCount: {
      if (pinCountAnswers.empty()) return pinCount;
      const intptr_t next = pinCountAnswers.front();
      pinCountAnswers.pop_front();
      return next;
    }
    case HostOpcode::GetPinBuffer:
      return index == positionWithoutBuffer ? 0 : reinterpret_cast<intptr_t>(buffer(index));
    case HostOpcode::GetSampleClock: return sampleClock;
    case HostOpcode::GetBufferStartClock: return bufferStartClock;
    default: return 0;
  }
}

// `fill` counts only when the buffer is created; later calls return it with its contents kept. Map
// entries do not move and the vectors are not resized, so pointers handed out stay valid.
float* RecordingHost::buffer(int32_t position, float fill) {
  auto found = buffers.find(position);
  if (found == buffers.end())
    found = buffers.emplace(position, std::vector<float>(bufferSamples, fill)).first;
  return found->second.data();
}

void RecordingHost::fillBuffer(int32_t position, float value) {
  std::fill_n(buffer(position), bufferSamples, value);
}

std::vector<HostRequest> RecordingHost::requestsOf(HostOpcode opcode) const {
  std::vector<HostRequest> matching;
  for (const HostRequest& request : requests)
    if (request.opcode == opcode) matching.push_back(request);
  return matching;
}

int RecordingHost::countOf(HostOpcode opcode) const {
  return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                        [&](const HostRequest& r) { return r.opcode == opcode; }));
}
