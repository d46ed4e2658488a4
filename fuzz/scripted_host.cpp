/*
 * Plays the host for one module instance: it hands out buffers, pin counts and clocks, and aborts
 * the run at the first request that breaks the expected arguments, order or phase. The answers
 * read opening and processing but do not set them, so the driver must keep both in step with its
 * calls. pinCountsAsked and nextBufferPosition only move forward here, so another Open needs them
 * back at 0 and 1.
 */
#include "fuzz/scripted_host.h"

#include <bit>
#include <cstdio>
#include <cstdlib>

void oracleFailure(const char* what) {
  std::fprintf(stderr, "oracle: %s\n", what);
  std::abort();
}

// No request log: every request is checked as it comes, and only counts are kept.
ScriptedHost::ScriptedHost(int32_t bufferSamples, int32_t inputBufferCount, bool outputIsFirstInput)
    : AnsweringHost(0),
      bufferSamples(bufferSamples),
      outputIsFirstInput(outputIsFirstInput),
      output(static_cast<size_t>(bufferSamples + 2 * guardSamples), std::bit_cast<float>(guardBits)),
      inputBuffers(static_cast<size_t>(inputBufferCount), std::vector<float>(static_cast<size_t>(bufferSamples))) {}

// With three input buffers, positions 1, 2, 3 and 4 get buffers 1, 2, 0 and 1; the modulo needs at
// least one buffer.
float* ScriptedHost::bufferOf(intptr_t position) {
  return isOutput(position) ? outputBlock() : inputBuffers[inputBufferIndex(position)].data();
}

intptr_t ScriptedHost::answer(InterfaceBlock* calledWith, const HostRequest& request) {
  require(calledWith != nullptr && calledWith->magic == InterfaceBlockMagic, "a request without the instance's block");
  require(!request.nonZeroOpt, "a request with a non-zero opt");
  const int32_t index = request.index;
  const bool noArguments = index == 0 && request.value == 0 && request.ptr == 0;
  const bool noExtraArguments = request.value == 0 && request.ptr == 0;
  switch (request.opcode) {
    case HostOpcode::GetPinCount:
      require(noArguments, "GetPinCount with arguments");
      // The limit also keeps the read below inside the two-element firstPinCounts.
      require(opening && pinCountsAsked < 2, "GetPinCount outside Open, or more than twice in one");
      return firstPinCounts[pinCountsAsked++];
    case HostOpcode::GetPinBuffer:
      require(opening && noExtraArguments, "GetPinBuffer outside Open or with extra arguments");
      require(index == nextBufferPosition, "GetPinBuffer out of position order");
      ++nextBufferPosition;
      // Positions start at 1, so a missingBufferPosition of 0 never matches. The expected position
      // has already moved on, so a null answer still uses up its turn.
      return index == missingBufferPosition ? 0 : reinterpret_cast<intptr_t>(bufferOf(index));
    case HostOpcode::GetSampleClock:
      require(noArguments && !processing, "GetSampleClock with arguments or while processing");
      return sampleClock;
    case HostOpcode::GetBufferStartClock:
      require(index >= 1 && noExtraArguments && !processing,
              "GetBufferStartClock for no input, with extra arguments or while processing");
      return bufferStartClock;
    case HostOpcode::SetPinStatus:
      require(index == 0 && request.value >= numberOf(StreamStatus::ChangedOnce), "SetPinStatus for another pin or below ChangedOnce");
      require(request.ptr == sampleClock, "SetPinStatus without the current clock");
      require(!processing, "SetPinStatus while processing");
      lastReportedStatus = request.value;
      return 0;
    case HostOpcode::RequestIdle:
      require(noArguments && processing, "RequestIdle outside a process call");
      return 0;
    case HostOpcode::ProcessChanged:
      require(noArguments && !processing, "ProcessChanged with arguments or while processing");
      return AnsweringHost::answer(calledWith, request);
  }
  // Each case returns, so only an opcode outside the list gets here; oracleFailure never returns,
  // so no result is needed.
  oracleFailure("a request with an unknown opcode");
}
