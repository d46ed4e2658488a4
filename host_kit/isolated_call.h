// Runs a piece of work that calls untrusted module code where its death cannot take the host
// down: in a child process, whose crash, hang or early exit becomes a result. On POSIX the
// child is forked and runs the work itself. Windows has no fork: the child is this executable
// started again with `childArguments` and `--result-file FILE`, which must do the same work and
// hand its text to answerIsolated(FILE, text).
#pragma once

#include <functional>
#include <string>
#include <vector>

struct IsolatedOutcome {
  enum class Ending { Returned, Crashed, TimedOut };
  Ending ending = Ending::Returned;
  std::string text;  // what the work returned, when it returned
  std::string death;  // "signal 11 (Segmentation fault)", "exited with status 3 before answering", ...
  std::string note;   // the child's last noteIsolated(), when it did not return: what it was doing
  int signal = 0;                 // the signal that ended a crashed child, if one did
  unsigned long exceptionCode = 0;  // Windows: the exception that ended it
  int exitStatus = 0;             // the status of a child that exited before answering
};

// The work's returned text crosses back through a pipe (POSIX) or the result file (Windows).
// Without `childArguments` on Windows the work runs here and always returns.
IsolatedOutcome runIsolated(const std::function<std::string()>& work, double timeoutSeconds,
                            const std::vector<std::string>& childArguments = {});

// The child's side on Windows: no error dialogs, and a crash ends the process with the
// exception's code for the parent to name. Call first thing in the child, with the file that
// --result-file named.
void prepareIsolatedChild(const std::string& resultFile);
void answerIsolated(const std::string& resultFile, const std::string& text);
// Said by the work while it runs, so that a child that dies can be told what it was doing
// (a short text; the last one counts). Does nothing outside an isolated child.
void noteIsolated(const std::string& what);
// "access violation", "stack overflow", ... for a Windows exception code.
const char* exceptionName(unsigned long code);
