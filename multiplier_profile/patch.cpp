/*
 * Brings an instance to the state the checks start from: inputs filled, opened, its process
 * routine remembered and the request log emptied. If creation fails the instance stays null, so
 * ready() must be checked before anything else is called.
 */
#include "multiplier_profile/patch.h"

MultiplierPatch::MultiplierPatch(CheckContext& context, const std::vector<float>& values, int32_t blockSize,
                                 float sampleRate) {
  InstanceSetup setup;
  setup.sampleRate = sampleRate;
  setup.pinCount = static_cast<int32_t>(values.size()) + 1;
  setup.blockSize = blockSize;
  instance = createInstance(context, setup);
  if (!instance) return;
  for (size_t i = 0; i < values.size(); ++i) instance->setInput(static_cast<int32_t>(i) + 1, values[i]);
  instance->open();
  runningRoutine = instance->block->process;
  instance->host.clearLog();
}

std::vector<HostRequest> MultiplierPatch::sendStatus(int32_t position, int32_t status) {
  // The log's length before the event marks where its own requests begin; earlier ones stay in the
  // log for running totals.
  const size_t before = instance->host.requests().size();
  instance->sendStatus(position, status);
  const auto& log = instance->host.requests();
  return std::vector<HostRequest>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
}
