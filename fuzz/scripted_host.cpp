/*
 * Answers the requests a module sends during a fuzzed session and aborts the run at the first one
 * that breaks a rule. ScriptedHost::answer checks a request's arguments and whether the host's
 * current phase allows it before it counts the request or gives a result. pinCountsAsked and
 * nextBufferPosition only advance in this code, so another Open on the same host needs them set
 * back first. MultiplierHost::answer applies its narrower rules, then passes the request on to the
 * general ones.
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

float* ScriptedHost::bufferOf(intptr_t position) {
  // With three input buffers, positions 1 and 4 share index 1, unless position 1 is the output.
  // The modulo needs at least one input buffer.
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
      // The count is checked before it indexes firstPinCounts, which holds two answers.
      require(opening && pinCountsAsked < 2, "GetPinCount outside Open, or more than twice in one");
      return firstPinCounts[pinCountsAsked++];
    case HostOpcode::GetPinBuffer:
      require(opening && noExtraArguments, "GetPinBuffer outside Open or with extra arguments");
      require(index == nextBufferPosition, "GetPinBuffer out of position order");
      // A position answered with null still counts as asked, so the next request must name the one
      // after it.
      ++nextBufferPosition;
      return index == missingBufferPosition ? 0 : reinterpret_cast<intptr_t>(bufferOf(index));
    case HostOpcode::GetSampleClock:
      require(noArguments, "GetSampleClock with arguments");
      return sampleClock;
    case HostOpcode::GetBufferStartClock:
      require(index >= 0 && noExtraArguments, "GetBufferStartClock for no pin or with extra arguments");
      return bufferStartClock;
    case HostOpcode::SetPinStatus: {
      require(index == 0 && request.value >= numberOf(StreamStatus::Constant), "SetPinStatus for no output or no status");
      if (processing) {
        // The clock of the call's sample k is the buffers' start clock plus k, in the word the
        // clock travels in.
        const uintptr_t sample = static_cast<uintptr_t>(request.ptr) - static_cast<uintptr_t>(bufferStartClock);
        // With start clock 1000, callStart 32 and callCount 16, clock 1040 is sample 40 and
        // passes, while 1048 is one past the end. A clock below 1000 wraps to a huge unsigned
        // number and fails the last comparison.
        require(callStart >= 0 && callCount > 0 && sample >= static_cast<uintptr_t>(callStart) &&
                    sample - static_cast<uintptr_t>(callStart) < static_cast<uintptr_t>(callCount),
                "SetPinStatus from a process call at a clock outside the call");
      } else {
        require(request.ptr == sampleClock, "SetPinStatus without the current clock");
      }
      lastReportedStatus = request.value;
      return 0;
    }
    case HostOpcode::RequestIdle:
      require(noArguments, "RequestIdle with arguments");
      return 0;
    case HostOpcode::ProcessChanged:
      require(noArguments, "ProcessChanged with arguments");
      return AnsweringHost::answer(calledWith, request);
  }
  // The switch has no default, so an opcode outside its cases ends here.
  oracleFailure("a request with an unknown opcode");
}

intptr_t MultiplierHost::answer(InterfaceBlock* calledWith, const HostRequest& request) {
  // Together with the next check, this makes RequestIdle and processing go hand in hand. The
  // in-call clock test for SetPinStatus is therefore never reached through this class.
  if (processing) require(request.opcode == HostOpcode::RequestIdle, "the multiplier sent more than RequestIdle while processing");
  if (request.opcode == HostOpcode::RequestIdle) require(processing, "the multiplier sent RequestIdle outside a process call");
  if (request.opcode == HostOpcode::SetPinStatus)
    require(request.value >= numberOf(StreamStatus::ChangedOnce), "the multiplier reported a status below ChangedOnce");
  // Index 0 is the output, which the general check would accept.
  if (request.opcode == HostOpcode::GetBufferStartClock)
    require(request.index >= 1, "the multiplier asked for the start clock of no input");
  return ScriptedHost::answer(calledWith, request);
}
