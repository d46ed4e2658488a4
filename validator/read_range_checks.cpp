// Reads outside a call's range, which guard zones cannot see: a routine that runs a whole
// vector pass over the tail reads samples the host may not have written yet, or past the end
// of a buffer into memory the host never gave it.
#include <algorithm>

#include "validator/check_helpers.h"
#include "validator/floating_point_flags.h"
#include "validator/interface_checks.h"

namespace {

constexpr int32_t bufferSamples = 1031;  // no whole number of vector passes
// Every count up to two passes of eight lanes, and a few past.
const std::vector<int32_t> callCounts = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 31, 33, 100};

std::vector<float> finiteSamples(CheckContext& context, int32_t count) {
  std::vector<float> samples(static_cast<size_t>(count));
  for (float& sample : samples) sample = context.pickSample();
  return samples;
}

std::unique_ptr<HarnessInstance> openVarying(CheckContext& context, const InstanceSetup& setup) {
  auto instance = openInstance(context, setup);
  if (instance)
    for (int32_t position : instance->inputPositions()) instance->sendStatus(position, 2);
  return instance;
}

// Finite samples in the range and signalling NaNs in every other: any of those the call takes
// into arithmetic raises invalid operation, which finite samples in [-1, 1] never do.
void signallingNaNsAround(CheckContext& context, const InputCount& inputCount) {
  InstanceSetup setup;
  setup.pinCount = inputCount.pinCount;
  setup.bufferSamples = bufferSamples;
  setup.blockSize = bufferSamples;
  auto instance = openVarying(context, setup);
  if (!instance) return;
  for (int32_t count : callCounts) {
    // At the buffer's start, somewhere inside and at its end.
    for (int32_t start : {0, context.pick(1, bufferSamples - count - 1), bufferSamples - count}) {
      for (int32_t position : instance->inputPositions())
        instance->setInputWithin(position, start, finiteSamples(context, count));
      instance->process(start, count);
      if (instance->lastCallRaisedInvalid()) {
        context.fail(inputsText(inputCount.inputs) + ": the call of " + samplesText(count) + " at " +
                     std::to_string(start) +
                     " raised invalid operation with finite inputs in its range and signalling NaNs outside it: "
                     "it reads samples outside its range");
        return;
      }
    }
  }
  reportProcessFaults(context, *instance, inputsText(inputCount.inputs) + ", signalling NaNs outside the range");
}

// Every buffer's last sample flush against a page that cannot be read, and each call ending
// there: a read past the end ends the child, and the stage says which call.
void unreadablePageAfter(CheckContext& context, const InputCount& inputCount) {
  InstanceSetup setup;
  setup.pinCount = inputCount.pinCount;
  setup.bufferSamples = bufferSamples;
  setup.blockSize = bufferSamples;
  setup.buffersEndAtUnreadablePage = true;
  auto instance = createInstance(context, setup);
  if (!instance) return;
  for (int32_t position : instance->inputPositions())
    instance->setInput(position, finiteSamples(context, bufferSamples));
  instance->open();
  for (int32_t position : instance->inputPositions()) instance->sendStatus(position, 2);
  for (int32_t count : callCounts) {
    context.during(inputsText(inputCount.inputs) + ", a call of " + samplesText(count) +
                   " ending at the buffers' last sample, an unreadable page after it");
    instance->process(bufferSamples - count, count);
  }
  reportProcessFaults(context, *instance, inputsText(inputCount.inputs) + ", buffers ending at an unreadable page");
}

void checkReadsInRange(CheckContext& context) {
  for (const InputCount& inputCount : inputCountsToCover(context)) {
    if (inputCount.inputs == 0) continue;  // nothing to read
    context.during(inputsText(inputCount.inputs) + ", signalling NaNs outside the range");
    // A failure found first is reported before the page can end the child on the same fault.
    signallingNaNsAround(context, inputCount);
    if (context.failed()) return;
    unreadablePageAfter(context, inputCount);
  }
  if (!floatingPointFlagsReadable)
    context.note("this machine's floating-point flags cannot be read: only reads past a buffer's end were sought");
}

}  // namespace

void addReadRangeChecks(std::vector<Check>& checks) {
  checks.push_back({"process.reads-in-range",
                    "no input sample outside the call's range is read: signalling NaNs there raise no invalid "
                    "operation, and buffers ending at an unreadable page are survived",
                    checkReadsInRange});
}
