/*
 * Gives checks their instances, the pin counts to run them at, and the wording of their failures.
 * Creation records a refused instance as a failure and returns null, so callers only have to stop.
 * The search for pin counts makes an instance of its own just to read the pin descriptions, then
 * lays them out for growing pin counts until each wanted input count is met or passed over.
 */
#include "validator/check_helpers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "host_kit/module_library.h"
#include "host_kit/pin_layout.h"
#include "host_kit/scratch_directory.h"
#include "host_kit/utf8_paths.h"

std::unique_ptr<HarnessInstance> createInstance(CheckContext& context, const InstanceSetup& setup) {
  auto instance = std::make_unique<HarnessInstance>(context.library, context.moduleIndex, setup);
  if (!instance->created()) {
    context.fail("makeModule(" + std::to_string(context.moduleIndex) + ", 1, ...) returned null");
    return nullptr;
  }
  return instance;
}

std::unique_ptr<HarnessInstance> openInstance(CheckContext& context, const InstanceSetup& setup) {
  auto instance = createInstance(context, setup);
  if (!instance) return nullptr;
  // Inputs are filled before opening, so the module finds random samples rather than untouched
  // buffers from its first call on.
  fillInputsRandomly(context, *instance);
  instance->open();
  return instance;
}

void fillInputsRandomly(CheckContext& context, HarnessInstance& instance) {
  for (int32_t position : instance.inputPositions()) {
    std::vector<float> samples(static_cast<size_t>(instance.setup.bufferSamples));
    for (float& sample : samples) sample = context.pickSample();
    instance.setInput(position, samples);
  }
}

std::string inputsText(int64_t inputs) { return std::to_string(inputs) + (inputs == 1 ? " input" : " inputs"); }
// The first test accepts two NaNs, which == rejects; == accepts 0 and -0, whose bits differ.
bool sameHeldValue(float a, float b) { return identicalSamples(a, b) || a == b; }

std::string idlingDifferenceText(int32_t pin, intptr_t clock, float everyBlock, float heard, const std::string& story) {
  return "output pin " + std::to_string(pin) + " at clock " + std::to_string(clock) + " is " + sampleText(everyBlock) +
         " when every block is processed, " + sampleText(heard) + " to a host that honours statuses and RequestIdle (" +
         story + ")";
}

std::string samplesText(int64_t samples) { return std::to_string(samples) + (samples == 1 ? " sample" : " samples"); }

void reportProcessFaults(CheckContext& context, const HarnessInstance& instance,
                         const std::string& situation) {
  for (const std::string& fault : instance.processFaults()) context.fail(situation + ": " + fault);
}

bool identicalSamples(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

std::string statusText(int32_t status) {
  if (status >= numberOf(StreamStatus::Varying)) return "Varying";
  return status == numberOf(StreamStatus::ChangedOnce) ? "ChangedOnce" : "Constant";
}

std::string sampleText(float value) {
  char text[32];
  // Nine significant digits tell any two floats apart; the longest result, such as
  // -1.23456789e-38, is 15 characters and fits the buffer.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

std::vector<InputCount> inputCountsToCover(CheckContext& context) {
  return inputCountsToCover(context, std::vector<int32_t>(coveredInputCounts.begin(), coveredInputCounts.end()));
}

const std::vector<int32_t>& sweptInputCounts() {
  static const std::vector<int32_t> counts{1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 17, 24, 31, 32, 33, 48, 63, 64};
  return counts;
}

int32_t pickInputCountOfClass(CheckContext& context, size_t which) {
  return context.pick(firstOfInputCountClass[which], lastOfInputCountClass[which]);
}

// `wanted` must not be empty, since its last element bounds the search, and must increase, since
// `next` only moves forward. With 3 descriptions and 16 as the last count, pin counts 0 to 20 are
// tried.
std::vector<InputCount> inputCountsToCover(CheckContext& context, const std::vector<int32_t>& wanted) {
  std::vector<InputCount> counts;
  auto probe = createInstance(context, InstanceSetup{});
  if (!probe) return counts;
  const auto& descriptions = probe->descriptions();
  const int32_t largestPinCount = static_cast<int32_t>(descriptions.size()) + wanted.back() + 1;
  size_t next = 0;
  for (int32_t pinCount = 0; pinCount <= largestPinCount && next < wanted.size(); ++pinCount) {
    const auto layout = layOutPinsForCount(descriptions, pinCount);
    // A layout needing more pins than the host holds would leave a described pin absent, so this
    // count is passed over.
    if (static_cast<int32_t>(layout.size()) > pinCount) continue;
    const auto inputs = static_cast<int32_t>(std::count_if(layout.begin(), layout.end(), [&](const HostPin& pin) {
      return descriptions[static_cast<size_t>(pin.description)].isAudioInput();
    }));
    while (next < wanted.size() && wanted[next] < inputs) ++next;
    // Wanted counts below `inputs` have just been dropped as unreachable. With {0, 1, 2} wanted
    // and a first layout of 1 input, 0 is dropped and 1 recorded; a larger pin count still giving
    // 1 input no longer matches, so the fewest pins are kept.
    if (next < wanted.size() && wanted[next] == inputs) {
      counts.push_back({inputs, pinCount});
      ++next;
    }
  }
  return counts;
}

std::string copyOfLibrary(CheckContext& context, ScratchDirectory& scratch) {
  std::string error;
  const std::string source = context.library.file();
  const std::string copy = scratch.copyIn(source, utf8FromPath(pathFromUtf8(source).filename()), error);
  // Failing to copy says nothing about the module, so the check is skipped rather than failed; the
  // caller must stop on the empty path.
  if (copy.empty()) context.skip("no copy of the library to load: " + error);
  return copy;
}
