/*
 * Turns a module's fault on a closed page into a note of where it happened. The platform's handler
 * finds the standing watch through a file-level pointer and hands the address to heardTouch, which
 * keeps the first touch, opens the pages and answers true so that the faulting access runs again.
 * The caller wraps each module call in beforeCall and takeTouch, and the latter builds the message
 * once the handler is no longer running.
 */
#include "validator/closed_page_watch.h"

#include <cassert>

#include "validator/check_helpers.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <ucontext.h>
#endif

namespace {

ClosedPageWatch* activeWatch = nullptr;

#if defined(_WIN32)
PVOID handlerHandle = nullptr;

LONG CALLBACK onException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  // An access violation's record holds two words, how and where; the count is tested before either
  // is read.
  if (activeWatch == nullptr || record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2)
    return EXCEPTION_CONTINUE_SEARCH;
  // The record's first word says how the address was touched: 0 read, 1 written, 8 run.
  const ULONG_PTR how = record->ExceptionInformation[0];
  const auto* address = reinterpret_cast<const void*>(record->ExceptionInformation[1]);
  return activeWatch->heardTouch(address, how == 1 ? 1 : how == 0 ? 0 : -1) ? EXCEPTION_CONTINUE_EXECUTION
                                                                            : EXCEPTION_CONTINUE_SEARCH;
}

// The 1 puts this handler ahead of the vectored ones already there, and those run before
// frame-based handlers, so a __try in the module does not take the fault first.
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
  // Returning runs the faulting access again: on the page now open, or, for a fault that is
  // none of the watch's, under whatever answered faults before.
  if (activeWatch == nullptr || !activeWatch->heardTouch(info->si_addr, written))
    sigaction(SIGSEGV, &previousAction, nullptr);
}

void install() {
  struct sigaction action {};
  action.sa_sigaction = onFault;
  // SA_SIGINFO selects the three-argument handler, without which si_addr would not arrive.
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
  // The text is built here, ahead of the call, because heardTouch runs inside a fault and must not
  // allocate.
  situation = callSituation + ", a call of " + samplesText(count) + " at " + std::to_string(start);
  callStart = start;
  callCount = count;
  touchedBuffer = nullptr;
  context.during(situation);
}

bool ClosedPageWatch::heardTouch(const void* address, int written) {
  for (const Watched& each : watched) {
    if (!each.buffer->closedPageHolds(address)) continue;
    if (touchedBuffer == nullptr) {
      // A pointer into watched, valid because the vector does not grow after the constructor.
      touchedBuffer = &each;
      touchedSample = each.buffer->sampleOffsetOf(address);
      touchWritten = written;
    }
    // Without this the repeated access would fault again, without end.
    each.buffer->openNeighbours();
    return true;
  }
  return false;
}

std::string ClosedPageWatch::takeTouch() {
  if (touchedBuffer == nullptr) return "";
  const Watched& touched = *touchedBuffer;
  touchedBuffer = nullptr;
  // Summed in 64 bits so that start + count cannot overflow. A call of 4 at 8 ends at 12: sample
  // 12 lies 1 past the range, sample 6 lies 2 before its start.
  const int64_t end = int64_t{callStart} + callCount;
  const std::string where = touchedSample >= end       ? samplesText(touchedSample - end + 1) + " past the call's range"
                            : touchedSample < callStart ? samplesText(callStart - touchedSample) + " before its start"
                                                        : "inside the call's range";
  const char* how = touchWritten == 1 ? "wrote" : touchWritten == 0 ? "read" : "touched";
  return situation + ": " + touched.pin + " " + how + " sample " + std::to_string(touchedSample) + ", " + where +
         ", on a page closed to the module (neither read nor written by a call that keeps to its range)";
}
