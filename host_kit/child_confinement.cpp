#include "host_kit/child_confinement.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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

void closeAllFrom(int lowest) {
#if defined(__linux__) && defined(SYS_close_range)
  if (syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0u, 0u) == 0) return;
#endif
  for (int fd = lowest; fd < 4096; ++fd) close(fd);
}

// The keeper's whole life: wait for the lifeline to break (the parent closed it or ended), then
// end the group. It holds nothing else open, so no pipe of the parent's waits on it.
[[noreturn]] void keep(int lifeline) {
  const int nothing = open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) dup2(nothing, fd);
  if (lifeline != 3) {
    dup2(lifeline, 3);
    lifeline = 3;
  }
  closeAllFrom(4);
  for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
  char byte;
  while (read(lifeline, &byte, 1) < 0 && errno == EINTR) {
  }
  kill(0, SIGKILL);
  _exit(0);
}

}  // namespace

void becomeSubreaper() {
#if defined(__linux__) && defined(PR_SET_CHILD_SUBREAPER)
  static const bool done = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)done;
#endif
}

std::vector<pid_t> childrenNow() {
  std::vector<pid_t> children;
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return children;
  const pid_t self = getpid();
  while (const dirent* entry = readdir(processes)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    if (parentOf(entry->d_name) == self) children.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  closedir(processes);
  return children;
}

bool confineChild(pid_t parent, int lifeline) {
  setpgid(0, 0);
#if defined(__linux__)
  prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  // The parent may have ended before the death signal was asked for.
  if (getppid() != parent) return false;
  const pid_t keeper = fork();
  if (keeper == 0) keep(lifeline);
  close(lifeline);
  return keeper > 0;
}

void endChildProcesses(pid_t group, const std::vector<pid_t>& earlier) {
  // A process killed here may have children of its own, which then come back to this one:
  // round after round until none is left (bounded, against one that forks as fast as it dies).
  for (int round = 0; round < 100; ++round) {
    if (group > 0) kill(-group, SIGKILL);
    bool any = false;
    for (pid_t child : childrenNow()) {
      if (std::find(earlier.begin(), earlier.end(), child) != earlier.end()) continue;
      any = true;
      kill(child, SIGKILL);
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (!any) return;
  }
}

#endif
