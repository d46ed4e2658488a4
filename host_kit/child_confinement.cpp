#include "host_kit/child_confinement.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

namespace {

// The parent pid in /proc/PID/stat: the field after the command's closing parenthesis and
// the state letter.
pid_t parentOf(const char* pid) {
  char path[64], text[512];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = 0;
  const char* close = std::strrchr(text, ')');
  if (close == nullptr) return -1;
  char state = 0;
  int parent = -1;
  if (std::sscanf(close + 1, " %c %d", &state, &parent) != 2) return -1;
  return parent;
}

std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return children;
  while (const dirent* entry = readdir(processes)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    if (parentOf(entry->d_name) == parent) children.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  closedir(processes);
  return children;
}

// Kills and reaps `group` and every child of this process's but those in `spared`: a process
// killed here may have children of its own, which then come back to this one, so round after
// round until none is left (bounded, against one that forks as fast as it dies). `onReaped`
// hears every pid reaped, with its status.
template <typename Reaped>
void endAll(pid_t group, const std::vector<pid_t>& spared, Reaped onReaped) {
  for (int round = 0; round < 100; ++round) {
    if (group > 0) kill(-group, SIGKILL);
    bool any = false;
    for (pid_t child : childrenOf(getpid())) {
      if (std::find(spared.begin(), spared.end(), child) != spared.end()) continue;
      any = true;
      kill(child, SIGKILL);
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      onReaped(child, status);
    }
    if (!any) return;
  }
}

void closeAllFrom(int lowest) {
#if defined(__linux__) && defined(SYS_close_range)
  if (syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0u, 0u) == 0) return;
#endif
  for (int fd = lowest; fd < 4096; ++fd) close(fd);
}

int childEnded[2] = {-1, -1};  // the keeper's: a byte for every SIGCHLD

void sayChildEnded(int) {
  const int saved = errno;
  (void)!write(childEnded[1], "", 1);
  errno = saved;
}

// Ends as `status` says the worker ended, for the parent to read it in this process's ending.
[[noreturn]] void endAs(int status) {
  if (!WIFSIGNALED(status)) _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 70);
  const int signal = WTERMSIG(status);
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);  // the worker's core, if any, is the worker's
  ::signal(signal, SIG_DFL);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  sigprocmask(SIG_UNBLOCK, &just, nullptr);
  raise(signal);
  _exit(128 + signal);
}

// The keeper's whole life once the worker runs. It holds nothing of the parent's open but the
// lifeline, so no pipe of the parent's waits on it.
[[noreturn]] void keep(pid_t worker, int lifeline) {
  const int nothing = open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) dup2(nothing, fd);
  ::signal(SIGPIPE, SIG_IGN);
  // The lifeline and the SIGCHLD pipe at 3, 4 and 5, and nothing else: moved above them first,
  // so that none is lost to another's number on the way.
  const int high[3] = {fcntl(lifeline, F_DUPFD, 10), fcntl(childEnded[0], F_DUPFD, 10),
                       fcntl(childEnded[1], F_DUPFD, 10)};
  if (high[0] < 0 || high[1] < 0 || high[2] < 0 || dup2(high[0], 3) < 0 || dup2(high[1], 4) < 0 ||
      dup2(high[2], 5) < 0) {
    kill(-worker, SIGKILL);
    _exit(70);
  }
  lifeline = 3;
  childEnded[0] = 4;
  childEnded[1] = 5;
  closeAllFrom(6);
  fcntl(childEnded[1], F_SETFL, O_NONBLOCK);
  int workerStatus = 0;
  bool workerEnded = false;
  const auto reaped = [&](pid_t pid, int status) {
    if (pid != worker || workerEnded) return;
    workerEnded = true;
    workerStatus = status;
  };
  for (;;) {
    int status = 0;
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) reaped(pid, status);
    if (workerEnded) break;
    pollfd ready[2] = {{lifeline, POLLIN, 0}, {childEnded[0], POLLIN, 0}};
    if (poll(ready, 2, 1000) < 0 && errno != EINTR) break;
    if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) break;  // the parent is done or gone
    if ((ready[1].revents & POLLIN) != 0) {
      char drained[64];
      (void)!read(childEnded[0], drained, sizeof drained);
    }
  }
  endAll(worker, {}, reaped);
  endAs(workerEnded ? workerStatus : (SIGKILL & 0x7f));
}

}  // namespace

void becomeSubreaper() {
#if defined(__linux__) && defined(PR_SET_CHILD_SUBREAPER)
  static const bool done = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)done;
#endif
}

std::vector<pid_t> childrenNow() { return childrenOf(getpid()); }

bool confineChild(pid_t parent, int lifeline) {
  setpgid(0, 0);
#if defined(__linux__)
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // until it is the keeper: a keeper of no one is no use
  prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
  if (getppid() != parent) return false;
  if (pipe(childEnded) != 0) return false;
  struct sigaction ended{};
  ended.sa_handler = sayChildEnded;
  sigemptyset(&ended.sa_mask);
  ended.sa_flags = SA_NOCLDSTOP | SA_RESTART;
  sigaction(SIGCHLD, &ended, nullptr);
  const pid_t keeper = getpid();
  const pid_t worker = fork();
  if (worker < 0) return false;
  if (worker > 0) {
#if defined(__linux__)
    // From here the keeper outlives the parent on purpose: it is what ends the rest.
    prctl(PR_SET_PDEATHSIG, 0);
#endif
    setpgid(worker, worker);
    if (getppid() != parent) {
      kill(-worker, SIGKILL);
      kill(worker, SIGKILL);
    }
    keep(worker, lifeline);
  }
  setpgid(0, 0);
#if defined(__linux__)
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
#endif
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGCHLD, &fallback, nullptr);
  close(childEnded[0]);
  close(childEnded[1]);
  close(lifeline);
  return getppid() == keeper;
}

pid_t workerOf(pid_t keeper) {
  char path[64], text[64];
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", static_cast<int>(keeper), static_cast<int>(keeper));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = 0;
  return static_cast<pid_t>(std::atoi(text));
}

void endChildProcesses(pid_t keeper, pid_t group, const std::vector<pid_t>& earlier) {
  (void)keeper;  // one of the children not there before
  endAll(group, earlier, [](pid_t, int) {});
}

#endif
