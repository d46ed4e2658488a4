// One instance of the built library driven for a long time: process calls of random sizes,
// status events at random moments after one long stretch of winding down. Every call must
// write exactly its slice, bit for bit the reference product, ask to idle exactly when a
// model of the countdown says so, and the process must not grow.
//
// TANVELLE_SOAK_CALLS (environment, else the build's default) sets the number of calls. The
// first half sends no events, so a run of 10 million calls winds down for more than 2^31
// samples on end before the events start.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "host_kit/guard_values.h"
#include "host_kit/memory_in_use.h"
#include "multiplier_profile/models/idle_countdown_model.h"
#include "multiplier_profile/models/output_status_model.h"
#include "multiplier_profile/models/reference_product.h"
#include "tests/support/loaded_module.h"

#ifndef TANVELLE_SOAK_CALLS
#define TANVELLE_SOAK_CALLS 10000000
#endif

namespace {

constexpr int32_t inputs = 3;
constexpr int32_t samples = BufferedHost::bufferSamples;
constexpr uint32_t unwrittenBits = unwrittenSampleBits;

long soakCalls() {
  const char* overridden = std::getenv("TANVELLE_SOAK_CALLS");
  return overridden != nullptr ? std::atol(overridden) : TANVELLE_SOAK_CALLS;
}

TEST(Soak, MillionsOfCallsStayExactFlatAndOnTime) {
  const long calls = soakCalls();
  std::mt19937 random(20261218);
  LoadedInstance instance(inputs + 1);
  for (int32_t position = 1; position <= inputs; ++position) {
    float* buffer = instance.host.buffer(position);
    std::uniform_real_distribution<float> value(0.25f, 1.5f);
    for (int32_t k = 0; k < samples; ++k) buffer[k] = (random() & 1) ? value(random) : -value(random);
  }
  std::vector<float> expected(samples);
  for (int32_t k = 0; k < samples; ++k) {
    expected[k] = referenceProduct({instance.host.buffer(1)[k], instance.host.buffer(2)[k], instance.host.buffer(3)[k]});
  }
  const int32_t blockSize = 1536;  // longer than a buffer, so a countdown spans calls
  instance.send(DispatchOpcode::SetBlockSize, 0, blockSize);
  instance.open();
  float* output = instance.output();
  std::fill_n(output, samples, std::bit_cast<float>(unwrittenBits));

  // No input is ever zero, so the statuses alone decide the output's.
  OutputStatusModel statuses(inputs);
  IdleCountdownModel idle;
  int64_t longestWindingDown = 0;
  instance.host.clearLog();
  for (int32_t input = 0; input < inputs; ++input) {
    instance.sendStatus(input + 1, numberOf(StreamStatus::Constant));
    idle.statusReported(statuses.statusChanged(input, numberOf(StreamStatus::Constant)), blockSize);
  }
  ASSERT_EQ(valuesOf(instance.host.requests(), HostOpcode::SetPinStatus), std::vector<int32_t>(inputs, 1));

  std::uniform_int_distribution<int32_t> countOf(1, samples);
  std::uniform_int_distribution<int32_t> inputOf(0, inputs - 1);
  std::uniform_int_distribution<int32_t> statusOf(numberOf(StreamStatus::Constant), 3);
  int64_t samplesProduced = 0;
  long events = 0;
  int64_t settledKiB = 0;
  for (long call = 0; call < calls; ++call) {
    if (call == calls / 100) settledKiB = MemoryInUse::residentBytes() / 1024;
    if (call >= calls / 2 && random() % 64 == 0) {
      instance.host.clearLog();
      const bool wasWindingDown = idle.windingDown();
      const int32_t input = inputOf(random);
      const int32_t status = statusOf(random);
      instance.sendStatus(input + 1, status);
      const int32_t reported = statuses.statusChanged(input, status);
      idle.statusReported(reported, blockSize);
      const auto reports = instance.host.requestsOf(HostOpcode::SetPinStatus);
      ASSERT_EQ(reports.size(), 1u) << "call " << call;
      ASSERT_EQ(reports[0].value, reported) << "call " << call;
      ASSERT_EQ(instance.host.countOf(HostOpcode::ProcessChanged), wasWindingDown != idle.windingDown() ? 1 : 0)
          << "call " << call;
      ++events;
    }

    const int32_t count = countOf(random);
    const int32_t start = std::uniform_int_distribution<int32_t>(0, samples - count)(random);
    instance.host.clearLog();
    instance.process(start, count);
    samplesProduced += count;

    const bool idleDue = idle.processed(count);
    longestWindingDown = std::max(longestWindingDown, idle.samplesWindingDown());
    ASSERT_EQ(instance.host.countOf(HostOpcode::RequestIdle), idleDue ? 1 : 0) << "call " << call;
    ASSERT_EQ(std::memcmp(output + start, expected.data() + start, sizeof(float) * static_cast<size_t>(count)), 0)
        << "call " << call;
    const uint32_t before = start > 0 ? std::bit_cast<uint32_t>(output[start - 1]) : unwrittenBits;
    const uint32_t after = start + count < samples ? std::bit_cast<uint32_t>(output[start + count]) : unwrittenBits;
    ASSERT_TRUE(before == unwrittenBits && after == unwrittenBits) << "written outside, call " << call;
    std::fill_n(output + start, count, std::bit_cast<float>(unwrittenBits));
  }

  const int64_t finishedKiB = MemoryInUse::residentBytes() / 1024;
  std::printf("soak: %ld calls, %lld samples, %ld status events, longest winding down %lld samples, "
              "resident %lld KiB after 1%% and %lld KiB at the end\n",
              calls, static_cast<long long>(samplesProduced), events,
              static_cast<long long>(longestWindingDown), static_cast<long long>(settledKiB),
              static_cast<long long>(finishedKiB));
  EXPECT_GT(settledKiB, 0) << "this system gave no memory figure";
  EXPECT_LE(finishedKiB - settledKiB, 1024) << "memory grew";
  if (calls >= 10000000) {
    EXPECT_GT(longestWindingDown, int64_t{1} << 31);
  }
}

}  // namespace
