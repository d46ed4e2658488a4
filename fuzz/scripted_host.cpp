#include "fuzz/scripted_host.h"

#include <bit>
#include <cstdio>
#include <cstdlib>

void oracleFailure(const char* what) {
  std::fprintf(stderr, "oracle: %s\n", what);
  std::abort();
}

ScriptedHost::ScriptedHost(int32_t bufferSamples, int32_t inputBufferCount, bool outputIsFirstInput)
    : bufferSamples(bufferSamples),
      outputIsFirstInput(outputIsFirstInput),
      output(static_cast<size_t>(bufferSamples + 2 * guardSamples), std::bit_cast<float>(guardBits)),
      inputBuffers(static_cast<size_t>(inputBufferCount), std::vector<float>(static_cast<size_t>(bufferSamples))) {}

float* ScriptedHost::bufferOf(intptr_t position) {
  return isOutput(position) ? outputBlock() : inputBuffers[inputBufferIndex(position)].data();
}

intptr_t TANVELLE_CDECL ScriptedHost::callback(InterfaceBlock* block, int32_t opcode, int32_t index,
                                               int32_t value, void* ptr, float opt) {
  require(block != nullptr && block->magic == InterfaceBlockMagic, "a request without the instance's block");
  auto* host = static_cast<ScriptedHost*>(block->hostHandle);
  require(opt == 0.0f, "a request with a non-zero opt");
  ++host->requests;
  return host->answer(static_cast<HostOpcode>(opcode), index, value, ptr);
}

intptr_t ScriptedHost::answer(HostOpcode opcode, int32_t index, int32_t value, void* ptr) {
  const bool noArguments = index == 0 && value == 0 && ptr == nullptr;
  switch (opcode) {
    case HostOpcode::GetPinCount:
      require(noArguments, "GetPinCount with arguments");
      require(opening && pinCountsAsked < 2, "GetPinCount outside Open, or more than twice in one");
      return pinCountAnswers[pinCountsAsked++];
    case HostOpcode::GetPinBuffer:
      require(opening && value == 0 && ptr == nullptr, "GetPinBuffer outside Open or with extra arguments");
      require(index == nextBufferPosition, "GetPinBuffer out of position order");
      ++nextBufferPosition;
      return index == missingBufferPosition ? 0 : reinterpret_cast<intptr_t>(bufferOf(index));
    case HostOpcode::GetSampleClock:
      require(noArguments && !processing, "GetSampleClock with arguments or while processing");
      return sampleClock;
    case HostOpcode::GetBufferStartClock:
      require(index >= 1 && value == 0 && ptr == nullptr && !processing,
              "GetBufferStartClock for no input, with extra arguments or while processing");
      return bufferStartClock;
    case HostOpcode::SetPinStatus:
      require(index == 0 && value >= StreamStatusChangedOnce, "SetPinStatus for another pin or below ChangedOnce");
      require(reinterpret_cast<intptr_t>(ptr) == sampleClock, "SetPinStatus without the current clock");
      require(!processing, "SetPinStatus while processing");
      lastReportedStatus = value;
      return 0;
    case HostOpcode::RequestIdle:
      require(noArguments && processing, "RequestIdle outside a process call");
      ++idleRequests;
      return 0;
    case HostOpcode::ProcessChanged:
      require(noArguments && !processing, "ProcessChanged with arguments or while processing");
      return 0;
  }
  oracleFailure("a request with an unknown opcode");
}
