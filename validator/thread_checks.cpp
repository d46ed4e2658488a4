// Instances running on threads of their own at once, as a host with several audio threads runs
// them: each must write what it writes alone. State one instance shares with another (a static
// scratch buffer, say) shows as the other's samples in its output.
#include <algorithm>
#include <bit>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host_kit/module_library.h"
#include "host_kit/scratch_directory.h"
#include "validator/check_helpers.h"
#include "validator/interface_checks.h"

namespace {

constexpr int32_t blockSamples = 16384;
// Rounds each thread runs back to back once all have started: enough that calls of different
// instances overlap many times, even with fewer cores than threads.
constexpr int32_t rounds = 24;
// Fresh loads of the library whose instances start together: what a module sets up lazily on
// its first call is set up by several threads at once only on a library that has never run.
constexpr int coldStarts = 8;
constexpr int32_t coldRounds = 2;

// Lets threads go only once all have arrived, so that they process at the same time. (The
// 32-bit Windows runtime's std::latch now and then missed the last arrival's wake-up.)
class StartingGate {
 public:
  explicit StartingGate(size_t threads) : expected(threads) {}
  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(guard);
    if (++arrived == expected) {
      allArrived.notify_all();
      return;
    }
    allArrived.wait(lock, [this] { return arrived == expected; });
  }

 private:
  std::mutex guard;
  std::condition_variable allArrived;
  const size_t expected;
  size_t arrived = 0;
};

// One instance's inputs and what it writes, round after round, on a thread of its own.
struct Lane {
  int32_t pinCount = 0;
  std::vector<std::vector<float>> inputs;  // by input, in position order
  std::vector<uint32_t> alone;              // every round's outputs, run alone
  // Written by the lane's thread only, read once it has joined.
  std::unique_ptr<HarnessInstance> instance;
  int64_t firstDifference = -1;             // the offset into `alone`, -1 if none
  uint32_t differentBits = 0;
};

std::unique_ptr<HarnessInstance> openLane(CheckContext& context, ModuleLibrary& library, const Lane& lane) {
  InstanceSetup setup;
  setup.pinCount = lane.pinCount;
  setup.bufferSamples = blockSamples;
  setup.blockSize = blockSamples;
  auto instance = std::make_unique<HarnessInstance>(library, context.moduleIndex, setup);
  if (!instance->created()) {
    context.fail("makeModule(" + std::to_string(context.moduleIndex) + ", 1, ...) returned null");
    return nullptr;
  }
  const auto& positions = instance->inputPositions();
  for (size_t k = 0; k < positions.size(); ++k) instance->setInput(positions[k], lane.inputs[k % lane.inputs.size()]);
  instance->open();
  for (int32_t position : positions) instance->sendStatus(position, numberOf(StreamStatus::Varying));
  return instance;
}

// One round: the whole block in one call, then every output's samples from `into` on.
void runRound(HarnessInstance& instance, std::vector<uint32_t>& into) {
  instance.process(0, blockSamples);
  for (int32_t position : instance.outputPositions()) {
    const float* written = instance.buffer(position).data();
    for (int32_t k = 0; k < blockSamples; ++k) into.push_back(std::bit_cast<uint32_t>(written[k]));
  }
}

// One lane for each class of input counts, whatever the cores: a module may share a scratch,
// or build a table lazily, only in the loops of one class.
std::vector<Lane> drawLanes(CheckContext& context) {
  std::vector<Lane> lanes(firstOfInputCountClass.size());
  for (size_t t = 0; t < lanes.size(); ++t) {
    Lane& lane = lanes[t];
    lane.pinCount = 1 + pickInputCountOfClass(context, t % firstOfInputCountClass.size());
    lane.inputs.resize(static_cast<size_t>(lane.pinCount - 1));
    for (auto& samples : lane.inputs) {
      samples.resize(blockSamples);
      for (float& sample : samples) sample = context.pickSample();
    }
  }
  return lanes;
}

// What each lane's instance writes alone, `roundCount` rounds of it.
bool runAlone(CheckContext& context, std::vector<Lane>& lanes, int32_t roundCount) {
  context.during("instances run alone, one after another");
  for (Lane& lane : lanes) {
    auto instance = openLane(context, context.library, lane);
    if (!instance) return false;
    for (int32_t round = 0; round < roundCount; ++round) runRound(*instance, lane.alone);
    reportProcessFaults(context, *instance, "alone");
  }
  return true;
}

// Every lane's instance of `library` opened, then all let go at once for `roundCount` rounds;
// each must write what it wrote alone.
void runTogether(CheckContext& context, ModuleLibrary& library, std::vector<Lane>& lanes, int32_t roundCount,
                 const std::string& together) {
  for (Lane& lane : lanes) {
    lane.firstDifference = -1;
    if (!(lane.instance = openLane(context, library, lane))) return;
  }
  StartingGate start(lanes.size());
  std::vector<std::thread> threads;
  for (Lane& lane : lanes)
    threads.emplace_back([&lane, &start, roundCount] {
      std::vector<uint32_t> written;
      written.reserve(lane.alone.size());
      start.arriveAndWait();
      for (int32_t round = 0; round < roundCount; ++round) runRound(*lane.instance, written);
      const auto [mine, alone] = std::mismatch(written.begin(), written.end(), lane.alone.begin(), lane.alone.end());
      if (mine != written.end() || alone != lane.alone.end()) {
        lane.firstDifference = mine - written.begin();
        lane.differentBits = mine != written.end() ? *mine : 0;
      }
    });
  for (std::thread& thread : threads) thread.join();

  for (size_t t = 0; t < lanes.size(); ++t) {
    Lane& lane = lanes[t];
    const std::string which = "thread " + std::to_string(t + 1) + " of " + together;
    reportProcessFaults(context, *lane.instance, which);
    lane.instance.reset();
    if (lane.firstDifference < 0) continue;
    const int64_t perRound = static_cast<int64_t>(lane.alone.size()) / roundCount;
    const int64_t at = lane.firstDifference;
    context.fail(which + ", round " + std::to_string(at / perRound + 1) + ", sample " +
                 std::to_string(at % perRound % blockSamples) + ": wrote " +
                 sampleText(std::bit_cast<float>(lane.differentBits)) + " where it writes " +
                 sampleText(std::bit_cast<float>(lane.alone[static_cast<size_t>(at)])) + " alone");
  }
}

std::string atOnce(const std::vector<Lane>& lanes) {
  return std::to_string(lanes.size()) + " instances on " + std::to_string(lanes.size()) + " threads at once";
}

void checkThreads(CheckContext& context) {
  std::vector<Lane> lanes = drawLanes(context);
  if (!runAlone(context, lanes, rounds)) return;
  const std::string together = atOnce(lanes);
  context.during(together);
  runTogether(context, context.library, lanes, rounds, together);
}

// The first process calls of a library's instances, on threads of their own at once, each time
// on a fresh copy of the library loaded for it.
void checkThreadsCold(CheckContext& context) {
  std::vector<Lane> lanes = drawLanes(context);
  if (!runAlone(context, lanes, coldRounds)) return;
  for (int coldStart = 1; coldStart <= coldStarts && !context.failed(); ++coldStart) {
    const std::string together = atOnce(lanes) + ", their first calls, on fresh load " + std::to_string(coldStart) +
                                 " of " + std::to_string(coldStarts);
    ScratchDirectory scratch;
    const std::string copy = copyOfLibrary(context, scratch);
    if (copy.empty()) return;
    context.during("loading fresh copy " + std::to_string(coldStart));
    std::string error;
    std::unique_ptr<ModuleLibrary> fresh = ModuleLibrary::load(copy, error);
    if (!fresh) {
      context.fail("fresh copy " + std::to_string(coldStart) + ": " + error);
      return;
    }
    context.during(together);
    runTogether(context, *fresh, lanes, coldRounds, together);
  }
}

}  // namespace

void addThreadChecks(std::vector<Check>& checks) {
  checks.push_back({"process.threads",
                    "4 instances, one of each class of input counts (1, 2 to 8, 9 to 16, 17 to 64), processing on "
                    "their own threads at once each write what they write alone",
                    checkThreads});
  checks.back().parameters = {{"input counts", "one of each class, drawn within it: " + inputCountClassesText()},
                              {"block size", std::to_string(blockSamples)},
                              {"rounds", std::to_string(rounds)}};
  checks.push_back({"process.threads-cold",
                    "the very first calls of 4 instances of a freshly loaded library, one of each class of input "
                    "counts, on their own threads at once, each write what they write alone",
                    checkThreadsCold});
  checks.back().parameters = {{"input counts", "one of each class, drawn within it: " + inputCountClassesText()},
                              {"block size", std::to_string(blockSamples)},
                              {"fresh loads", std::to_string(coldStarts)},
                              {"rounds per load", std::to_string(coldRounds)}};
}
