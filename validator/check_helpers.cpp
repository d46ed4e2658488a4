#include "validator/check_helpers.h"

#include <cstdio>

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

void reportProcessFaults(CheckContext& context, const HarnessInstance& instance,
                         const std::string& situation) {
  for (const std::string& fault : instance.processFaults()) context.fail(situation + ": " + fault);
}

std::string sampleText(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}
