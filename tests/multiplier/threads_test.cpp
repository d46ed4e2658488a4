// Instances of the built library on threads of their own, all at once, as a host with several
// audio threads runs them. Each must stay exact; under ThreadSanitizer any state the instances
// share unknowingly is reported. The one shared record, ProcessInfo, is documented: requests
// for it must not overlap, so the threads take turns for it here.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "tests/support/loaded_module.h"
#include "multiplier_profile/models/reference_product.h"

namespace {

constexpr int threadCount = 8;
constexpr int callsPerThread = 20000;
constexpr int32_t samples = BufferedHost::bufferSamples;

std::mutex processInfoTurn;

// Returns the first problem the instance showed, or an empty text.
std::string driveOneInstance(int seed, const std::atomic<bool>& go) {
  std::mt19937 random(static_cast<uint32_t>(seed));
  const int32_t inputs = 1 + seed % 4;
  LoadedInstance instance(inputs + 1);
  std::vector<float> expected(samples);
  {
    std::uniform_real_distribution<float> value(-1.5f, 1.5f);
    std::vector<float> atK(static_cast<size_t>(inputs));
    for (int32_t position = 1; position <= inputs; ++position)
      for (int32_t k = 0; k < samples; ++k) instance.host.buffer(position)[k] = value(random);
    for (int32_t k = 0; k < samples; ++k) {
      for (int32_t j = 0; j < inputs; ++j) atK[static_cast<size_t>(j)] = instance.host.buffer(j + 1)[k];
      expected[static_cast<size_t>(k)] = referenceProduct(atK);
    }
  }
  while (!go.load()) std::this_thread::yield();

  instance.open();
  for (int call = 0; call < callsPerThread; ++call) {
    if (call % 97 == 0) instance.sendStatus(1 + call % inputs, call % 3);
    if (call % 1000 == 0) {
      std::lock_guard<std::mutex> turn(processInfoTurn);
      const auto* info = reinterpret_cast<const ProcessInfo*>(instance.send(DispatchOpcode::GetProcessInfo));
      if (static_cast<const ProcessSlot*>(info->slot)->routine != instance.block->process)
        return "ProcessInfo named another instance's slot";
    }
    const int32_t count = std::uniform_int_distribution<int32_t>(1, samples)(random);
    const int32_t start = std::uniform_int_distribution<int32_t>(0, samples - count)(random);
    instance.process(start, count);
    if (std::memcmp(instance.output() + start, expected.data() + start, sizeof(float) * static_cast<size_t>(count)) != 0)
      return "a product differs at call " + std::to_string(call);
    instance.host.clearLog();
  }
  return {};
}

TEST(Threads, InstancesOnTheirOwnThreadsStayExact) {
  std::atomic<bool> go{false};
  std::vector<std::string> problems(threadCount);
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t)
    threads.emplace_back([&, t] { problems[static_cast<size_t>(t)] = driveOneInstance(t + 1, go); });
  go = true;
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < threadCount; ++t) EXPECT_EQ(problems[static_cast<size_t>(t)], "") << "thread " << t;
}

}  // namespace
