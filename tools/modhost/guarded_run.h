// Runs the part of a command that calls module code where the module's death cannot skip the
// clean-up: in a child process (POSIX) while this one waits. If the child dies, or SIGINT,
// SIGTERM or SIGHUP arrives, the temporaries of OutputFiles are removed before modhost ends.
#pragma once

#include <functional>
#include <string>

struct GuardedEnding {
  bool died = false;   // the child ended by a signal: `death` says which
  int exitCode = 0;    // what the work returned, when it did
  std::string death;
};

// Without fork (Windows) the work runs here.
GuardedEnding runGuarded(const std::function<int()>& work);
