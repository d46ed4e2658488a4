// Process calls as a host makes them, block after block: each block's buffers start at its
// clock, the sample clock stands at each call's first sample, and a block goes in a few calls of
// random sizes. What a module tells the host, from an event or from inside a call, is then
// judged against the clocks a host would have given it.
#pragma once

#include <cstdint>
#include <functional>

#include "validator/check.h"
#include "validator/harness_instance.h"

class BlockRun {
 public:
  // Far from 0 and from any offset into a block, so that a module passing an offset where a
  // clock belongs is seen.
  static constexpr intptr_t firstClock = intptr_t{1} << 20;
  // How long a module's tail may take, once every input is constant, before the module must
  // say its outputs no longer vary and ask to idle: a delay line of a second or two, or a
  // filter decaying to its last bit, settles well within it.
  static constexpr double longestTailSeconds = 4.0;

  // Blocks of the instance's block size; its buffers must hold one.
  BlockRun(CheckContext& context, HarnessInstance& instance);

  // Where the next block starts. Both of the host's clocks stand there until it runs, so that
  // an event sent between blocks has its current sample at the block's first.
  intptr_t nextClock() const { return clock; }
  // The next block at `blockClock` instead, both clocks standing there.
  void startAt(intptr_t blockClock) { standAt(blockClock); }
  int32_t blockSamples() const { return samplesPerBlock; }

  struct Call {
    int32_t start = 0, count = 0;
  };
  // The call under way, or the last one made.
  const Call& call() const { return current; }

  // Run after every call, once it has returned.
  using AfterCall = std::function<void()>;
  // The next block. True when the module asked to idle in one of its calls, which ends the
  // block there (a host calls an idle module no more until something changes).
  bool runBlock(const AfterCall& afterCall = {});
  // One call of every sample the buffers hold, from where the next block starts, every sample
  // judged written where the instance holds every pin it describes; the next block starts past
  // it. Longer than a block when the buffers hold more: the contract bounds a call by the
  // buffers the host sized, not by the block size. True when the module asked to idle in it.
  bool runWholeBuffers(const AfterCall& afterCall = {});
  // Blocks until the module asks to idle, at most enough for the longest tail and one block of
  // winding down at the instance's rate; true when it asked.
  bool runUntilIdle(const AfterCall& afterCall = {});
  // The samples run so far by runUntilIdle's last call.
  int64_t samplesUntilIdle() const { return untilIdle; }

 private:
  void standAt(intptr_t blockClock);

  CheckContext& context;
  HarnessInstance& instance;
  int32_t samplesPerBlock;
  intptr_t clock = firstClock;
  Call current;
  int64_t untilIdle = 0;
};

// The audio input at `position` constant from the next block on: it holds a value of its own,
// non-zero and away from the ends of [-1, 1], and is reported Constant.
void holdInputConstant(CheckContext& context, HarnessInstance& instance, int32_t position);
// Every audio input so.
void holdInputsConstant(CheckContext& context, HarnessInstance& instance);
// Every audio input reported Varying; the caller gives them new samples for each block.
void reportInputsVarying(HarnessInstance& instance);
