#include "validator/closed_page_watch.h"

#include <cassert>

#include "host_kit/isolated_call.h"
#include "validator/check_helpers.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <ucontext.h>
#endif

namespace {

const ClosedPageWatch* activeWatch = nullptr;

// The handler runs on the module's fault, in the child the check owns: the module has run only
// up to a single load or store, so the note's few allocations meet a heap the harness left sound.
void noteTouch(const void* address, int written) {
  if (activeWatch == nullptr) return;
  const std::string touch = activeWatch->describeTouch(address, written);
  if (!touch.empty()) noteIsolated(touch);
}

#if defined(_WIN32)
PVOID handlerHandle = nullptr;

LONG CALLBACK onException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
    // The record's first word says how the address was touched: 0 read, 1 written, 8 run.
    const ULONG_PTR how = record->ExceptionInformation[0];
    noteTouch(reinterpret_cast<const void*>(record->ExceptionInformation[1]), how == 1 ? 1 : how == 0 ? 0 : -1);
  }
  return EXCEPTION_CONTINUE_SEARCH;  // the child ends with the exception's code, as without the watch
}

void install() { handlerHandle = AddVectoredExceptionHandler(1, onException); }
void uninstall() {
  if (handlerHandle != nullptr) RemoveVectoredExceptionHandler(handlerHandle);
  handlerHandle = nullptr;
}
#else
struct sigaction previousAction;

void onFault(int, siginfo_t* info, void* machineContext) {
  int written = -1;
#if defined(__x86_64__) || defined(__i386__)
  // The page fault's error code: bit 1 is set for a store.
  written = (static_cast<ucontext_t*>(machineContext)->uc_mcontext.gregs[REG_ERR] & 2) != 0 ? 1 : 0;
#else
  (void)machineContext;
#endif
  noteTouch(info->si_addr, written);
  activeWatch = nullptr;
  // Whatever answered faults before answers this one: returning runs the faulting access again.
  sigaction(SIGSEGV, &previousAction, nullptr);
}

void install() {
  struct sigaction action {};
  action.sa_sigaction = onFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &previousAction);
}
void uninstall() { sigaction(SIGSEGV, &previousAction, nullptr); }
#endif

}  // namespace

ClosedPageWatch::ClosedPageWatch(HarnessInstance& instance) {
  assert(activeWatch == nullptr);
  for (int32_t position : instance.inputPositions())
    watched.push_back({&instance.buffer(position), "input pin " + std::to_string(position)});
  for (int32_t position : instance.outputPositions())
    watched.push_back({&instance.buffer(position), "output pin " + std::to_string(position)});
  activeWatch = this;
  install();
}

ClosedPageWatch::~ClosedPageWatch() {
  uninstall();
  activeWatch = nullptr;
}

void ClosedPageWatch::beforeCall(CheckContext& context, const std::string& callSituation, int32_t start,
                                 int32_t count) {
  situation = callSituation + ", a call of " + samplesText(count) + " at " + std::to_string(start);
  callStart = start;
  callCount = count;
  context.during(situation);
}

std::string ClosedPageWatch::describeTouch(const void* address, int written) const {
  for (const Watched& each : watched) {
    if (!each.buffer->closedPageHolds(address)) continue;
    const int64_t sample = each.buffer->sampleOffsetOf(address);
    const int64_t end = int64_t{callStart} + callCount;
    const std::string where = sample >= end       ? samplesText(sample - end + 1) + " past the call's range"
                              : sample < callStart ? samplesText(callStart - sample) + " before its start"
                                                   : "inside the call's range";
    const char* how = written == 1 ? "wrote" : written == 0 ? "read" : "touched";
    return situation + ": " + each.pin + " " + how + " sample " + std::to_string(sample) + ", " + where +
           ", on a page closed to the module (neither read nor written by a call that keeps to its range)";
  }
  return "";
}
