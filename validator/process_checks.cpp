// Open and process calls: pin counts, ranges, sample rates, determinism across instances, the
// ProcessChanged protocol, and what a process routine may do (no allocation, and only the
// requests validator/process_requests.h allows).
#include <algorithm>
#include <array>
#include <bit>
#include <span>

#include "validator/allocation_probe.h"
#include "validator/block_run.h"
#include "validator/check_helpers.h"
#include "validator/interface_checks.h"
#include "validator/process_requests.h"

namespace {

constexpr int32_t largestBuffer = 8192;
// Counts below, at and around one pass of an unrolled loop.
constexpr std::array<int32_t, 4> smallCounts{1, 3, 4, 7};

// A random status for an input: constant, changed once, varying, or a higher varying status.
int32_t pickStatus(CheckContext& context) { return context.pick(0, 3); }

// A range of `count` samples at a random place in the buffer.
int32_t pickStart(CheckContext& context, int32_t count, int32_t bufferSamples) {
  return context.pick(0, bufferSamples - count);
}

int32_t pickCount(CheckContext& context, int32_t bufferSamples) {
  const int32_t choice = context.pick(0, 5);
  if (choice < 4) return std::min(smallCounts[static_cast<size_t>(choice)], bufferSamples);
  return context.pick(1, bufferSamples);
}

constexpr int32_t mostPinsOpened = 16;

void checkPinCounts(CheckContext& context) {
  for (int32_t pinCount = 0; pinCount <= mostPinsOpened; ++pinCount) {
    InstanceSetup setup;
    setup.pinCount = pinCount;
    auto instance = openInstance(context, setup);
    if (!instance) return;
    // With fewer pins than it describes, a module may have no output to write to.
    const auto writes = pinCount < static_cast<int32_t>(instance->descriptions().size())
                            ? HarnessInstance::Writes::WithinRange
                            : HarnessInstance::Writes::WholeRange;
    instance->process(0, setup.bufferSamples, writes);
    instance->process(5, 7, writes);
    for (int32_t position : instance->inputPositions()) instance->sendStatus(position, 2);
    instance->process(1, 3, writes);
    reportProcessFaults(context, *instance, "pin count " + std::to_string(pinCount));
  }
}

void checkNoCallback(CheckContext& context) {
  InstanceSetup setup;
  setup.withCallback = false;
  auto instance = openInstance(context, setup);
  if (!instance) return;
  // Without a callback the module cannot learn its pin count, so it may write nothing.
  const auto writes = HarnessInstance::Writes::WithinRange;
  instance->process(0, setup.bufferSamples, writes);
  instance->sendStatus(1, 0);
  instance->process(3, 9, writes);
  instance->sendStatus(1, 2);
  instance->process(0, 4, writes);
  reportProcessFaults(context, *instance, "without a callback");
}

// The blocks set at every other rate, shorter than the buffers: the contract bounds a call by
// the buffers the host sized, not by the block size, so a call may run past a block.
constexpr std::array<int32_t, 6> blocksShorterThanBuffers{1024, 1000, 64, 4096, 17, 2027};
constexpr std::array<float, 12> rangeSampleRates{8000.0f,  11025.0f, 16000.0f,  22050.0f,  44100.0f, 48000.0f,
                                                 88200.0f, 96000.0f, 176400.0f, 192000.0f, 352800.0f, 384000.0f};
// While running, then with every input constant (a module may wind down), then varying.
constexpr int32_t rangePhases = 3;
// Each small count once, then random ones; the last call ends at the buffer's end, and is
// longer than the block where the block is shorter than the buffers. Few random ones, since
// every rate meets every input count and each call compares every input with what it was fed.
constexpr int32_t callsPerPhase = 6;

void checkRanges(CheckContext& context) {
  const auto& sampleRates = rangeSampleRates;
  const auto inputCounts = inputCountsToCover(context);
  // Drawn once and shared: a whole buffer drawn for each input of every instance would cost as
  // much as all the calls.
  std::vector<std::vector<float>> inputSamples(static_cast<size_t>(coveredInputCounts.back()));
  for (auto& samples : inputSamples) {
    samples.resize(static_cast<size_t>(largestBuffer));
    for (float& sample : samples) sample = context.pickSample();
  }
  for (size_t r = 0; r < sampleRates.size(); ++r) {
    const float sampleRate = sampleRates[r];
    const int32_t blockSize =
        r % 2 == 0 ? largestBuffer : blocksShorterThanBuffers[r / 2 % blocksShorterThanBuffers.size()];
    for (const InputCount& inputCount : inputCounts) {
      InstanceSetup setup;
      setup.pinCount = inputCount.pinCount;
      setup.bufferSamples = largestBuffer;
      setup.blockSize = blockSize;
      setup.sampleRate = sampleRate;
      auto instance = createInstance(context, setup);
      if (!instance) return;
      const auto& inputs = instance->inputPositions();
      for (size_t k = 0; k < inputs.size(); ++k) instance->setInput(inputs[k], inputSamples[k % inputSamples.size()]);
      instance->open();
      for (int32_t phase = 0; phase < rangePhases; ++phase) {
        if (phase > 0)
          for (int32_t position : instance->inputPositions()) instance->sendStatus(position, phase == 1 ? 0 : 2);
        constexpr int32_t calls = callsPerPhase;
        for (int32_t call = 0; call < calls; ++call) {
          const bool last = call == calls - 1;
          const int32_t count = call < 4                           ? smallCounts[static_cast<size_t>(call)]
                                : last && blockSize < largestBuffer ? context.pick(blockSize + 1, largestBuffer)
                                                                    : pickCount(context, largestBuffer);
          const int32_t start = last ? largestBuffer - count : pickStart(context, count, largestBuffer);
          instance->process(start, count);
        }
      }
      reportProcessFaults(context, *instance,
                          std::to_string(static_cast<int>(sampleRate)) + " Hz, block size " + std::to_string(blockSize) +
                              ", " + inputsText(inputCount.inputs));
    }
  }
}

constexpr int32_t interleavedCalls = 64;

void checkTwoInstances(CheckContext& context) {
  for (const InputCount& inputCount : inputCountsToCover(context)) {
    const std::string situation = inputsText(inputCount.inputs);
    context.during(situation);
    InstanceSetup setup;
    setup.pinCount = inputCount.pinCount;
    auto first = createInstance(context, setup);
    auto second = createInstance(context, setup);
    if (!first || !second) return;
    for (int32_t position : first->inputPositions()) {
      std::vector<float> samples(static_cast<size_t>(setup.bufferSamples));
      for (float& sample : samples) sample = context.pickSample();
      first->setInput(position, samples);
      second->setInput(position, samples);
    }
    first->open();
    second->open();
    const auto& inputs = first->inputPositions();
    for (int32_t call = 0; call < interleavedCalls; ++call) {
      if (!inputs.empty() && context.pick(0, 7) == 0) {
        const int32_t position = inputs[static_cast<size_t>(context.pick(0, static_cast<int32_t>(inputs.size()) - 1))];
        const int32_t status = pickStatus(context);
        first->sendStatus(position, status);
        second->sendStatus(position, status);
      }
      const int32_t count = pickCount(context, setup.bufferSamples);
      const int32_t start = pickStart(context, count, setup.bufferSamples);
      first->process(start, count);
      second->process(start, count);
      for (int32_t position : first->outputPositions()) {
        for (int32_t k = start; k < start + count; ++k) {
          const uint32_t a = std::bit_cast<uint32_t>(first->buffer(position).data()[k]);
          const uint32_t b = std::bit_cast<uint32_t>(second->buffer(position).data()[k]);
          if (a == b) continue;
          context.fail(situation + ", call " + std::to_string(call) + ", output pin " + std::to_string(position) +
                       " sample " + std::to_string(k) + ": the instances wrote " +
                       std::to_string(first->buffer(position).data()[k]) + " and " +
                       std::to_string(second->buffer(position).data()[k]));
          break;
        }
      }
    }
    reportProcessFaults(context, *first, situation + ", first instance");
    reportProcessFaults(context, *second, situation + ", second instance");
  }
}

// The contract promises no alignment: with every buffer 4, 8, ... 60 bytes past a 64-byte
// boundary, each instance writes what one with aligned buffers writes, fed the same inputs.
constexpr int32_t unalignedBufferSamples = 1031;  // no whole number of vector passes either
constexpr int32_t drawnUnalignedCalls = 8;

void checkUnalignedBuffers(CheckContext& context) {
  for (const InputCount& inputCount : inputCountsToCover(context)) {
    InstanceSetup aligned;
    aligned.pinCount = inputCount.pinCount;
    aligned.bufferSamples = unalignedBufferSamples;
    aligned.blockSize = aligned.bufferSamples;
    std::vector<std::vector<float>> inputs(static_cast<size_t>(aligned.pinCount));
    for (auto& samples : inputs) {
      samples.resize(static_cast<size_t>(aligned.bufferSamples));
      for (float& sample : samples) sample = context.pickSample();
    }
    struct Call { int32_t start, count; };
    std::vector<Call> calls = {{0, aligned.bufferSamples}, {1, 7}, {3, 17}, {5, 1000}};
    for (int call = 0; call < drawnUnalignedCalls; ++call) {
      const int32_t count = pickCount(context, aligned.bufferSamples);
      calls.push_back({pickStart(context, count, aligned.bufferSamples), count});
    }
    const auto situation = [&](const InstanceSetup& setup) {
      return inputsText(inputCount.inputs) + ", buffers " + std::to_string(setup.bufferOffsetBytes) +
             " bytes past a 64-byte boundary";
    };
    // What one call writes into every output, in order.
    auto written = [&](const InstanceSetup& setup) {
      std::vector<uint32_t> bits;
      context.during(situation(setup));
      auto instance = createInstance(context, setup);
      if (!instance) return bits;
      for (int32_t position : instance->inputPositions())
        instance->setInput(position, inputs[static_cast<size_t>(position) % inputs.size()]);
      instance->open();
      for (const Call& c : calls) {
        instance->process(c.start, c.count);
        for (int32_t position : instance->outputPositions())
          for (int32_t k = c.start; k < c.start + c.count; ++k)
            bits.push_back(std::bit_cast<uint32_t>(instance->buffer(position).data()[k]));
      }
      reportProcessFaults(context, *instance, situation(setup));
      return bits;
    };
    const std::vector<uint32_t> reference = written(aligned);
    for (int32_t offset = 4; offset < 64; offset += 4) {
      InstanceSetup shifted = aligned;
      shifted.bufferOffsetBytes = offset;
      if (written(shifted) != reference)
        context.fail(situation(shifted) + ": the output differs from the aligned one's");
    }
  }
}

// Status changes in a random order make a module switch routines; every switch must be in
// block.process by the time the host hears ProcessChanged (the protocol watch of every check
// reports one that is not; this check makes the switches).
constexpr int32_t statusRounds = 48;

void checkProcessChangedOrder(CheckContext& context) {
  int changes = 0;
  for (const InputCount& inputCount : inputCountsToCover(context)) {
    if (inputCount.inputs == 0) continue;  // no status to change
    context.during(inputsText(inputCount.inputs));
    InstanceSetup setup;
    setup.pinCount = inputCount.pinCount;
    auto instance = openInstance(context, setup);
    if (!instance) return;
    const auto& inputs = instance->inputPositions();
    for (int32_t round = 0; round < statusRounds; ++round) {
      // Alternate between all inputs constant and one varying, so routines really change.
      const bool allConstant = round % 2 == 0;
      for (int32_t position : inputs) instance->sendStatus(position, allConstant ? 0 : (context.pick(0, 1) ? 2 : 0));
      if (!allConstant) instance->sendStatus(inputs.front(), pickStatus(context) < 2 ? 2 : 3);
      instance->process(0, context.pick(1, setup.bufferSamples));
    }
    changes += instance->host.countOf(HostOpcode::ProcessChanged);
  }
  if (changes == 0) context.note("the module never changed its routine");
}

// Runs a scenario that covers a module's routines as a host drives them, block after block:
// varying inputs, then every input constant until the module asks to idle (its tail settled
// and a block wound down), twice. Each phase has a call of the whole buffers, longer than the
// block, the winding down's first: a call is bounded by the buffers the host sized, not by the
// block size.
constexpr int routineRounds = 2;
constexpr int32_t routineBlockSize = 256;
constexpr int32_t routineBufferSamples = 4 * routineBlockSize;

void runRoutineScenario(CheckContext& context, HarnessInstance& instance, BlockRun& run) {
  for (int round = 0; round < routineRounds; ++round) {
    reportInputsVarying(instance);
    for (int block = 0; block < 2; ++block) {
      fillInputsRandomly(context, instance);
      run.runBlock();
    }
    fillInputsRandomly(context, instance);
    run.runWholeBuffers();
    holdInputsConstant(context, instance);
    if (!run.runWholeBuffers()) run.runUntilIdle();
  }
}

InstanceSetup routineScenarioSetup(int32_t pinCount) {
  InstanceSetup setup;
  setup.pinCount = pinCount;
  setup.blockSize = routineBlockSize;
  setup.bufferSamples = routineBufferSamples;
  return setup;
}

void checkHostRequestsFromProcess(CheckContext& context) {
  std::vector<std::string> refused;  // each kind once, from whichever input count met it first
  for (const InputCount& inputCount : inputCountsToCover(context)) {
    const std::string situation = inputsText(inputCount.inputs);
    context.during(situation);
    auto instance = openInstance(context, routineScenarioSetup(inputCount.pinCount));
    if (!instance) return;
    BlockRun run(context, *instance);
    {
      ProcessRequestWatch watch(*instance, run.call());
      runRoutineScenario(context, *instance, run);
      for (const auto& refusal : watch.refusals())
        if (std::find(refused.begin(), refused.end(), refusal.kind) == refused.end()) {
          refused.push_back(refusal.kind);
          context.fail(situation + ": " + refusal.line);
        }
    }
    reportProcessFaults(context, *instance, situation);
  }
}

constexpr std::array<int32_t, 6> allocationPinCounts{1, 2, 3, 5, 9, 17};

void checkNoAllocation(CheckContext& context) {
  if (!AllocationProbe::available()) {
    context.skip(AllocationProbe::coverage());
    return;
  }
  for (int32_t pinCount : allocationPinCounts) {
    auto instance = openInstance(context, routineScenarioSetup(pinCount));
    if (!instance) return;
    BlockRun run(context, *instance);
    runRoutineScenario(context, *instance, run);
    if (instance->allocationsInProcess() != 0)
      context.fail("pin count " + std::to_string(pinCount) + ": process routines made " +
                   std::to_string(instance->allocationsInProcess()) + " allocations");
    reportProcessFaults(context, *instance, "pin count " + std::to_string(pinCount));
  }
  context.note(AllocationProbe::coverage());
}

}  // namespace

void addProcessChecks(std::vector<Check>& checks) {
  const std::string defaultBuffer = std::to_string(InstanceSetup{}.bufferSamples);
  const std::string smallCallCounts = listText(smallCounts) + " or drawn, up to the buffer";
  checks.push_back({"open.pin-counts", "Open and process with every pin count from 0 to 16", checkPinCounts});
  checks.back().parameters = {{"pin counts", rangeText(0, mostPinsOpened)}, {"calls per pin count", "3"}};
  // A host without a callback cannot answer the requests Open makes: outside the contract.
  checks.push_back({"open.no-callback", "an instance made without a host callback opens, processes and closes",
                    checkNoCallback, CheckKind::Robustness});
  checks.back().parameters = {{"calls", "3"}};
  checks.push_back({"process.ranges",
                    "random ranges at rates from 8 kHz to 384 kHz, some longer than the block, write exactly the "
                    "range: guard zones before, after and past the buffer end stay untouched",
                    checkRanges});
  std::string rates;
  for (float rate : rangeSampleRates) rates += (rates.empty() ? "" : ", ") + numberText(rate);
  checks.back().parameters = {{"sample rates", rates},
                              {"input counts", listText(coveredInputCounts)},
                              {"buffer samples", std::to_string(largestBuffer)},
                              {"block sizes", std::to_string(largestBuffer) + " at every other rate, " +
                                                  listText(blocksShorterThanBuffers) + " in turn at the others"},
                              {"phases", std::to_string(rangePhases)},
                              {"calls per phase", std::to_string(callsPerPhase)},
                              {"call sizes", listText(smallCounts) + ", then drawn, the last longer than the block"}};
  checks.push_back({"process.two-instances", "two instances fed the same input give the same output, interleaved",
                    checkTwoInstances});
  checks.back().parameters = {{"input counts", listText(coveredInputCounts)},
                              {"buffer samples", defaultBuffer},
                              {"calls", std::to_string(interleavedCalls)},
                              {"call sizes", smallCallCounts}};
  checks.push_back({"process.unaligned-buffers",
                    "buffers at every 4-byte offset from a 64-byte boundary give what aligned ones give",
                    checkUnalignedBuffers});
  checks.back().parameters = {{"input counts", listText(coveredInputCounts)},
                              {"offsets", "0 to 60 bytes by 4"},
                              {"buffer samples", std::to_string(unalignedBufferSamples)},
                              {"calls", "4 fixed and " + std::to_string(drawnUnalignedCalls) + " drawn"}};
  checks.push_back({"process.changed-order",
                    "block.process already holds the new routine when ProcessChanged arrives", checkProcessChangedOrder});
  checks.back().parameters = {{"input counts", listText(std::span(coveredInputCounts).subspan(1))},
                              {"rounds", std::to_string(statusRounds)}};
  const CheckParameters routineScenario = {{"block size", std::to_string(routineBlockSize)},
                                           {"buffer samples", std::to_string(routineBufferSamples)},
                                           {"rounds", std::to_string(routineRounds)}};
  checks.push_back({"process.host-requests",
                    "a process routine asks only for the clocks, a status of one of its outputs at a sample of the "
                    "call, ProcessChanged after it switched routines, and RequestIdle",
                    checkHostRequestsFromProcess});
  checks.back().parameters = routineScenario;
  checks.back().parameters.insert(checks.back().parameters.begin(), {"input counts", listText(coveredInputCounts)});
  checks.push_back({"process.no-allocation", "no allocation inside a process routine", checkNoAllocation});
  checks.back().parameters = routineScenario;
  checks.back().parameters.insert(checks.back().parameters.begin(), {"pin counts", listText(allocationPinCounts)});
}
