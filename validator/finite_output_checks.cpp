// Finite inputs in [-1, 1] give finite outputs: the one rule about sample values that holds
// for a module the validator knows nothing more of. A module with a profile is held to its own
// rules there, non-finite values included, so for it this check stands aside.
#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>

#include "validator/check_helpers.h"
#include "validator/interface_checks.h"

namespace {

// Inside [-1, 1] but where arithmetic goes wrong: zeros of both signs, the ends, the smallest
// normal and subnormal values, the neighbours of 1.
constexpr float edgeInputs[] = {0.0f,    -0.0f,    1.0f,        -1.0f,       FLT_MIN,     -FLT_MIN,
                                1e-40f,  -1e-45f,  FLT_EPSILON, 0.99999994f, -0.99999994f, 0.5f};
constexpr int32_t edgeInputCount = static_cast<int32_t>(sizeof edgeInputs / sizeof edgeInputs[0]);

float pickFiniteInput(CheckContext& context) {
  if (context.pick(0, 7) == 0) return edgeInputs[context.pick(0, edgeInputCount - 1)];
  return context.pickSample();
}

// The first written sample of [start, start + count) that is not finite, as a failure naming
// the inputs at it. Samples still holding the harness's sentinel were never written, which
// process.ranges reports.
bool reportNonFinite(CheckContext& context, HarnessInstance& instance, int32_t start, int32_t count,
                     const std::string& situation) {
  for (int32_t position : instance.outputPositions())
    for (int32_t k = start; k < start + count; ++k) {
      const float value = instance.buffer(position).data()[k];
      if (std::isfinite(value) || std::bit_cast<uint32_t>(value) == GuardedBuffer::sentinelBits) continue;
      std::string inputs;
      for (int32_t input : instance.inputPositions())
        inputs += (inputs.empty() ? "" : ", ") + sampleText(instance.buffer(input).data()[k]);
      context.fail(situation + ": output pin " + std::to_string(position) + " sample " + std::to_string(k) + " is " +
                   sampleText(value) + " for the inputs " + (inputs.empty() ? "(none)" : inputs));
      return true;
    }
  return false;
}

constexpr std::array<int32_t, 4> finitePinCounts{2, 3, 5, 9};
constexpr int32_t longestVaryingCall = 300;

void checkFiniteOutput(CheckContext& context) {
  for (int32_t pinCount : finitePinCounts) {
    InstanceSetup setup;
    setup.pinCount = pinCount;
    auto instance = createInstance(context, setup);
    if (!instance) return;
    const auto& inputs = instance->inputPositions();
    for (int32_t position : inputs) {
      std::vector<float> samples(static_cast<size_t>(setup.bufferSamples));
      for (float& sample : samples) sample = pickFiniteInput(context);
      instance->setInput(position, samples);
    }
    instance->open();
    for (int32_t position : inputs) instance->sendStatus(position, numberOf(StreamStatus::Varying));
    const std::string situation = "pin count " + std::to_string(pinCount);
    for (int32_t start = 0; start < setup.bufferSamples;) {
      const int32_t count = std::min(context.pick(1, longestVaryingCall), setup.bufferSamples - start);
      instance->process(start, count);
      if (reportNonFinite(context, *instance, start, count, situation + ", inputs varying")) break;
      start += count;
    }
    // Every input constant, the first at each edge value in turn, as a host switching constants.
    for (int32_t edge = 0; edge < edgeInputCount; ++edge) {
      for (size_t k = 0; k < inputs.size(); ++k) {
        instance->setInput(inputs[k], k == 0 ? edgeInputs[edge] : pickFiniteInput(context));
        instance->sendStatus(inputs[k], numberOf(edge == 0 ? StreamStatus::Constant : StreamStatus::ChangedOnce));
      }
      instance->process(0, setup.bufferSamples);
      if (reportNonFinite(context, *instance, 0, setup.bufferSamples, situation + ", inputs constant")) break;
    }
  }
}

}  // namespace

void addFiniteOutputCheck(std::vector<Check>& checks, const std::string& profileLabel) {
  checks.push_back({"process.finite-output", "finite inputs in [-1, 1] give finite outputs (modules without a profile)",
                    [profileLabel](CheckContext& context) {
                      if (profileLabel.empty())
                        checkFiniteOutput(context);
                      else
                        context.skip("the module has the profile " + profileLabel +
                                     ", whose checks hold its outputs to its own rules");
                    }});
  checks.back().parameters = {{"pin counts", listText(finitePinCounts)},
                              {"buffer samples", std::to_string(InstanceSetup{}.bufferSamples)},
                              {"varying call sizes", rangeText(1, longestVaryingCall)},
                              {"edge values", std::to_string(edgeInputCount) + ", one constant call each"}};
}
