#include "host_kit/isolated_call.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "host_kit/child_limits.h"
#include "host_kit/child_listener.h"
#include "host_kit/child_records.h"
#include "host_kit/run_key.h"

#if defined(_WIN32)
#define PSAPI_VERSION 2  // GetProcessMemoryInfo from kernel32 itself
#include <windows.h>
#include <psapi.h>

#include <cstdlib>

#include "host_kit/isolated_child.h"
#include "host_kit/utf8_paths.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "host_kit/child_confinement.h"
#include "host_kit/inherited_descriptors.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

uint64_t memoryBoundOf(const IsolationLimits& limits) {
  return limits.memoryBytes != 0 ? limits.memoryBytes : childMemoryLimit();
}

IsolatedOutcome notStarted(const std::string& why) {
  IsolatedOutcome outcome;
  outcome.ending = IsolatedOutcome::Ending::NotStarted;
  outcome.death = why;
  return outcome;
}

double secondsSince(Clock::time_point started) {
  return std::chrono::duration<double>(Clock::now() - started).count();
}

// How long a child waits between looks at it when nothing arrives: its end, its memory and its
// time left are seen at least this often.
constexpr int lookEveryMs = 20;

}  // namespace

#if defined(_WIN32)

namespace {

LONG WINAPI endWithExceptionCode(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

std::wstring quoted(const std::wstring& argument) {
  // CommandLineToArgvW's rules: backslashes double only before a quote.
  std::wstring text = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  text.append(2 * backslashes, L'\\');
  return text + L"\"";
}

bool childPrepared = false;  // set in an isolated child only
// The jobs holding the children that run now, a slot for each, for a console handler ending
// this process.
HANDLE volatile runningJobs[mostIsolatedAtOnce] = {};
// Set by a console handler (a thread of its own) that is ending this process: the child's end
// is then no outcome to report.
volatile LONG endingBySignal = 0;

void sendRecord(const std::string& line) {
  if (!childPrepared) return;
  DWORD written = 0;
  for (size_t sent = 0; sent < line.size(); sent += written)
    if (!WriteFile(static_cast<HANDLE>(isolatedChildRecords()), line.data() + sent,
                   static_cast<DWORD>(line.size() - sent), &written, nullptr) ||
        written == 0)
      return;
}

// Reads whatever has arrived on a pipe without waiting for more; into the records or the
// module's output.
void drainPipe(HANDLE pipe, ChildListener& listener, bool records) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
    char chunk[65536];
    DWORD got = 0;
    if (!ReadFile(pipe, chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr) || got == 0) return;
    if (records)
      listener.records(chunk, got);
    else
      listener.output(chunk, got);
  }
}

// A job that ends every process in it when its last handle closes, this process's ending
// included, and bounds each one's memory.
HANDLE confiningJob(uint64_t memoryBytes) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (memoryBytes > 0 && memoryBytes <= SIZE_MAX) {
    limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.ProcessMemoryLimit = static_cast<SIZE_T>(memoryBytes);
  }
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    // A system without the memory bound still gets the rest.
    limits.BasicLimitInformation.LimitFlags &= ~static_cast<DWORD>(JOB_OBJECT_LIMIT_PROCESS_MEMORY);
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  return job;
}

// The most memory the child has committed, as far as the system says: its peak and present
// commit, and the job's peak. The job alone enforces the bound, but wine keeps neither the
// bound nor the job's peak; its figures for the process are the best there are.
uint64_t committedMemoryOf(HANDLE process, HANDLE job) {
  uint64_t most = 0;
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters))
    most = std::max<uint64_t>({counters.PeakPagefileUsage, counters.PagefileUsage, counters.PrivateUsage});
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  if (job != nullptr && QueryInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr))
    most = std::max<uint64_t>({most, limits.PeakProcessMemoryUsed, limits.PeakJobMemoryUsed});
  return most;
}

}  // namespace

const char* exceptionName(unsigned long code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_BREAKPOINT: return "breakpoint";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "misaligned data";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    default: return "exception";
  }
}

void stopIsolatedChildFromSignal() {
  InterlockedExchange(&endingBySignal, 1);
  for (HANDLE volatile& slot : runningJobs)
    if (HANDLE job = slot) TerminateJobObject(job, 1);
}

void prepareIsolatedChild() {
  if (childPrepared || !isIsolatedChild()) return;
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(endWithExceptionCode);
  // Ctrl+C is the parent's to answer (under wine a SIGINT to the process group reaches every
  // process in it): it ends this child with all it started, once its own temporaries are gone.
  SetConsoleCtrlHandler(nullptr, TRUE);
  childPrepared = true;
}

void noteIsolated(const std::string& what) {
  if (childPrepared) sendRecord(encodeNote(isolatedChildKey(), what));
}
void reportIsolatedProgress(int64_t done) {
  if (childPrepared) sendRecord(encodeProgress(isolatedChildKey(), done));
}
void answerIsolated(const nlohmann::json& result) {
  std::fflush(nullptr);
  if (childPrepared) sendRecord(encodeResult(isolatedChildKey(), result));
}

namespace {

// One child from its start to its outcome, looked at a step at a time, so that one thread
// keeps several running.
class RunningChild {
 public:
  explicit RunningChild(const IsolatedTask& task);
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  bool ended() const { return done; }
  double secondsLeft() const { return listener ? listener->secondsLeft(startedAt) : 0.0; }
  HANDLE process() const { return child.hProcess; }
  // One look: waits up to `mostMs` (0: none) for the child to end, and takes what it wrote.
  void advance(int mostMs);
  // Once ended: how it came out.
  IsolatedOutcome finish();
  double seconds() const { return secondsSince(firstAt); }

 private:
  const IsolationLimits limits;
  const IsolationHooks hooks;
  const Clock::time_point firstAt = Clock::now();
  Clock::time_point startedAt = firstAt;
  IsolatedOutcome early;  // a child never started, or work done here
  bool done = true;       // until the child runs
  PROCESS_INFORMATION child{};
  HANDLE job = nullptr, recordsRead = nullptr, outputRead = nullptr;
  int slot = -1;
  uint64_t memoryBound = 0, largestSeen = 0;
  bool timedOut = false, overBound = false;
  std::optional<ChildListener> listener;
};

RunningChild::RunningChild(const IsolatedTask& task) : limits(task.limits), hooks(task.hooks) {
  if (task.childArguments.empty()) {
    early.result = task.work();
    return;
  }
  const std::string key = freshRunKey();
  if (key.empty()) {
    early = notStarted("no random key for the child's records from the system");
    return;
  }
  wchar_t executable[MAX_PATH];
  if (GetModuleFileNameW(nullptr, executable, MAX_PATH) == 0) {
    early = notStarted("no child process could be prepared");
    return;
  }
  // The records and the child's standard output and error: two pipes this process reads; its
  // input is nothing. Their child ends are the only handles made inheritable, and only until
  // the child is started, so no other child ever holds them.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE recordsWrite = nullptr, outputWrite = nullptr;
  if (!CreatePipe(&recordsRead, &recordsWrite, &inherited, 0)) {
    early = notStarted("no pipe for the child's records");
    return;
  }
  if (!CreatePipe(&outputRead, &outputWrite, &inherited, 0)) {
    CloseHandle(recordsRead);
    CloseHandle(recordsWrite);
    early = notStarted("no pipe for the child's output");
    return;
  }
  SetHandleInformation(recordsRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
  memoryBound = memoryLimitEnforced() ? windowsChildMemoryBound(memoryBoundOf(limits)) : 0;
  job = confiningJob(memoryBound);

  // Wide throughout, so that the child gets every name whatever characters it has (it reads
  // its command line as wide text too).
  std::wstring commandLine = quoted(executable);
  for (const std::string& argument : task.childArguments) commandLine += L" " + quoted(wideFromUtf8(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = outputWrite;
  startup.hStdError = outputWrite;
  std::fflush(stdout);
  std::fflush(stderr);
  HANDLE proof = static_cast<HANDLE>(isolatedChildProof(key));
  const std::wstring handshake = wideFromUtf8(isolatedChildHandshake(recordsWrite, proof, key));
  SetEnvironmentVariableW(isolatedChildVariable, handshake.c_str());
  const BOOL started = proof != nullptr && CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                                          CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP, nullptr,
                                                          nullptr, &startup, &child);
  const DWORD startError = GetLastError();
  SetEnvironmentVariableW(isolatedChildVariable, nullptr);
  CloseHandle(outputWrite);
  CloseHandle(recordsWrite);
  if (proof != nullptr) CloseHandle(proof);
  if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
  if (!started) {
    CloseHandle(outputRead);
    CloseHandle(recordsRead);
    if (job != nullptr) CloseHandle(job);
    child = {};
    early = notStarted("no child process could be started (error " + std::to_string(startError) + ")");
    return;
  }
  // In the job before it runs a single instruction of its own.
  if (job != nullptr && !AssignProcessToJobObject(job, child.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  for (int k = 0; k < static_cast<int>(mostIsolatedAtOnce) && job != nullptr; ++k)
    if (runningJobs[k] == nullptr) {
      runningJobs[k] = job;
      slot = k;
      break;
    }
  ResumeThread(child.hThread);
  listener.emplace(limits, hooks, key);
  startedAt = Clock::now();
  done = false;
}

void RunningChild::advance(int mostMs) {
  if (done) return;
  const double left = listener->secondsLeft(startedAt);
  const DWORD wait = left <= 0 || mostMs <= 0 ? 0 : static_cast<DWORD>(std::min(left * 1000.0, static_cast<double>(mostMs))) + 1;
  const DWORD waited = WaitForSingleObject(child.hProcess, wait);
  drainPipe(outputRead, *listener, false);
  drainPipe(recordsRead, *listener, true);
  if (waited == WAIT_OBJECT_0) {
    done = true;
    return;
  }
  // Sampled as it runs: once it has ended its figures may be gone.
  if (memoryBound > 0) largestSeen = std::max(largestSeen, committedMemoryOf(child.hProcess, job));
  // Past the bound the job did not hold it to (wine's does not): ended here.
  overBound = memoryBound > 0 && largestSeen > memoryBound;
  if (overBound || listener->secondsLeft(startedAt) <= 0) {
    timedOut = !overBound;
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, INFINITE);
    done = true;
  }
}

IsolatedOutcome RunningChild::finish() {
  if (!listener) return early;
  IsolatedOutcome outcome;
  if (memoryBound > 0) largestSeen = std::max(largestSeen, committedMemoryOf(child.hProcess, job));
  // This process is being ended by a signal, which ended the child: nothing is to be said.
  if (endingBySignal != 0) Sleep(INFINITE);
  // Whatever the child started ends with it; what is in the pipes arrived before.
  if (job != nullptr) TerminateJobObject(job, 1);
  if (slot >= 0) runningJobs[slot] = nullptr;
  drainPipe(outputRead, *listener, false);
  drainPipe(recordsRead, *listener, true);
  DWORD exitCode = 0;
  GetExitCodeProcess(child.hProcess, &exitCode);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  CloseHandle(outputRead);
  CloseHandle(recordsRead);
  if (job != nullptr) CloseHandle(job);
  // A child found near its memory bound died of it, whatever it died with: a failed allocation
  // leaves no trace of its own.
  const bool atMemoryBound =
      overBound || (!timedOut && memoryBound > 0 && exitCode != 0 && largestSeen >= memoryBound / 4 * 3);
  if (atMemoryBound) {
    outcome.ending = IsolatedOutcome::Ending::LimitReached;
    outcome.exitStatus = static_cast<int>(exitCode);
    outcome.death = memoryLimitText(memoryBound);
  } else if (!timedOut) {
    char text[96];
    if (exitCode >= 0x80000000u) {
      outcome.ending = IsolatedOutcome::Ending::Crashed;
      outcome.exceptionCode = exitCode;
      std::snprintf(text, sizeof text, "exception 0x%08lX (%s)", static_cast<unsigned long>(exitCode), exceptionName(exitCode));
    } else {
      outcome.ending = IsolatedOutcome::Ending::Exited;
      outcome.exitStatus = static_cast<int>(exitCode);
      std::snprintf(text, sizeof text, "exit status %lu", static_cast<unsigned long>(exitCode));
    }
    outcome.death = text;
  }
  listener->settle(outcome, timedOut);
  return outcome;
}

// Waits up to `mostMs` for one of the children to end.
void waitForAny(const std::vector<RunningChild*>& children, int mostMs) {
  HANDLE processes[MAXIMUM_WAIT_OBJECTS];
  DWORD count = 0;
  for (const RunningChild* child : children)
    if (!child->ended() && count < MAXIMUM_WAIT_OBJECTS) processes[count++] = child->process();
  if (count > 0) WaitForMultipleObjects(count, processes, FALSE, static_cast<DWORD>(mostMs));
}

}  // namespace

#else

namespace {

// Set in a forked child only.
int childRecords = -1;
std::string childKey;
// A slot for each child that runs now: its keeper, its worker once known, and this process's
// ends of its pipes (the lifeline's write end, which the slot owns, and the two read ends).
// Fixed room, read by a signal handler and, in a child just forked, closed without allocating.
struct RunningSlot {
  volatile pid_t keeper = 0;
  volatile pid_t worker = 0;
  volatile int lifeline = -1;
  volatile int records = -1;
  volatile int output = -1;

  void clear() {
    keeper = 0;
    worker = 0;
    lifeline = -1;
    records = -1;
    output = -1;
  }
};
RunningSlot runningSlots[mostIsolatedAtOnce];

// In a child just forked: the other children's pipes are no business of its module's (it could
// read another's records or hold its lifeline), and nothing of theirs is its to end.
void forgetOtherChildren() {
  for (RunningSlot& slot : runningSlots) {
    for (const int fd : {static_cast<int>(slot.lifeline), static_cast<int>(slot.records), static_cast<int>(slot.output)})
      if (fd >= 0) close(fd);
    slot.clear();
  }
}

void sendRecord(const std::string& line) {
  if (childRecords < 0) return;
  for (size_t sent = 0; sent < line.size();) {
    const ssize_t n = write(childRecords, line.data() + sent, line.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Reads what is there; false once the other end is closed (or the pipe is broken).
bool readInto(int fd, ChildListener& listener, bool records) {
  char chunk[65536];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  if (records)
    listener.records(chunk, static_cast<size_t>(n));
  else
    listener.output(chunk, static_cast<size_t>(n));
  return true;
}

// A descriptor number for the records far from the low ones a module uses or guesses, picked
// by the key so that it differs from run to run; -1 keeps the one there is.
int recordsDescriptorFor(const std::string& key) {
  rlimit open{};
  if (getrlimit(RLIMIT_NOFILE, &open) != 0 || open.rlim_cur < 128) return -1;
  const int top = static_cast<int>(std::min<rlim_t>(open.rlim_cur, 4096)) - 1;
  const int span = std::max(1, top / 4);
  return top - static_cast<int>(std::strtoul(key.substr(0, 6).c_str(), nullptr, 16) % static_cast<unsigned long>(span));
}

// The child's end: records on their own pipe; standard output and error into the other, so
// that nothing the module prints reaches the parent's streams, its reports or its WAVs.
[[noreturn]] void runAsChild(const IsolatedWork& work, const IsolationLimits& limits, const std::string& key,
                             pid_t parent, int recordPipe, int outputPipe, int lifeline) {
  // The parent's handlers clean up the parent's files; the child only ever stops.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE, SIGXCPU, SIGXFSZ})
    ::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!confineChild(parent, lifeline)) _exit(70);
  const int wanted = recordsDescriptorFor(key);
  if (wanted > 2 && wanted != recordPipe) {
    const int moved = fcntl(recordPipe, F_DUPFD_CLOEXEC, wanted);
    if (moved >= 0) {
      close(recordPipe);
      recordPipe = moved;
    }
  }
  fcntl(recordPipe, F_SETFD, FD_CLOEXEC);
  childRecords = recordPipe;
  childKey = key;
  const int nothing = open("/dev/null", O_RDONLY);
  if (nothing >= 0 && nothing != 0) {
    dup2(nothing, 0);
    close(nothing);
  }
  dup2(outputPipe, 1);
  dup2(outputPipe, 2);
  if (outputPipe > 2) close(outputPipe);
  closeInheritedDescriptors();
  applyChildLimits(memoryBoundOf(limits), limits.fromLatestProgress ? 0.0 : limits.seconds, limits.fileBytes);
  try {
    const nlohmann::json result = work();
    std::fflush(nullptr);
    sendRecord(encodeResult(childKey, result));
  } catch (...) {
    _exit(70);  // no result: the parent reports how the child ended
  }
  _exit(0);
}

double cpuSecondsOf(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void closeBoth(int pair[2]) {
  close(pair[0]);
  close(pair[1]);
}

}  // namespace

void stopIsolatedChildFromSignal() {
  // The keepers end the rest as their lifelines break; the workers' groups go at once.
  for (RunningSlot& slot : runningSlots) {
    if (const pid_t worker = slot.worker; worker > 0) kill(-worker, SIGKILL);
    if (const int lifeline = slot.lifeline; lifeline >= 0) {
      slot.lifeline = -1;
      close(lifeline);
    }
  }
}

void prepareIsolatedChild() {}
void answerIsolated(const nlohmann::json&) {}
const char* exceptionName(unsigned long) { return "exception"; }
void noteIsolated(const std::string& what) {
  if (childRecords >= 0) sendRecord(encodeNote(childKey, what));
}
void reportIsolatedProgress(int64_t done) {
  if (childRecords >= 0) sendRecord(encodeProgress(childKey, done));
}

namespace {

// One child from its fork to its outcome, looked at a step at a time, so that one thread
// keeps several running.
class RunningChild {
 public:
  explicit RunningChild(const IsolatedTask& task);
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  bool ended() const { return done; }
  double secondsLeft() const { return listener ? listener->secondsLeft(startedAt) : 0.0; }
  // What a wait for any child's news watches of this one's.
  void addWaits(std::vector<pollfd>& waits) const;
  // One look: waits up to `mostMs` (0: none) for what it writes, and sees whether it ended.
  void advance(int mostMs);
  // Once ended: its processes ended and how it came out.
  IsolatedOutcome finish();
  double seconds() const { return secondsSince(startedAt); }

 private:
  const IsolationLimits limits;
  const IsolationHooks hooks;
  const Clock::time_point startedAt = Clock::now();
  IsolatedOutcome early;  // a child never started
  bool done = true;       // until the child runs
  int records[2] = {-1, -1}, output[2] = {-1, -1};
  pid_t child = 0, worker = 0;
  RunningSlot* slot = nullptr;
  std::vector<pid_t> earlier;
  uint64_t memoryBound = 0, largestSeen = 0;
  bool recordsOpen = true, outputOpen = true, exited = false, timedOut = false;
  int status = 0;
  rusage usage{};
  std::optional<ChildListener> listener;
};

RunningChild::RunningChild(const IsolatedTask& task) : limits(task.limits), hooks(task.hooks) {
  const std::string key = freshRunKey();
  if (key.empty()) {
    early = notStarted("no random key for the child's records from the system");
    return;
  }
  for (RunningSlot& free : runningSlots)
    if (free.keeper == 0 && free.lifeline < 0) {
      slot = &free;
      break;
    }
  if (slot == nullptr) {
    early = notStarted("no room for another child at once");
    return;
  }
  int lifeline[2];
  if (pipe2(records, O_CLOEXEC) != 0) {
    early = notStarted(std::string("no pipe: ") + std::strerror(errno));
    return;
  }
  if (pipe2(output, O_CLOEXEC) != 0) {
    closeBoth(records);
    early = notStarted(std::string("no pipe: ") + std::strerror(errno));
    return;
  }
  if (pipe2(lifeline, O_CLOEXEC) != 0) {
    closeBoth(records);
    closeBoth(output);
    early = notStarted(std::string("no pipe: ") + std::strerror(errno));
    return;
  }
  becomeSubreaper();
  earlier = childrenNow();
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t parent = getpid();
  child = fork();
  if (child == 0) {
    close(records[0]);
    close(output[0]);
    close(lifeline[1]);
    forgetOtherChildren();
    runAsChild(task.work, limits, key, parent, records[1], output[1], lifeline[0]);
  }
  close(records[1]);
  close(output[1]);
  close(lifeline[0]);
  if (child < 0) {
    const std::string why = std::string("no child process: ") + std::strerror(errno);
    close(records[0]);
    close(output[0]);
    close(lifeline[1]);
    early = notStarted(why);
    return;
  }
  setpgid(child, child);  // as the child does itself: whichever comes first
  slot->keeper = child;
  slot->lifeline = lifeline[1];
  slot->records = records[0];
  slot->output = output[0];
  listener.emplace(limits, hooks, key);
  memoryBound = memoryLimitEnforced() ? memoryBoundOf(limits) : 0;
  done = false;
}

void RunningChild::addWaits(std::vector<pollfd>& waits) const {
  if (done) return;
  if (recordsOpen) waits.push_back({records[0], POLLIN, 0});
  if (outputOpen) waits.push_back({output[0], POLLIN, 0});
}

void RunningChild::advance(int mostMs) {
  if (done) return;
  const double left = listener->secondsLeft(startedAt);
  if (left <= 0) {
    timedOut = true;
    done = true;
    return;
  }
  pollfd ready[2] = {{recordsOpen ? records[0] : -1, POLLIN, 0}, {outputOpen ? output[0] : -1, POLLIN, 0}};
  const int waitMs = mostMs <= 0 ? 0 : static_cast<int>(std::min(left * 1000.0, static_cast<double>(mostMs))) + 1;
  if (recordsOpen || outputOpen)
    poll(ready, 2, waitMs);
  else if (waitMs > 0)
    usleep(static_cast<useconds_t>(waitMs) * 1000);
  if (recordsOpen && (ready[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) recordsOpen = readInto(records[0], *listener, true);
  if (outputOpen && (ready[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) outputOpen = readInto(output[0], *listener, false);
  if (worker == 0 && (worker = workerOf(child)) > 0) slot->worker = worker;
  if (memoryBound > 0 && worker > 0) largestSeen = std::max(largestSeen, memoryOf(worker).addressSpace);
  if (wait4(child, &status, WNOHANG, &usage) == child) exited = done = true;
}

IsolatedOutcome RunningChild::finish() {
  if (!listener) return early;
  // The lifeline broken, the keeper ends the worker with all it started, and then itself; one
  // that does not within a second (a module stopped it) is ended here. What its processes
  // write after the child has ended is not waited for: they are ended with it.
  if (const int lifeline = slot->lifeline; lifeline >= 0) {
    slot->lifeline = -1;
    close(lifeline);
  }
  for (int waitedMs = 0; !exited; waitedMs += 5) {
    if (waitedMs == 1000) {
      if (worker > 0) kill(-worker, SIGKILL);
      kill(child, SIGKILL);
    }
    const pid_t waited = wait4(child, &status, waitedMs >= 1000 ? 0 : WNOHANG, &usage);
    if (waited == child) exited = true;
    else if (waited < 0 && errno != EINTR) break;
    else if (waited == 0) usleep(5000);
  }
  // Whatever is left (a keeper the module killed leaves its charges to this process), but
  // never the keepers of the children still running beside this one.
  slot->clear();
  for (const RunningSlot& other : runningSlots)
    if (const pid_t keeper = other.keeper; keeper > 0) earlier.push_back(keeper);
  endChildProcesses(child, worker, earlier);
  // Whatever is still in the pipes arrived before the end; the writers are gone, so it is at
  // most what the pipes hold.
  for (bool more = recordsOpen; more;) {
    pollfd rest{records[0], POLLIN, 0};
    more = poll(&rest, 1, 0) > 0 && readInto(records[0], *listener, true);
  }
  for (bool more = outputOpen; more;) {
    pollfd rest{output[0], POLLIN, 0};
    more = poll(&rest, 1, 0) > 0 && readInto(output[0], *listener, false);
  }
  close(records[0]);
  close(output[0]);
  IsolatedOutcome outcome;
  if (!timedOut) {
    // A child found near its memory bound (sampled as it ran: a failed allocation leaves no
    // trace of its own) died of it, whatever the signal or status it died with.
    const bool atMemoryBound = memoryBound > 0 && largestSeen >= memoryBound / 4 * 3;
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const std::string limit =
        WIFSIGNALED(status)
            ? limitSignalText(WTERMSIG(status), cpuSecondsOf(usage), limits.fromLatestProgress ? 0.0 : limits.seconds,
                              limits.fileBytes)
            : "";
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
    if (!limit.empty() || (atMemoryBound && !clean)) {
      outcome.ending = IsolatedOutcome::Ending::LimitReached;
      outcome.death = !limit.empty() ? limit : memoryLimitText(memoryBound);
    } else if (WIFSIGNALED(status)) {
      outcome.ending = IsolatedOutcome::Ending::Crashed;
      outcome.death = "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    } else {
      outcome.ending = IsolatedOutcome::Ending::Exited;
      outcome.death = "exit status " + std::to_string(WEXITSTATUS(status));
    }
  }
  listener->settle(outcome, timedOut);
  return outcome;
}

// Waits up to `mostMs` for news from any of the children: a record, a line, or a child's
// pipes closing as it ends.
void waitForAny(const std::vector<RunningChild*>& children, int mostMs) {
  std::vector<pollfd> waits;
  for (const RunningChild* child : children) child->addWaits(waits);
  if (waits.empty())
    usleep(static_cast<useconds_t>(mostMs) * 1000);
  else
    poll(waits.data(), waits.size(), mostMs);
}

}  // namespace

#endif

IsolatedOutcome runIsolated(const IsolatedWork& work, const IsolationLimits& limits,
                            const std::vector<std::string>& childArguments, const IsolationHooks& hooks) {
  RunningChild child({work, limits, childArguments, hooks});
  while (!child.ended()) child.advance(lookEveryMs);
  return child.finish();
}

void runIsolatedAtOnce(const std::vector<IsolatedTask>& tasks, size_t atOnce,
                       const std::function<void(size_t task, IsolatedOutcome outcome, double seconds)>& onEnded) {
  atOnce = std::clamp<size_t>(atOnce, 1, mostIsolatedAtOnce);
  struct Running {
    size_t task;
    std::unique_ptr<RunningChild> child;
  };
  std::vector<Running> running;
  size_t next = 0;
  while (next < tasks.size() || !running.empty()) {
    while (running.size() < atOnce && next < tasks.size()) {
      running.push_back({next, std::make_unique<RunningChild>(tasks[next])});
      ++next;
    }
    bool anyEnded = false;
    for (size_t k = 0; k < running.size();) {
      if (!running[k].child->ended()) {
        ++k;
        continue;
      }
      Running ended = std::move(running[k]);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
      IsolatedOutcome outcome = ended.child->finish();
      onEnded(ended.task, std::move(outcome), ended.child->seconds());
      anyEnded = true;
    }
    if (anyEnded) continue;  // the next ones start before anything is waited for
    if (running.size() == 1) {
      running.front().child->advance(lookEveryMs);
      continue;
    }
    std::vector<RunningChild*> children;
    double soonest = lookEveryMs / 1000.0;
    for (const Running& each : running) {
      children.push_back(each.child.get());
      soonest = std::min(soonest, each.child->secondsLeft());
    }
    waitForAny(children, soonest <= 0 ? 0 : static_cast<int>(soonest * 1000.0) + 1);
    for (RunningChild* child : children) child->advance(0);
  }
}
