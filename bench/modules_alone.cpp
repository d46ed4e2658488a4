#include "bench/modules_alone.h"

#include <algorithm>

#include "host_interface/pin_description.h"

bool ModulesAlone::open(const BenchPatch& patch, double sampleRateHz, int32_t blockSizeSamples, std::string& error) {
  blockSize = blockSizeSamples;
  std::vector<InputSignal> sources;
  if (!sourcesOf(patch, sampleRateHz, blockSizeSamples, sources, error)) return false;
  std::vector<std::vector<float>> sourceBlocks(sources.size(), std::vector<float>(static_cast<size_t>(blockSize)));
  for (size_t s = 0; s < sources.size(); ++s) sources[s].render(0, blockSize, sourceBlocks[s].data());

  instances.resize(patch.modules.size());
  for (int32_t m : patch.wiring.order) {
    const PatchModule& module = patch.modules[static_cast<size_t>(m)];
    std::unique_ptr<HostedInstance>& instance = instances[static_cast<size_t>(m)];
    instance = HostedInstance::create(module.makeModule, module.moduleIndex, error);
    if (!instance || !instance->chooseValues(module.settings, error)) return false;
    instance->open(patch.audioSources[static_cast<size_t>(m)], sampleRateHz, blockSize);
    instance->startBlock(0);
    // The feeds in the order the input positions take them, as the engine lays them out.
    std::vector<PatchFeed> feeds;
    for (const PatchInputWiring& input : patch.wiring.modules[static_cast<size_t>(m)].inputs)
      feeds.insert(feeds.end(), input.feeds.begin(), input.feeds.end());
    const std::vector<int32_t> positions = instance->audioInputPositions();
    for (size_t k = 0; k < positions.size() && k < feeds.size(); ++k) {
      const PatchFeed& feed = feeds[k];
      const HostedInstance* feeder = feed.source >= 0 ? nullptr : instances[static_cast<size_t>(feed.module)].get();
      const float* from = feeder == nullptr ? sourceBlocks[static_cast<size_t>(feed.source)].data()
                                            : feeder->buffer(feeder->positionOf(feed.output));
      std::copy_n(from, blockSize, instance->buffer(positions[k]));
      instance->sendPinStatus(positions[k], numberOf(StreamStatus::Varying), 0);
    }
    instance->process(0, blockSize);
    // The routine the module settled on once it heard its inputs: a module of this interface
    // tells every change of routine, so its block names the one the host follows.
    calls.push_back({instance->block()->process, instance->block()->object});
  }
  return true;
}
