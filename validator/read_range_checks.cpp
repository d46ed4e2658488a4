// Touches outside a call's range, which guard zones cannot see: a routine that runs a whole
// vector pass over the tail reads samples the host may not have written yet, or past the end
// of a buffer into memory the host never gave it, and one that stores a pass back whole writes
// samples outside its range with the bits they held, where the host may be writing meanwhile.
#include <algorithm>
#include <array>
#include <span>

#include "validator/check_helpers.h"
#include "validator/closed_page_watch.h"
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

// Buffers whose sample `boundary` starts a page, with room in them and in the block on both
// sides; each call ends there with the pages after it closed, or starts there with those before
// it closed. A read or a store of any sample past the range or before its start faults, and the
// watch names the sample once the call is back. At sample 1024 the buffers are aligned as the
// reference host aligns them; at 1027 they are 12 bytes short of that, so that a first pass
// rounded down to a multiple of four samples reaches back onto the closed page. Past the range
// 1027 adds nothing: the range ends at a page boundary either way.
using Side = GuardedBuffer::ClosedSide;
struct Boundary {
  int32_t sample;
  std::vector<Side> sides;
};
const std::array<Boundary, 2> pageBoundaries{{{1024, {Side::FromBoundary, Side::BeforeBoundary}},
                                              {1027, {Side::BeforeBoundary}}}};
constexpr int32_t flankedBufferSamples = 2048 + 7;

void closedPagesAround(CheckContext& context, const InputCount& inputCount, const Boundary& at) {
  const int32_t boundary = at.sample;
  InstanceSetup setup;
  setup.pinCount = inputCount.pinCount;
  setup.bufferSamples = flankedBufferSamples;
  setup.blockSize = flankedBufferSamples;
  setup.pageBoundarySample = boundary;
  auto instance = createInstance(context, setup);
  if (!instance) return;
  for (int32_t position : instance->inputPositions())
    instance->setInput(position, finiteSamples(context, flankedBufferSamples));
  instance->open();
  for (int32_t position : instance->inputPositions()) instance->sendStatus(position, 2);
  std::vector<int32_t> buffers = instance->inputPositions();
  buffers.insert(buffers.end(), instance->outputPositions().begin(), instance->outputPositions().end());
  const std::string situation = inputsText(inputCount.inputs) + ", sample " + std::to_string(boundary) +
                                " at a page's start";
  {
    ClosedPageWatch watch(*instance);
    for (const Side side : at.sides) {
      const bool after = side == Side::FromBoundary;
      for (int32_t position : buffers) instance->buffer(position).chooseClosedSide(side);
      for (int32_t count : callCounts) {
        const int32_t start = after ? boundary - count : boundary;
        watch.beforeCall(context, situation + (after ? ", the pages after it closed" : ", the pages before it closed"),
                         start, count);
        instance->process(start, count);
        if (const std::string touch = watch.takeTouch(); !touch.empty()) {
          context.fail(touch);
          return;
        }
      }
    }
    for (int32_t position : buffers) instance->buffer(position).chooseClosedSide(Side::None);
  }
  reportProcessFaults(context, *instance, situation);
}

void checkNeighbourPages(CheckContext& context) {
  for (const InputCount& inputCount : inputCountsToCover(context))
    for (const Boundary& boundary : pageBoundaries) {
      closedPagesAround(context, inputCount, boundary);
      if (context.failed()) return;
    }
}

}  // namespace

void addReadRangeChecks(std::vector<Check>& checks) {
  checks.push_back({"process.reads-in-range",
                    "no input sample outside the call's range is read: signalling NaNs there raise no invalid "
                    "operation, and buffers ending at an unreadable page are survived",
                    checkReadsInRange});
  checks.back().parameters = {{"input counts", listText(std::span(coveredInputCounts).subspan(1))},
                              {"buffer samples", std::to_string(bufferSamples)},
                              {"call sizes", listText(callCounts)},
                              {"calls per size", "3 with signalling NaNs around, 1 at an unreadable page"}};
  checks.push_back({"process.neighbour-pages",
                    "samples past a call's range and before its start, on pages the module may neither read nor "
                    "write, are not touched: no read, and no store even of the bits they hold",
                    checkNeighbourPages});
  std::string boundaries;
  for (const Boundary& boundary : pageBoundaries)
    boundaries += (boundaries.empty() ? "" : ", ") + std::to_string(boundary.sample) +
                  (boundary.sides.size() == 2 ? " (pages after and before closed)" : " (pages before closed)");
  checks.back().parameters = {{"input counts", listText(coveredInputCounts)},
                              {"buffer samples", std::to_string(flankedBufferSamples)},
                              {"page boundaries", boundaries},
                              {"call sizes", listText(callCounts)}};
}
