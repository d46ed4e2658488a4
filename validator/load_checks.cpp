// What merely loading the library does to the process: a library that starts threads or keeps
// memory when it is loaded misbehaves in every host, even one that never makes an instance.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "host_kit/memory_in_use.h"
#include "host_kit/module_library.h"
#include "host_kit/scratch_directory.h"
#include "validator/check_helpers.h"
#include "validator/interface_checks.h"
#include "validator/thread_count.h"


namespace {

// A thread a library starts while it loads need not be running by the time the load returns.
constexpr std::chrono::milliseconds threadStartWait{50};
// The first loads of a library pay for the loader's own one-off bookkeeping (its error buffer,
// the thread-local storage tables it grows), so growth is taken only over the loads after them.
constexpr int settlingLoads = 3;
constexpr int measuredLoads = 16;
// The allocators' own bookkeeping wobbles by a few hundred bytes; a library that keeps even a
// small block at every load passes this over the measured loads.
constexpr int64_t allowedGrowthBytes = 16 * 1024;

std::string threads(int64_t count) { return std::to_string(count) + (count == 1 ? " thread" : " threads"); }

// The load entry does nothing of the module's own, so a load holds little beyond the loader's
// own share and takes no time a host would notice; a table built or a file read by a static
// constructor is paid at every load by every host, even one that never makes an instance.
constexpr int64_t heldBytesBound = 64 * 1024;
constexpr double loadSecondsBound = 0.1;

using Clock = std::chrono::steady_clock;

// Loads `copy`, keeping the time it took and what it held once loaded at their smallest over
// the loads (a loaded machine only ever adds to them).
struct Loads {
  const std::string& copy;
  double fastestSeconds = 1e9;
  int64_t leastHeldBytes = INT64_MAX;

  std::unique_ptr<ModuleLibrary> load(std::string& error) {
    const int64_t before = MemoryInUse::bytes();
    const auto started = Clock::now();
    std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(copy, error);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (library) {
      fastestSeconds = std::min(fastestSeconds, seconds);
      leastHeldBytes = std::min(leastHeldBytes, MemoryInUse::bytes() - before);
    }
    return library;
  }
};

// An instance of each class of input counts made, opened, run and closed on the freshly loaded
// library, the threads counted after every Open and every Close: a helper thread a module
// starts on its first Open, or leaves behind at Close, runs in every host.
void checkThreadsAtOpenAndClose(CheckContext& context, ModuleLibrary& library, int64_t threadsLoaded) {
  int64_t threadsBefore = threadsLoaded;
  for (size_t which = 0; which < firstOfInputCountClass.size(); ++which) {
    InstanceSetup setup;
    setup.pinCount = 1 + pickInputCountOfClass(context, which);
    setup.bufferSamples = 64;
    setup.blockSize = 64;
    const std::string instance = "instance " + std::to_string(which + 1) + " (pin count " +
                                 std::to_string(setup.pinCount) + ")";
    context.during(instance);
    HarnessInstance made(library, context.moduleIndex, setup);
    if (!made.created()) {
      context.fail(instance + ": makeModule returned null");
      return;
    }
    made.open();
    const auto judge = [&](const char* after) {
      const int64_t now = threadCount();
      if (now > threadsBefore)
        context.fail(std::string(after) + " of " + instance + " the process had " + threads(now) + ", " +
                     std::to_string(threadsBefore) + " before: the module started " + threads(now - threadsBefore));
      threadsBefore = std::max(threadsBefore, now);
    };
    judge("after Open");
    made.process(0, 64);
    made.close();
    judge("after Close");
  }
}

void checkLoad(CheckContext& context) {
  ScratchDirectory scratch;
  const std::string copy = copyOfLibrary(context, scratch);
  if (copy.empty()) return;
  std::string error;
  Loads loads{copy};

  const int64_t threadsBefore = threadCount();
  context.during("loading the copy (load 1)");
  std::unique_ptr<ModuleLibrary> library = loads.load(error);
  if (!library) {
    context.fail("load 1: " + error);
    return;
  }
  // What the first load took and holds while loaded, the loader's own share included.
  const int64_t heldWhileLoaded = loads.leastHeldBytes;
  context.measure("bytes_held_while_loaded", static_cast<double>(heldWhileLoaded));
  std::this_thread::sleep_for(threadStartWait);
  const int64_t threadsAfter = threadCount();
  const bool threadsCounted = threadsBefore >= 0 && threadsAfter >= 0;
  if (threadsCounted && threadsAfter > threadsBefore)
    context.fail("loading the library started " + threads(threadsAfter - threadsBefore) + " (" +
                 std::to_string(threadsBefore) + " before, " + std::to_string(threadsAfter) + " after)");
  if (threadsCounted) checkThreadsAtOpenAndClose(context, *library, std::max(threadsBefore, threadsAfter));
  context.during("unloading the copy (load 1)");
  library.reset();

  int64_t settledBytes = 0;
  for (int load = 2; load <= 1 + settlingLoads + measuredLoads; ++load) {
    if (load == 2 + settlingLoads) settledBytes = MemoryInUse::bytes();
    context.during("loading the copy (load " + std::to_string(load) + ")");
    library = loads.load(error);
    if (!library) {
      context.fail("load " + std::to_string(load) + ": " + error);
      return;
    }
    context.during("unloading the copy (load " + std::to_string(load) + ")");
    library.reset();
  }
  const int64_t growth = MemoryInUse::bytes() - settledBytes;
  const int totalLoads = 1 + settlingLoads + measuredLoads;
  context.measure("seconds_to_load", loads.fastestSeconds);
  const std::string kept = "kept " + std::to_string(growth / measuredLoads) + " bytes each time (" +
                           std::to_string(growth) + " over " + std::to_string(measuredLoads) + " loads, by " +
                           MemoryInUse::measure() + ")";
  const std::string held = "held at least " + std::to_string(loads.leastHeldBytes) + " bytes until unloaded and took " +
                           "at least " + std::to_string(static_cast<int64_t>(loads.fastestSeconds * 1e6)) +
                           " us over " + std::to_string(totalLoads) + " loads";
  if (growth > allowedGrowthBytes) context.fail("loading and unloading the library " + kept + "; each load " + held);
  if (loads.leastHeldBytes > heldBytesBound)
    context.fail("each load of the library held at least " + std::to_string(loads.leastHeldBytes) +
                 " bytes until unloaded (" + std::to_string(totalLoads) + " loads; at most " +
                 std::to_string(heldBytesBound) + "): the load does work of the module's own");
  if (loads.fastestSeconds > loadSecondsBound)
    context.fail("each load of the library took at least " + std::to_string(static_cast<int64_t>(loads.fastestSeconds * 1e3)) +
                 " ms (" + std::to_string(totalLoads) + " loads; at most " +
                 std::to_string(static_cast<int64_t>(loadSecondsBound * 1e3)) + "): the load does work of the module's own");
  if (!context.failed())
    context.note((threadsCounted ? "loading the library, and Open and Close at 1 to 64 inputs, started no thread (" +
                                       std::to_string(threadsAfter) + " after); each load "
                                 : "no thread count here; each load ") +
                 held + ", and loading and unloading it " + kept);
}

}  // namespace

void addLoadChecks(std::vector<Check>& checks) {
  checks.push_back({"lifecycle.load", "loading a fresh copy of the library starts no thread, holds at most 64 KiB and takes at most "
                    "100 ms, keeps no memory once unloaded; Open and Close start no thread",
                    checkLoad, CheckKind::Robustness});
  checks.back().parameters = {
      {"loads", std::to_string(1 + settlingLoads + measuredLoads)},
      {"held while loaded at most", std::to_string(heldBytesBound) + " bytes"},
      {"time to load at most", numberText(loadSecondsBound * 1e3) + " ms"},
      {"kept once unloaded at most", std::to_string(allowedGrowthBytes) + " bytes over " +
                                         std::to_string(measuredLoads) + " loads after " + std::to_string(settlingLoads)},
      {"threads counted", std::to_string(threadStartWait.count()) + " ms after the first load, after every Open and Close"},
      {"input counts", "one of each class: " + inputCountClassesText()}};
  checks.back().measuresTime = true;
}
