// Runs the part of a command that calls module code where the module's death cannot skip the
// clean-up: in a child process (POSIX) while this one waits. If the child dies, or SIGINT,
// SIGTERM or SIGHUP arrives, the temporaries of OutputFiles are removed before modhost ends.
// Windows has no fork: the work runs here, and an exception nothing handles, or Ctrl+C, removes
// the temporaries, says what happened in the same words and ends modhost with exit code 1.
#pragma once

#include <functional>
#include <string>

struct GuardedEnding {
  bool died = false;   // the child ended by a signal: `death` says which
  int exitCode = 0;    // what the work returned, when it did
  std::string death;
};

// `what` names the work in the one line said when the module dies ("the render").
GuardedEnding runGuarded(const char* what, const std::function<int()>& work);
// "modhost: the render ended with signal 11 (Segmentation fault): the module crashed"
std::string deathMessage(const char* what, const std::string& death);
