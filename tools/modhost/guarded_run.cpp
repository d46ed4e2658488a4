/*
 * Runs work that calls into a module so that the temporaries of OutputFiles are discarded if the
 * module crashes or the user interrupts. On POSIX the work runs in a forked child, and the parent
 * turns the child's wait status into a GuardedEnding for its caller. On Windows the work runs in
 * this process under an exception filter and a console handler, which report or end the process
 * themselves, so there a GuardedEnding comes back only when the work has returned.
 */
#include "tools/modhost/guarded_run.h"

#include <algorithm>
#include <cstdio>

#include "tools/modhost/output_files.h"

std::string deathMessage(const char* what, const std::string& death) {
  return std::string("modhost: ") + what + " ended with " + death + ": the module crashed";
}

#if defined(_WIN32)
#include <windows.h>

#include "host_kit/isolated_call.h"

namespace {

const char* runningWork = nullptr;

// Said with WriteFile from a fixed buffer: the heap may be what the module broke.
void sayAndEnd(const char* death, UINT exitCode) {
  // The temporaries go first, so they are gone even if composing or writing the message fails in
  // the damaged process.
  OutputFiles::discardFromSignal();
  char line[256];
  // snprintf returns the length the whole line would need, which can exceed the buffer, so the
  // write below is capped at 255 bytes.
  const int length = std::snprintf(line, sizeof line, "modhost: %s ended with %s: the module crashed\n",
                                   runningWork != nullptr ? runningWork : "the run", death);
  DWORD written = 0;
  if (length > 0)
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(std::min<int>(length, sizeof line - 1)),
              &written, nullptr);
  TerminateProcess(GetCurrentProcess(), exitCode);
}

LONG WINAPI endOnException(EXCEPTION_POINTERS* exception) {
  const unsigned long code = exception->ExceptionRecord->ExceptionCode;
  char death[96];
  std::snprintf(death, sizeof death, "exception 0x%08lX (%s)", code, exceptionName(code));
  sayAndEnd(death, 1);
  return EXCEPTION_EXECUTE_HANDLER;
}

BOOL WINAPI endOnInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  OutputFiles::discardFromSignal();
  TerminateProcess(GetCurrentProcess(), 130);
  return TRUE;
}

}  // namespace

GuardedEnding runGuarded(const char* what, const std::function<int()>& work) {
  GuardedEnding ending;
  runningWork = what;
  const LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(endOnException);
  SetConsoleCtrlHandler(endOnInterrupt, TRUE);
  ending.exitCode = work();
  SetConsoleCtrlHandler(endOnInterrupt, FALSE);
  SetUnhandledExceptionFilter(previous);
  runningWork = nullptr;
  return ending;
}

#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace {

constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Zero unless a child is being waited for.
volatile pid_t runningChild = 0;

void endRun(int signal) {
  // The test matters: kill with a process id of 0 would signal the whole process group, modhost
  // included.
  if (runningChild > 0) kill(runningChild, SIGKILL);
  OutputFiles::discardFromSignal();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

GuardedEnding runGuarded(const char* /*what*/, const std::function<int()>& work) {
  GuardedEnding ending;
  // Text still buffered at the fork would be copied into the child and printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  struct sigaction previous[std::size(endingSignals)];
  struct sigaction handler{};
  handler.sa_handler = endRun;
  sigemptyset(&handler.sa_mask);
  for (size_t i = 0; i < std::size(endingSignals); ++i) sigaction(endingSignals[i], &handler, &previous[i]);

  const pid_t child = fork();
  if (child == 0) {
    // The inherited handler would discard the parent's temporaries from within the child.
    for (size_t i = 0; i < std::size(endingSignals); ++i) sigaction(endingSignals[i], &previous[i], nullptr);
    const int code = work();
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit skips the exit handlers and static destructors copied from the parent, and stdio's own
    // flush with them, hence the two flushes before it.
    _exit(code);
  }
  if (child < 0) {
    // No child to guard: run here, where the signal handlers still clean up.
    ending.exitCode = work();
  } else {
    runningChild = child;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Cleared once the child is reaped, since the system may give its id to another process that
    // endRun would then kill.
    runningChild = 0;
    if (WIFSIGNALED(status)) {
      ending.died = true;
      ending.death = "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    } else {
      ending.exitCode = WEXITSTATUS(status);
    }
  }
  for (size_t i = 0; i < std::size(endingSignals); ++i) sigaction(endingSignals[i], &previous[i], nullptr);
  return ending;
}

#endif
