// What merely loading the library does to the process: a library that starts threads or keeps
// memory when it is loaded misbehaves in every host, even one that never makes an instance.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "host_kit/memory_in_use.h"
#include "host_kit/module_library.h"
#include "host_kit/scratch_directory.h"
#include "validator/check_helpers.h"
#include "validator/interface_checks.h"

#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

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

// The process's threads, or -1 where the system will not say.
int64_t threadCount() {
#if defined(_WIN32)
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  int64_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == self) ++count;
  CloseHandle(snapshot);
  return count;
#else
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int64_t count = 0;
  while (const dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
#endif
}

std::string threads(int64_t count) { return std::to_string(count) + (count == 1 ? " thread" : " threads"); }

void checkLoad(CheckContext& context) {
  ScratchDirectory scratch;
  const std::string copy = copyOfLibrary(context, scratch);
  if (copy.empty()) return;
  std::string error;

  const int64_t threadsBefore = threadCount();
  const int64_t bytesBeforeLoad = MemoryInUse::bytes();
  context.during("loading the copy (load 1)");
  std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(copy, error);
  if (!library) {
    context.fail("load 1: " + error);
    return;
  }
  // What the load took and holds while loaded: the loader's own share included, so a figure
  // to read, not to judge; what is kept past the unload is judged below.
  const int64_t heldWhileLoaded = MemoryInUse::bytes() - bytesBeforeLoad;
  context.measure("bytes_held_while_loaded", static_cast<double>(heldWhileLoaded));
  std::this_thread::sleep_for(threadStartWait);
  const int64_t threadsAfter = threadCount();
  const bool threadsCounted = threadsBefore >= 0 && threadsAfter >= 0;
  if (threadsCounted && threadsAfter > threadsBefore)
    context.fail("loading the library started " + threads(threadsAfter - threadsBefore) + " (" +
                 std::to_string(threadsBefore) + " before, " + std::to_string(threadsAfter) + " after)");
  context.during("unloading the copy (load 1)");
  library.reset();

  int64_t settledBytes = 0;
  for (int load = 2; load <= 1 + settlingLoads + measuredLoads; ++load) {
    if (load == 2 + settlingLoads) settledBytes = MemoryInUse::bytes();
    context.during("loading the copy (load " + std::to_string(load) + ")");
    library = ModuleLibrary::load(copy, error);
    if (!library) {
      context.fail("load " + std::to_string(load) + ": " + error);
      return;
    }
    context.during("unloading the copy (load " + std::to_string(load) + ")");
    library.reset();
  }
  const int64_t growth = MemoryInUse::bytes() - settledBytes;
  const std::string kept = "kept " + std::to_string(growth / measuredLoads) + " bytes each time (" +
                           std::to_string(growth) + " over " + std::to_string(measuredLoads) + " loads, by " +
                           MemoryInUse::measure() + ")";
  const std::string held = "the first load held " + std::to_string(heldWhileLoaded) + " bytes until unloaded";
  if (growth > allowedGrowthBytes)
    context.fail("loading and unloading the library " + kept + "; " + held);
  else if (!context.failed())
    context.note((threadsCounted ? "loading the library started no thread (" + std::to_string(threadsAfter) +
                                       " after), " + held + ", and loading and unloading it "
                                 : "no thread count here; " + held + ", and loading and unloading the library ") +
                 kept);
}

}  // namespace

void addLoadChecks(std::vector<Check>& checks) {
  checks.push_back({"lifecycle.load", "loading a fresh copy of the library starts no thread and keeps no memory",
                    checkLoad, CheckKind::Robustness});
}
