#include "tools/modhost/guarded_run.h"

#include <cstdio>

#include "tools/modhost/output_files.h"

#if defined(_WIN32)

GuardedEnding runGuarded(const std::function<int()>& work) {
  GuardedEnding ending;
  ending.exitCode = work();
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
volatile pid_t runningChild = 0;

void endRun(int signal) {
  if (runningChild > 0) kill(runningChild, SIGKILL);
  OutputFiles::discardFromSignal();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

GuardedEnding runGuarded(const std::function<int()>& work) {
  GuardedEnding ending;
  std::fflush(stdout);
  std::fflush(stderr);
  struct sigaction previous[std::size(endingSignals)];
  struct sigaction handler{};
  handler.sa_handler = endRun;
  sigemptyset(&handler.sa_mask);
  for (size_t i = 0; i < std::size(endingSignals); ++i) sigaction(endingSignals[i], &handler, &previous[i]);

  const pid_t child = fork();
  if (child == 0) {
    for (size_t i = 0; i < std::size(endingSignals); ++i) sigaction(endingSignals[i], &previous[i], nullptr);
    const int code = work();
    std::fflush(stdout);
    std::fflush(stderr);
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
