// Runs a piece of work that calls untrusted module code where its death cannot take the host
// down: in a child process (POSIX), whose crash, hang or early exit becomes a result.
#pragma once

#include <functional>
#include <string>

struct IsolatedOutcome {
  enum class Ending { Returned, Crashed, TimedOut };
  Ending ending = Ending::Returned;
  std::string text;  // what the work returned, when it returned
  std::string death;  // "signal 11 (Segmentation fault)", "exited with status 3 before answering", ...
  int signal = 0;      // the signal that ended a crashed child, if one did
  int exitStatus = 0;  // the status of a child that exited before answering
};

// The work's returned text crosses back through a pipe. Without fork (Windows) the work runs
// here and always returns.
IsolatedOutcome runIsolated(const std::function<std::string()>& work, double timeoutSeconds);
