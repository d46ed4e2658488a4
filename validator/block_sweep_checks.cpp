// Sample rates and block sizes as hosts set them: rates from 1234.5678 Hz (fractional ones among
// them) to 768 kHz, blocks from 1 to 16384 samples, changed between blocks with SetSampleRate
// and SetBlockSize after Open as well as from one instance to the next. One instance processes
// each block in random pieces, a second one fed the same processes it whole: a sample-accurate
// module writes the same either way, and each writes exactly the range of every call. Where the
// buffers hold more than the block (they hold the largest the instance is set to), the first
// stretch at a setting is the whole buffers, so the call that takes it whole is longer than the
// block: the contract bounds a call by the buffers, not by the block size.
#include <algorithm>
#include <array>
#include <cstdio>

#include "validator/check_helpers.h"
#include "validator/interface_checks.h"

namespace {

constexpr std::array<double, 14> sweptRates{1234.5678, 8000.0,   11025.0,  22050.25, 32000.0,  44100.0,  44100.5,
                                            48000.0,   88200.0,  96000.0,  192000.0, 384000.0, 705600.0, 768000.0};
constexpr std::array<int32_t, 11> sweptBlockSizes{1, 2, 3, 17, 64, 1000, 1024, 2027, 4096, 8192, 16384};
// Consecutive settings one instance runs through before the next pair is made.
constexpr size_t settingsPerInstance = 3;
// Blocks processed at each setting: a few of the largest, more of the small ones.
constexpr int32_t sweptSamplesPerSetting = 8192;
constexpr int32_t minBlocksPerSetting = 2, maxBlocksPerSetting = 16;

struct Setting {
  double sampleRate;
  int32_t blockSize;
};

std::string describe(const Setting& setting) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g Hz, block size %d", setting.sampleRate, static_cast<int>(setting.blockSize));
  return text;
}

// Every block size once with a rate drawn from the list and every rate once with a drawn block
// size, not every pair: the pairs would cost far more and find nothing the two sweeps miss.
// Grouped per instance so that each group's first block size is not its largest: a group of
// three grows after Open and then shrinks, one of two grows.
std::vector<std::vector<Setting>> pickSettings(CheckContext& context) {
  std::vector<Setting> settings;
  const auto anyOf = [&](const auto& list) {
    return list[static_cast<size_t>(context.pick(0, static_cast<int32_t>(list.size()) - 1))];
  };
  for (int32_t blockSize : sweptBlockSizes) settings.push_back({anyOf(sweptRates), blockSize});
  for (double sampleRate : sweptRates) settings.push_back({sampleRate, anyOf(sweptBlockSizes)});
  std::shuffle(settings.begin(), settings.end(), context.random);
  std::vector<std::vector<Setting>> groups;
  for (size_t first = 0; first < settings.size(); first += settingsPerInstance) {
    const size_t end = std::min(first + settingsPerInstance, settings.size());
    std::vector<Setting> group(settings.begin() + static_cast<std::ptrdiff_t>(first),
                               settings.begin() + static_cast<std::ptrdiff_t>(end));
    std::sort(group.begin(), group.end(), [](const Setting& a, const Setting& b) { return a.blockSize < b.blockSize; });
    if (group.size() == 3) group = {group[1], group[2], group[0]};
    groups.push_back(std::move(group));
  }
  return groups;
}

int32_t blocksAt(const Setting& setting) {
  return std::clamp(sweptSamplesPerSetting / setting.blockSize, minBlocksPerSetting, maxBlocksPerSetting);
}

// The two instances of one group, driven alike but for how each block is split.
class SplitAndWhole {
 public:
  SplitAndWhole(CheckContext& context, const std::vector<Setting>& group, int32_t pinCount)
      : context(context), current(group.front()) {
    InstanceSetup setup;
    setup.pinCount = pinCount;
    // The host's buffers hold the largest block it will set (the module keeps their addresses).
    for (const Setting& setting : group) setup.bufferSamples = std::max(setup.bufferSamples, setting.blockSize);
    bufferSamples = setup.bufferSamples;
    setup.blockSize = group.front().blockSize;
    setup.sampleRate = static_cast<float>(group.front().sampleRate);
    split = createInstance(context, setup);
    whole = createInstance(context, setup);
    if (!split || !whole) return;
    split->open();
    whole->open();
    statuses.assign(split->inputPositions().size(), -1);
  }

  bool ready() const { return split && whole; }

  void run(const Setting& setting, const std::string& situation) {
    if (setting.blockSize != current.blockSize || setting.sampleRate != current.sampleRate) {
      for (HarnessInstance* instance : {split.get(), whole.get()}) {
        instance->dispatch(DispatchOpcode::SetSampleRate, 0, 0, nullptr, static_cast<float>(setting.sampleRate));
        instance->dispatch(DispatchOpcode::SetBlockSize, 0, setting.blockSize);
      }
    }
    current = setting;
    context.during(situation);
    for (int32_t block = 0; block < blocksAt(setting) && !context.failed(); ++block) {
      const bool pastBlock = block == 0 && bufferSamples > setting.blockSize;
      const int32_t samples = pastBlock ? bufferSamples : setting.blockSize;
      feedBlock(samples, block > 0 && context.pick(0, 3) == 0);
      processBlock(samples, situation + ", block " + std::to_string(block) +
                                (pastBlock ? " of " + samplesText(samples) + ", longer than the block" : ""));
    }
  }

 private:
  // New samples for one block in every input, the same for both; now and then every input
  // constant (a module may wind down), said with a status change as a host says it.
  void feedBlock(int32_t blockSize, bool constant) {
    const auto& inputs = split->inputPositions();
    for (size_t k = 0; k < inputs.size(); ++k) {
      std::vector<float> samples(constant ? 1 : static_cast<size_t>(blockSize));
      for (float& sample : samples) sample = context.pickSample();
      split->setInput(inputs[k], samples);
      whole->setInput(inputs[k], samples);
      const int32_t status = numberOf(constant ? StreamStatus::Constant : StreamStatus::Varying);
      if (statuses[k] == status) continue;
      statuses[k] = status;
      split->sendStatus(inputs[k], status);
      whole->sendStatus(inputs[k], status);
    }
  }

  // One call, and what it wrote into each output kept in `block` (the outputs one after
  // another, a block's length each): the harness resets the outputs before every call.
  static void process(HarnessInstance& instance, int32_t start, int32_t count, int32_t blockSize,
                      std::vector<float>& block) {
    instance.process(start, count);
    const auto& outputs = instance.outputPositions();
    for (size_t o = 0; o < outputs.size(); ++o) {
      const size_t at = o * static_cast<size_t>(blockSize) + static_cast<size_t>(start);
      std::copy_n(instance.buffer(outputs[o]).data() + start, count, block.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }

  void processBlock(int32_t blockSize, const std::string& situation) {
    const auto& outputs = split->outputPositions();
    std::vector<float> inPieces(outputs.size() * static_cast<size_t>(blockSize));
    std::vector<float> inWhole(inPieces.size());
    // Random pieces covering the block, one in five a single sample.
    for (int32_t at = 0; at < blockSize;) {
      const int32_t count = std::min(context.pick(0, 4) == 0 ? 1 : context.pick(1, blockSize), blockSize - at);
      process(*split, at, count, blockSize, inPieces);
      at += count;
    }
    process(*whole, 0, blockSize, blockSize, inWhole);
    // A sample written outside its call, or not at all, says more than the outputs' difference.
    reportNewFaults(*split, situation + ", in pieces", splitFaultsReported);
    reportNewFaults(*whole, situation + ", in one call", wholeFaultsReported);
    if (context.failed()) return;
    for (size_t k = 0; k < inPieces.size(); ++k) {
      // Which NaN a computation carries may depend on its operand order, not on the split.
      if (identicalSamples(inPieces[k], inWhole[k])) continue;
      const size_t output = k / static_cast<size_t>(blockSize);
      context.fail(situation + ": output pin " + std::to_string(outputs[output]) + " sample " +
                   std::to_string(k % static_cast<size_t>(blockSize)) + " is " + sampleText(inPieces[k]) +
                   " in pieces and " + sampleText(inWhole[k]) + " in one call");
      return;
    }
  }

  void reportNewFaults(const HarnessInstance& instance, const std::string& situation, size_t& reported) {
    const auto& faults = instance.processFaults();
    for (; reported < faults.size(); ++reported) context.fail(situation + ": " + faults[reported]);
  }

  CheckContext& context;
  Setting current;  // what the instances were last told
  int32_t bufferSamples = 0;
  std::unique_ptr<HarnessInstance> split, whole;
  std::vector<int32_t> statuses;  // the last status each input was given, -1 before any
  size_t splitFaultsReported = 0, wholeFaultsReported = 0;
};

// Every group of settings and every input count once, each pair of instances taking the next
// of both (the shorter list starting over): every pair of the two would cost a dozen sweeps.
void checkRatesAndBlocks(CheckContext& context) {
  const auto groups = pickSettings(context);
  const auto inputCounts = inputCountsToCover(context);
  if (inputCounts.empty()) return;
  const size_t pairs = std::max(groups.size(), inputCounts.size());
  for (size_t p = 0; p < pairs && !context.failed(); ++p) {
    const auto& group = groups[p % groups.size()];
    const InputCount& inputCount = inputCounts[p % inputCounts.size()];
    SplitAndWhole pair(context, group, inputCount.pinCount);
    if (!pair.ready()) return;
    const std::string instance = "instance pair " + std::to_string(p + 1) + ", " + inputsText(inputCount.inputs) + ", ";
    for (size_t s = 0; s < group.size() && !context.failed(); ++s)
      pair.run(group[s], instance + describe(group[s]) + (s == 0 ? " from Open" : " set after " + describe(group[s - 1])));
  }
}

}  // namespace

void addBlockSweepChecks(std::vector<Check>& checks) {
  checks.push_back({"process.rates-and-blocks",
                    "rates from 1234.5678 Hz to 768 kHz and block sizes from 1 to 16384, changed after Open and "
                    "between instances: every call writes its range, one longer than the block too, and a block in "
                    "random pieces gives what it gives whole",
                    checkRatesAndBlocks});
  std::string rates;
  for (double rate : sweptRates) rates += (rates.empty() ? "" : ", ") + numberText(rate);
  checks.back().parameters = {
      {"sample rates", rates},
      {"block sizes", listText(sweptBlockSizes)},
      {"input counts", listText(coveredInputCounts)},
      {"settings per instance", std::to_string(settingsPerInstance)},
      {"blocks per setting", std::to_string(sweptSamplesPerSetting) + " samples' worth, " +
                                 rangeText(minBlocksPerSetting, maxBlocksPerSetting)}};
}
