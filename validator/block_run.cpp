/*
 * Runs a module instance through consecutive process calls while keeping the host's two clocks in
 * step with the samples handed over. Both clocks stand at a block's first sample before it runs
 * and at the next one's afterwards. An idle request shows as growth of the host's RequestIdle
 * count across a call, and the run until idle repeats blocks on that signal, counting samples.
 */
#include "validator/block_run.h"

#include <algorithm>
#include <cmath>

// A block size of 0 or less becomes 1, so the loop over a block always advances and the tail
// calculation never divides by zero.
BlockRun::BlockRun(CheckContext& context, HarnessInstance& instance)
    : context(context), instance(instance), samplesPerBlock(std::max(instance.setup.blockSize, 1)) {
  standAt(clock);
}

void BlockRun::standAt(intptr_t blockClock) {
  clock = blockClock;
  instance.host.bufferStartClock = blockClock;
  instance.host.sampleClock = blockClock;
}

bool BlockRun::runBlock(const AfterCall& afterCall) {
  const intptr_t blockClock = clock;
  bool idled = false;
  for (int32_t start = 0; start < samplesPerBlock && !idled;) {
    // Mostly long calls, now and then one of a few samples: a report placed at a call's last
    // sample, or one just past it, shows in a short call.
    const int32_t wanted = context.pick(0, 3) == 0 ? context.pick(1, 7) : context.pick(64, samplesPerBlock);
    current = {start, std::min(wanted, samplesPerBlock - start)};
    instance.host.sampleClock = blockClock + start;
    // The count may already hold earlier requests, so only growth during this call ends the block.
    const int idlesBefore = instance.host.countOf(HostOpcode::RequestIdle);
    instance.process(current.start, current.count, HarnessInstance::Writes::WithinRange);
    idled = instance.host.countOf(HostOpcode::RequestIdle) > idlesBefore;
    if (afterCall) afterCall();
    start += current.count;
  }
  standAt(blockClock + samplesPerBlock);
  return idled;
}

bool BlockRun::runWholeBuffers(const AfterCall& afterCall) {
  const intptr_t callClock = clock;
  current = {0, instance.setup.bufferSamples};
  const int idlesBefore = instance.host.countOf(HostOpcode::RequestIdle);
  // With fewer pins than it describes, a module may have no output to write to.
  const bool everyPin = instance.setup.pinCount >= static_cast<int32_t>(instance.descriptions().size());
  instance.process(current.start, current.count,
                   everyPin ? HarnessInstance::Writes::WholeRange : HarnessInstance::Writes::WithinRange);
  const bool idled = instance.host.countOf(HostOpcode::RequestIdle) > idlesBefore;
  if (afterCall) afterCall();
  standAt(callClock + current.count);
  return idled;
}

bool BlockRun::runUntilIdle(const AfterCall& afterCall) {
  const double rate = instance.setup.sampleRate > 0.0f ? instance.setup.sampleRate : 44100.0;
  // At 44100 Hz with blocks of 64, 4 seconds give 176400 / 64 = 2756.25, rounded up to 2757, so
  // the loop runs at most 2758 blocks.
  const auto tailBlocks = static_cast<int>(std::ceil(longestTailSeconds * rate / samplesPerBlock));
  untilIdle = 0;
  for (int block = 0; block < tailBlocks + 1; ++block) {
    const bool idled = runBlock(afterCall);
    // The idling block counts only up to the end of the call that asked: a call of 5 samples
    // starting at 10 adds 15.
    untilIdle += idled ? current.start + current.count : samplesPerBlock;
    if (idled) return true;
  }
  return false;
}

void holdInputConstant(CheckContext& context, HarnessInstance& instance, int32_t position) {
  const float value = context.pickSample(0.125f, 0.875f) * (context.pick(0, 1) ? 1.0f : -1.0f);
  // The whole buffer holds the value before the status goes out, so the input is already constant
  // when the module is told.
  instance.setInput(position, std::vector<float>(static_cast<size_t>(instance.setup.bufferSamples), value));
  instance.sendStatus(position, numberOf(StreamStatus::Constant));
}

void holdInputsConstant(CheckContext& context, HarnessInstance& instance) {
  for (int32_t position : instance.inputPositions()) holdInputConstant(context, instance, position);
}

void reportInputsVarying(HarnessInstance& instance) {
  for (int32_t position : instance.inputPositions()) instance.sendStatus(position, numberOf(StreamStatus::Varying));
}
