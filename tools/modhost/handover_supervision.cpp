#include "tools/modhost/handover_supervision.h"

#include "host_kit/child_limits.h"
#include "tools/modhost/exit_signals.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace {

// How long wine may take to end once told, before it is killed (its job then ends modhost.exe's
// child all the same, but modhost.exe's temporaries stay).
constexpr int endingGraceMs = 5000;
// How often the memory of wine's processes is looked at: a leak of a few hundred MiB a second
// passes the bound by little before it is seen.
constexpr int watchEveryMs = 20;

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

// The processes `pid` started, from every one of its threads' lists.
void addChildrenOf(pid_t pid, std::vector<pid_t>& found) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = opendir(tasks.c_str());
  if (folder == nullptr) return;
  while (const dirent* task = readdir(folder)) {
    if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
    const int fd = open((tasks + "/" + task->d_name + "/children").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    close(fd);
    for (size_t at = 0; at < text.size();) {
      char* end = nullptr;
      const long child = std::strtol(text.c_str() + at, &end, 10);
      if (end == text.c_str() + at) break;
      if (child > 0) found.push_back(static_cast<pid_t>(child));
      at = static_cast<size_t>(end - text.c_str());
    }
  }
  closedir(folder);
}

// True when a process wine runs for this hand-over, other than `wine` (modhost.exe) itself,
// has committed more than `bound`.
bool pastMemoryBound(pid_t wine, uint64_t bound) {
  std::vector<pid_t> processes;
  addChildrenOf(getpid(), processes);
  for (size_t k = 0; k < processes.size() && k < 4096; ++k) addChildrenOf(processes[k], processes);
  for (pid_t process : processes)
    if (process != wine && memoryOf(process).committed > bound) return true;
  return false;
}

}  // namespace

void runSupervised(char* const* arguments, uint64_t memoryBound) {
  const pid_t parent = getpid();
#if defined(__linux__)
  // Wine starts every process detached from its starter: each comes back here to be watched.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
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
  bool overBound = false;
  for (int endingMs = 0;;) {
    // Wine's processes that end come back here too, and are reaped with it.
    pid_t waited = 0;
    bool ended = false;
    for (int any = 0; (waited = waitpid(-1, &any, WNOHANG)) > 0;)
      if (waited == child) {
        ended = true;
        status = any;
      }
    if (ended) break;
    if (waited < 0 && errno != EINTR) std::exit(1);
    const bool ending = endedBy != 0 || overBound;
    if (!ending && memoryBound > 0 && pastMemoryBound(child, memoryBound)) {
      // Ended as a signal ends it, so that modhost.exe removes its temporaries.
      overBound = true;
      kill(child, SIGINT);
    }
    if (ending) {
      if (endingMs >= endingGraceMs) kill(child, SIGKILL);
      endingMs += watchEveryMs;
    }
    sleepMs(watchEveryMs);
  }
  if (endedBy != 0) endAs(endedBy);
  // Unless modhost.exe had failed on its own already, saying why.
  if (overBound && !(WIFEXITED(status) && WEXITSTATUS(status) == 1)) {
    std::fprintf(stderr, "modhost: the module's process was ended: %s\n", memoryLimitText(memoryBound).c_str());
    std::exit(1);
  }
  if (WIFSIGNALED(status)) endAs(WTERMSIG(status));
  std::exit(WEXITSTATUS(status));
}

#endif
