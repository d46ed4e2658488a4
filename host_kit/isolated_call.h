// Runs a piece of work that calls untrusted module code (loading the library included) where
// its death cannot take the host down: in a child process, whose crash, hang or exit becomes a
// result. On POSIX the child is forked and runs the work itself. Windows has no fork: the child
// is this executable started again with `childArguments` (the isolated-operation entry,
// host_kit/isolated_operation.h) and a handshake in its environment (host_kit/isolated_child.h)
// without which that entry does not exist; it does the same work and hands its result to
// answerIsolated.
//
// The child reports through records (host_kit/child_records.h) and nothing else: its exit
// status, 0 included, proves nothing, and a child that ends without its result record failed.
// The records come on a channel of their own, each carrying the run's key, which the module
// can neither reach by accident nor forge without finding the key. What the child writes to
// its standard output and error is the module's, never the parent's: it reaches the parent line
// by line through `moduleOutput`.
//
// No process of the child's outlives the run: the child and all it starts are confined
// (host_kit/child_confinement.h; a job object that dies with the parent on Windows) and ended
// as soon as the child has ended, before the caller sees the outcome, and when the parent ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct IsolationLimits {
  double seconds = 60.0;
  // Counted from the child's latest progress record rather than from its start: a long run that
  // keeps reporting progress never runs out of time; one that stops (a hang, a stopped process,
  // a record of progress repeated without advancing) does.
  bool fromLatestProgress = false;
  // The child's address space; 0: childMemoryLimit() (host_kit/child_limits.h).
  uint64_t memoryBytes = 0;
  // The largest file the child may write; 0: as this process may.
  uint64_t fileBytes = 0;
};

struct IsolatedOutcome {
  enum class Ending { Returned, Crashed, Exited, TimedOut, Garbled, NotStarted, LimitReached };
  Ending ending = Ending::Returned;
  nlohmann::json result;  // Returned: the work's own record
  // How a child that gave no result ended: "signal 11 (Segmentation fault)", "exception
  // 0xC0000005 (access violation)", "exit status 3", "no result within 60 s", "no progress for
  // 5 s", "a line that is no record", "no child process: ...", and for LimitReached the limit:
  // "the file size limit of 1 MiB (ulimit -f) was reached (SIGXFSZ)".
  std::string death;
  std::string note;  // the child's last note, when it gave no result: what it was doing
  int signal = 0;
  unsigned long exceptionCode = 0;
  int exitStatus = 0;
};

using IsolatedWork = std::function<nlohmann::json()>;
using ModuleOutput = std::function<void(const std::string& line)>;

// What the parent hears while the child runs, on the parent's thread.
struct IsolationHooks {
  ModuleOutput moduleOutput;                   // a line the module printed
  std::function<void(int64_t done)> progress;  // the child's progress, each time it advances
};

// Without `childArguments` on Windows the work runs here and always returns.
IsolatedOutcome runIsolated(const IsolatedWork& work, const IsolationLimits& limits,
                            const std::vector<std::string>& childArguments = {},
                            const IsolationHooks& hooks = {});

// One piece of work for runIsolatedAtOnce, with what runIsolated would be given for it.
struct IsolatedTask {
  IsolatedWork work;
  IsolationLimits limits;
  std::vector<std::string> childArguments;
  IsolationHooks hooks;
};

// The most children runIsolatedAtOnce keeps running at once, whatever it is asked.
inline constexpr size_t mostIsolatedAtOnce = 32;

// Every task in a child of its own, as runIsolated runs one, with at most `atOnce` children
// running at a time, started in the tasks' order, all from the caller's thread (so that no
// child is forked from a process with threads of its own). `onEnded` hears each outcome, with
// the task's place and the seconds from its child's start to its end, as soon as that child
// has ended: in whatever order they end. Each child keeps its own limits, so the children at
// once hold at most `atOnce` times one child's memory.
void runIsolatedAtOnce(const std::vector<IsolatedTask>& tasks, size_t atOnce,
                       const std::function<void(size_t task, IsolatedOutcome outcome, double seconds)>& onEnded);

// Ends every running child and all they started at once; safe in a signal handler, for a
// parent that is about to end itself.
void stopIsolatedChildFromSignal();

// The child's side on Windows: no error dialogs, a crash ends the process with the exception's
// code for the parent to name, and records go to the channel the handshake named. Call first
// thing in the child; outside one it does nothing.
void prepareIsolatedChild();
void answerIsolated(const nlohmann::json& result);
// Said by the work while it runs. A note tells a death where it came ("when opening the
// library"); progress keeps a run limited from its latest progress alive as long as `done`
// grows. Both do nothing outside an isolated child.
void noteIsolated(const std::string& what);
// The note a child gives before it loads the library, for the parent to tell a death at load.
inline constexpr const char* loadingLibraryNote = "loading the library";
void reportIsolatedProgress(int64_t done);
// "access violation", "stack overflow", ... for a Windows exception code.
const char* exceptionName(unsigned long code);
