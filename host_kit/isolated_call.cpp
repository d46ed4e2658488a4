#include "host_kit/isolated_call.h"

#include <chrono>
#include <cstdio>

#if !defined(_WIN32)
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#if defined(_WIN32)

IsolatedOutcome runIsolated(const std::function<std::string()>& work, double) {
  IsolatedOutcome outcome;
  outcome.text = work();
  return outcome;
}

#else

namespace {

double secondsSince(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// Reads until the child closes the pipe or the time is up; true when the time ran out.
bool readUntilClosed(int pipe, std::chrono::steady_clock::time_point started, double timeoutSeconds,
                     std::string& received) {
  for (;;) {
    const double left = timeoutSeconds - secondsSince(started);
    if (left <= 0) return true;
    pollfd ready{pipe, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left * 1000.0) + 1) <= 0) continue;  // interrupted, or time again
    char chunk[4096];
    const ssize_t n = read(pipe, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    received.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

IsolatedOutcome runIsolated(const std::function<std::string()>& work, double timeoutSeconds) {
  IsolatedOutcome outcome;
  const auto started = std::chrono::steady_clock::now();
  int channel[2];
  if (pipe(channel) != 0) {
    outcome.ending = IsolatedOutcome::Ending::Crashed;
    outcome.death = std::string("no pipe: ") + std::strerror(errno);
    return outcome;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    outcome.ending = IsolatedOutcome::Ending::Crashed;
    outcome.death = std::string("no child process: ") + std::strerror(errno);
    close(channel[0]);
    close(channel[1]);
    return outcome;
  }
  if (child == 0) {
    close(channel[0]);
    // A marker first, so that a child that returns nothing is told from one that died early.
    const std::string text = "+" + work();
    for (size_t sent = 0; sent < text.size();) {
      const ssize_t n = write(channel[1], text.data() + sent, text.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(channel[1]);
  std::string received;
  const bool timedOut = readUntilClosed(channel[0], started, timeoutSeconds, received);
  close(channel[0]);
  if (timedOut) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    char text[64];
    std::snprintf(text, sizeof text, "no answer within %g s", timeoutSeconds);
    outcome.ending = IsolatedOutcome::Ending::TimedOut;
    outcome.death = text;
  } else if (WIFSIGNALED(status)) {
    outcome.ending = IsolatedOutcome::Ending::Crashed;
    outcome.signal = WTERMSIG(status);
    outcome.death = "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  } else if (received.empty() || received[0] != '+' || WEXITSTATUS(status) != 0) {
    outcome.ending = IsolatedOutcome::Ending::Crashed;
    outcome.exitStatus = WEXITSTATUS(status);
    outcome.death = "exited with status " + std::to_string(WEXITSTATUS(status)) + " before answering";
  } else {
    outcome.text = received.substr(1);
  }
  return outcome;
}

#endif
