#include "validator/check_helpers.h"

std::unique_ptr<HarnessInstance> createInstance(CheckContext& context, const InstanceSetup& setup) {
  auto instance = std::make_unique<HarnessInstance>(context.library, setup);
  if (!instance->created()) {
    context.fail("makeModule(0, 1, ...) returned null");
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
