// A 32-bit Windows host may call with the stack aligned to 4 bytes only. Every entry, called
// with the stack 4, 8 and 12 bytes off 16-byte alignment, must give what the aligned call gives.
#include <array>
#include <bit>
#include <random>

#include "validator/check_helpers.h"
#include "validator/interface_checks.h"

#if defined(__i386__)
#include <cstring>

#include "host_kit/shifted_stack_call.h"

namespace {

// The outputs of one scripted run, every sample of every call in order.
constexpr int32_t shiftedPinCount = 4;
constexpr int32_t shiftedBlockSize = 512;
constexpr float shiftedSampleRate = 48000.0f;

// Makes one instance, plays a fixed series of calls on it and returns the bits of the output
// samples, ordered by call, then output pin, then sample. Two runs can be compared word for word
// only when they share the seed and differ in nothing but the shift. The result is empty when no
// instance could be made.
std::vector<uint32_t> runWithShift(CheckContext& context, int32_t shiftBytes, uint32_t inputSeed) {
  InstanceSetup setup;
  setup.pinCount = shiftedPinCount;
  setup.blockSize = shiftedBlockSize;
  setup.sampleRate = shiftedSampleRate;
  setup.stackShiftBytes = shiftBytes;
  auto instance = createInstance(context, setup);
  std::vector<uint32_t> written;
  if (!instance) return written;
  // The descriptions were asked with an aligned stack; asked again shifted, they must agree.
  for (size_t index = 0; index < instance->descriptions().size(); ++index) {
    // Zeroed before each call, so bytes the module leaves unwritten don't carry over from the
    // previous pin; the comparison below is bytewise.
    PinDescription shifted{};
    instance->dispatch(DispatchOpcode::DescribePin, static_cast<int32_t>(index), 0, &shifted);
    if (std::memcmp(&shifted, &instance->descriptions()[index].record, sizeof shifted) != 0)
      context.fail("stack shifted by " + std::to_string(shiftBytes) + ": DescribePin(" + std::to_string(index) +
                   ") described the pin differently");
  }
  // Seeded afresh in each run, so the aligned and the shifted instance get the same samples as
  // long as they list their inputs in the same order.
  std::mt19937 inputs(inputSeed);
  for (int32_t position : instance->inputPositions()) {
    std::vector<float> samples(static_cast<size_t>(setup.bufferSamples));
    for (float& sample : samples) sample = std::uniform_real_distribution<float>(-1.0f, 1.0f)(inputs);
    instance->setInput(position, samples);
  }
  instance->open();
  auto run = [&](int32_t start, int32_t count) {
    instance->process(start, count);
    // Copied out after each call, because later calls write over the same positions. Bits rather
    // than floats are kept, so equal NaNs match and -0 differs from 0.
    for (int32_t position : instance->outputPositions())
      for (int32_t k = start; k < start + count; ++k)
        written.push_back(std::bit_cast<uint32_t>(instance->buffer(position).data()[k]));
  };
  // Starts at an odd offset and ends exactly at the block's end: 3 + 509 = 512. The four calls add
  // 509 + 7 + 512 + 300 = 1328 words for each output.
  run(3, 509);
  for (int32_t position : instance->inputPositions()) instance->sendStatus(position, 2);
  run(0, 7);
  for (int32_t position : instance->inputPositions()) instance->sendStatus(position, 0);
  run(0, 512);
  run(100, 300);
  reportProcessFaults(context, *instance, "stack shifted by " + std::to_string(shiftBytes));
  return written;
}

// One check per shift, so that a crash names the shift that caused it.
void checkShiftedStack(CheckContext& context, int32_t shift) {
  // Drawn once for both runs; a second draw would change the inputs and make the outputs differ
  // for no fault of the stack.
  const uint32_t inputSeed = static_cast<uint32_t>(context.random());
  const std::vector<uint32_t> aligned = runWithShift(context, 0, inputSeed);
  ModuleProperties properties{};
  // This entry belongs to the library and needs no instance, so the setup's shift doesn't reach
  // it. It is called by hand with its two arguments packed as 32-bit words.
  const intptr_t described =
      callWithShiftedStack(reinterpret_cast<const void*>(context.library.getModuleProperties),
                           std::array<uint32_t, 2>{argumentWord(context.moduleIndex), argumentWord(&properties)}.data(), 2, shift);
  ModuleProperties alignedProperties{};
  const intptr_t alignedDescribed = context.library.getModuleProperties(context.moduleIndex, &alignedProperties);
  if (described != alignedDescribed || std::memcmp(&properties, &alignedProperties, sizeof properties) != 0)
    context.fail("getModuleProperties answered differently");
  const std::vector<uint32_t> shifted = runWithShift(context, shift, inputSeed);
  if (shifted != aligned) {
    // Indexes the joined run, not a buffer: with one output, 509 is the first sample of the second
    // call. If one run is a prefix of the other, it stops at the shorter length.
    size_t first = 0;
    while (first < shifted.size() && first < aligned.size() && shifted[first] == aligned[first]) ++first;
    context.fail("output differs from the aligned call from sample " + std::to_string(first) + " of the run on");
  }
}

}  // namespace

void addStackChecks(std::vector<Check>& checks) {
  for (int32_t shift : {4, 8, 12}) {
    checks.push_back({"stack.shift-" + std::to_string(shift),
                      "every entry called with the stack " + std::to_string(shift) +
                          " bytes off 16-byte alignment gives the aligned result",
                      [shift](CheckContext& context) { checkShiftedStack(context, shift); }});
    checks.back().parameters = {{"stack shift", std::to_string(shift) + " bytes"},
                                {"pin count", std::to_string(shiftedPinCount)},
                                {"block size", std::to_string(shiftedBlockSize)},
                                {"sample rate", numberText(shiftedSampleRate) + " Hz"}};
  }
}
#else
void addStackChecks(std::vector<Check>&) {}  // the stack is always aligned on other platforms
#endif
