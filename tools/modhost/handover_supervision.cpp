#include "tools/modhost/handover_supervision.h"

#include "tools/modhost/exit_signals.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace {

// How long wine may take to end once told, before it is killed (its job then ends modhost.exe's
// child all the same, but modhost.exe's temporaries stay).
constexpr int endingGraceMs = 5000;

volatile pid_t wineProcess = 0;
volatile sig_atomic_t endedBy = 0;

void passOn(int signal) {
  if (endedBy == 0) endedBy = signal;
  if (wineProcess > 0) kill(wineProcess, SIGINT);
}

[[noreturn]] void endAs(int signal) {
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  sigprocmask(SIG_UNBLOCK, &just, nullptr);
  raise(signal);
  _exit(128 + signal);  // one that does not end a process by default
}

void sleepMs(long ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

}  // namespace

void runSupervised(char* const* arguments) {
  const pid_t parent = getpid();
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGINT);
#endif
    if (getppid() != parent) _exit(130);
    execv(arguments[0], arguments);
    std::fprintf(stderr, "modhost: cannot start %s: %s\n", arguments[0], std::strerror(errno));
    _exit(2);
  }
  if (child < 0) {
    std::fprintf(stderr, "modhost: cannot start %s: %s\n", arguments[0], std::strerror(errno));
    std::exit(2);
  }
  wineProcess = child;
  struct sigaction handler{};
  handler.sa_handler = passOn;
  sigemptyset(&handler.sa_mask);
  for (int signal : exitSignals) {
    struct sigaction previous{};
    sigaction(signal, nullptr, &previous);
    if (previous.sa_handler != SIG_IGN) sigaction(signal, &handler, nullptr);
  }
  int status = 0;
  for (int waitedMs = 0;;) {
    const pid_t waited = waitpid(child, &status, endedBy != 0 ? WNOHANG : 0);
    if (waited == child) break;
    if (waited < 0 && errno != EINTR) std::exit(1);
    if (endedBy != 0 && waited == 0) {
      if (waitedMs >= endingGraceMs) kill(child, SIGKILL);
      sleepMs(10);
      waitedMs += 10;
    }
  }
  if (endedBy != 0) endAs(endedBy);
  if (WIFSIGNALED(status)) endAs(WTERMSIG(status));
  std::exit(WEXITSTATUS(status));
}

#endif
