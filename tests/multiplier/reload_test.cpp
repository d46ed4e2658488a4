// The built library as a host that scans and reloads plug-ins treats it: loaded, used and freed
// over and over in one process, and loaded twice at once from two files (an old and a new
// version side by side). Each load must be a fresh library that works, leaves nothing behind
// when freed, and shares nothing with another copy.
//
// This executable never keeps the library loaded between cycles (no libraryUnderTest()), or
// every load after the first would only count up the one already there.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/built_library.h"
#include "host_kit/buffered_instance.h"
#include "host_kit/guard_values.h"
#include "host_kit/memory_in_use.h"
#include "host_kit/module_library.h"
#include "host_kit/scratch_directory.h"
#include "host_kit/utf8_paths.h"
#include "multiplier_profile/models/reference_product.h"

#ifndef TANVELLE_RELOAD_CYCLES
#define TANVELLE_RELOAD_CYCLES 10000
#endif

namespace {

constexpr int32_t inputs = 3;
constexpr int32_t samples = BufferedHost::bufferSamples;
constexpr int settlingCycles = 100;
// What the allocators hand out may not grow by more than this over the cycles after the first
// hundred: a leak of a few bytes per load shows well above it.
constexpr int64_t allowedGrowthBytes = 64 * 1024;
// Resident memory also moves with how the allocator's free memory happens to lie (tens of KiB
// between runs that differ only in their environment), so its bound is looser; it is there for
// memory taken outside the heaps, such as mappings the loader never returns.
constexpr int64_t allowedResidentGrowthBytes = 1024 * 1024;

std::string builtLibrary() {
  const char* overridden = std::getenv("TANVELLE_LIBRARY");
  return overridden != nullptr ? overridden : builtLibraryPath();
}

long reloadCycles() {
  const char* overridden = std::getenv("TANVELLE_RELOAD_CYCLES");
  return overridden != nullptr ? std::atol(overridden) : TANVELLE_RELOAD_CYCLES;
}

// A host with three inputs of random samples, and the product the module must write from them.
struct ProductHost {
  explicit ProductHost(uint32_t seed) {
    host.pinCount = inputs + 1;
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.5f, 1.5f);
    for (int32_t position = 1; position <= inputs; ++position)
      for (int32_t k = 0; k < samples; ++k) host.buffer(position)[k] = value(random);
    for (int32_t k = 0; k < samples; ++k)
      expected.push_back(referenceProduct({host.buffer(1)[k], host.buffer(2)[k], host.buffer(3)[k]}));
  }

  // An opened instance of module 0 whose output is this host's position 0; null if makeModule
  // refused.
  std::unique_ptr<ModuleInstance> open(const ModuleLibrary& library) {
    auto instance = std::make_unique<ModuleInstance>(library.makeModule, host);
    if (!instance->created()) return nullptr;
    instance->nameBuffers(layOutPinsForCount(instance->descriptions(), inputs + 1),
                          [this](int32_t position) { return host.buffer(position); });
    instance->open(44100.0f, samples);
    return instance;
  }

  // Processes [start, start + count) and tells whether exactly that slice holds the product.
  bool processExactly(ModuleInstance& instance, int32_t start, int32_t count) {
    float* output = host.buffer(0);
    std::fill_n(output, samples, unwrittenSample());
    instance.process(start, count);
    host.clearLog();
    for (int32_t k = 0; k < samples; ++k) {
      const bool inside = k >= start && k < start + count;
      const uint32_t want = inside ? std::bit_cast<uint32_t>(expected[static_cast<size_t>(k)]) : unwrittenSampleBits;
      if (std::bit_cast<uint32_t>(output[k]) != want) return false;
    }
    return true;
  }

  BufferedHost host;
  std::vector<float> expected;
};

// One cycle: load, make, open, process, close, free. What went wrong, or an empty text.
std::string loadUseAndFree(const std::string& path, ProductHost& product) {
  std::string error;
  std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(path, error);
  if (!library) return error;
  std::unique_ptr<ModuleInstance> instance = product.open(*library);
  if (!instance) return "makeModule refused";
  if (!product.processExactly(*instance, 0, samples)) return "the output is not the product";
  instance.reset();  // Close
  library.reset();   // and free
  return {};
}

struct Footprint {
  int64_t heapBytes, residentBytes, lowestFreeSlot;
};
Footprint footprint() {
  return {MemoryInUse::bytes(), MemoryInUse::residentBytes(), MemoryInUse::lowestFreeThreadSlot()};
}

TEST(Reload, ThousandsOfLoadsWorkEveryTimeAndLeaveNothingBehind) {
  const std::string path = builtLibrary();
  const long cycles = reloadCycles();
  ASSERT_GT(cycles, settlingCycles);
  ProductHost product(20261218);
  const auto started = std::chrono::steady_clock::now();
  Footprint settled{};
  for (long cycle = 0; cycle < cycles; ++cycle) {
    const std::string problem = loadUseAndFree(path, product);
    ASSERT_EQ(problem, "") << "cycle " << cycle;
    if (cycle + 1 == settlingCycles) {
      settled = footprint();
      ASSERT_GE(settled.lowestFreeSlot, 0) << "no thread-local storage slot left after " << settlingCycles << " loads";
    }
    // A slot kept at every load ends the process within about a thousand loads, without a
    // word; say so before that happens.
    if (cycle % 100 == 99 && cycle + 1 > settlingCycles) {
      ASSERT_EQ(MemoryInUse::lowestFreeThreadSlot(), settled.lowestFreeSlot)
          << "thread-local storage slots kept after " << cycle + 1 << " loads";
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const Footprint finished = footprint();
  const long measured = cycles - settlingCycles;
  const int64_t heapGrowth = finished.heapBytes - settled.heapBytes;
  const int64_t residentGrowth = finished.residentBytes - settled.residentBytes;
  std::printf("reload: %ld cycles in %.2f s; over the last %ld, %s grew by %lld bytes (%.2f per cycle), "
              "resident memory by %lld bytes (%.2f per cycle); lowest free thread slot %lld\n",
              cycles, seconds, measured, MemoryInUse::measure().c_str(), static_cast<long long>(heapGrowth),
              static_cast<double>(heapGrowth) / static_cast<double>(measured), static_cast<long long>(residentGrowth),
              static_cast<double>(residentGrowth) / static_cast<double>(measured),
              static_cast<long long>(finished.lowestFreeSlot));
  EXPECT_GT(settled.residentBytes, 0) << "this system gave no memory figure";
  EXPECT_LE(heapGrowth, allowedGrowthBytes) << "the memory the allocators hand out grew";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer holds freed memory back (in quarantine) and keeps shadow memory for what each
  // load mapped, so there only its allocator's count is bounded.
  EXPECT_LE(residentGrowth, allowedResidentGrowthBytes) << "resident memory grew";
#endif
}

// Two copies of the library loaded from two directories at once, as a host keeps an old and a
// new version side by side: two libraries, each with its own ProcessInfo record, whose instances
// process at the same time, each exactly, and one of which goes on working when the other is
// freed.
TEST(Reload, TwoCopiesAtOnceAreTwoLibraries) {
  ScratchDirectory scratch;
  ASSERT_TRUE(scratch.made()) << scratch.error();
  std::string error;
  std::string source;
  {
    auto original = ModuleLibrary::load(builtLibrary(), error);
    ASSERT_TRUE(original) << error;
    source = original->file();
  }
  const std::string fileName = utf8FromPath(pathFromUtf8(source).filename());
  const std::string oldPath = scratch.copyIn(source, "old/" + fileName, error);
  ASSERT_NE(oldPath, "") << error;
  const std::string newPath = scratch.copyIn(source, "new/" + fileName, error);
  ASSERT_NE(newPath, "") << error;
  auto oldCopy = ModuleLibrary::load(oldPath, error);
  ASSERT_TRUE(oldCopy) << error;
  auto newCopy = ModuleLibrary::load(newPath, error);
  ASSERT_TRUE(newCopy) << error;
  ASSERT_NE(oldCopy->systemHandle(), newCopy->systemHandle()) << "the second load gave the first library back";
  EXPECT_NE(reinterpret_cast<void*>(oldCopy->makeModule), reinterpret_cast<void*>(newCopy->makeModule));

  ProductHost oldHost(1), newHost(2);
  auto oldInstance = oldHost.open(*oldCopy);
  auto newInstance = newHost.open(*newCopy);
  ASSERT_TRUE(oldInstance && newInstance) << "makeModule refused";

  // Each library answers with its own record, and a request to one leaves the other's alone.
  const auto processInfoOf = [](ModuleInstance& instance) {
    return reinterpret_cast<const ProcessInfo*>(instance.dispatch(DispatchOpcode::GetProcessInfo));
  };
  const ProcessInfo* oldInfo = processInfoOf(*oldInstance);
  const void* oldSlot = oldInfo->slot;
  const ProcessInfo* newInfo = processInfoOf(*newInstance);
  EXPECT_NE(oldInfo, newInfo);
  EXPECT_NE(newInfo->slot, oldSlot);
  EXPECT_EQ(oldInfo->slot, oldSlot) << "a request to the new copy rewrote the old copy's ProcessInfo";

  std::atomic<bool> go{false};
  const auto drive = [&go](ProductHost& product, ModuleInstance& instance, uint32_t seed) -> std::string {
    std::mt19937 random(seed);
    while (!go.load()) std::this_thread::yield();
    for (int call = 0; call < 20000; ++call) {
      const int32_t count = std::uniform_int_distribution<int32_t>(1, samples)(random);
      const int32_t start = std::uniform_int_distribution<int32_t>(0, samples - count)(random);
      if (!product.processExactly(instance, start, count)) return "call " + std::to_string(call) + " is not exact";
    }
    return {};
  };
  std::string oldProblem, newProblem;
  std::thread oldThread([&] { oldProblem = drive(oldHost, *oldInstance, 3); });
  std::thread newThread([&] { newProblem = drive(newHost, *newInstance, 4); });
  go = true;
  oldThread.join();
  newThread.join();
  EXPECT_EQ(oldProblem, "") << "old copy";
  EXPECT_EQ(newProblem, "") << "new copy";

  // The host lets the old version go; the new one is untouched by its unloading.
  oldInstance.reset();
  oldCopy.reset();
  EXPECT_TRUE(newHost.processExactly(*newInstance, 0, samples));
}

}  // namespace
