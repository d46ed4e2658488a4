#include "host_kit/isolated_call.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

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

bool childPrepared = false;            // set in an isolated child only
HANDLE volatile runningJob = nullptr;  // the job holding the parent's child while it runs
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
  if (HANDLE job = runningJob) TerminateJobObject(job, 1);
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

IsolatedOutcome runIsolated(const IsolatedWork& work, const IsolationLimits& limits,
                            const std::vector<std::string>& childArguments, const IsolationHooks& hooks) {
  IsolatedOutcome outcome;
  if (childArguments.empty()) {
    outcome.result = work();
    return outcome;
  }
  const std::string key = freshRunKey();
  if (key.empty()) return notStarted("no random key for the child's records from the system");
  wchar_t executable[MAX_PATH];
  if (GetModuleFileNameW(nullptr, executable, MAX_PATH) == 0) return notStarted("no child process could be prepared");
  // The records and the child's standard output and error: two pipes this process reads; its
  // input is nothing.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE recordsRead = nullptr, recordsWrite = nullptr, outputRead = nullptr, outputWrite = nullptr;
  if (!CreatePipe(&recordsRead, &recordsWrite, &inherited, 0)) return notStarted("no pipe for the child's records");
  if (!CreatePipe(&outputRead, &outputWrite, &inherited, 0)) {
    CloseHandle(recordsRead);
    CloseHandle(recordsWrite);
    return notStarted("no pipe for the child's output");
  }
  SetHandleInformation(recordsRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
  const uint64_t memoryBound = memoryLimitEnforced() ? windowsChildMemoryBound(memoryBoundOf(limits)) : 0;
  HANDLE job = confiningJob(memoryBound);

  // Wide throughout, so that the child gets every name whatever characters it has (it reads
  // its command line as wide text too).
  std::wstring commandLine = quoted(executable);
  for (const std::string& argument : childArguments) commandLine += L" " + quoted(wideFromUtf8(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = outputWrite;
  startup.hStdError = outputWrite;
  PROCESS_INFORMATION child{};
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
    return notStarted("no child process could be started (error " + std::to_string(startError) + ")");
  }
  // In the job before it runs a single instruction of its own.
  if (job != nullptr && !AssignProcessToJobObject(job, child.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  runningJob = job;
  ResumeThread(child.hThread);
  ChildListener listener(limits, hooks, key);
  const auto startedAt = Clock::now();
  bool timedOut = false, overBound = false;
  uint64_t largestSeen = 0;
  for (;;) {
    const double left = listener.secondsLeft(startedAt);
    const DWORD wait = left <= 0 ? 0 : static_cast<DWORD>(std::min(left * 1000.0, 20.0)) + 1;
    const DWORD waited = WaitForSingleObject(child.hProcess, wait);
    drainPipe(outputRead, listener, false);
    drainPipe(recordsRead, listener, true);
    if (waited == WAIT_OBJECT_0) break;
    // Sampled as it runs: once it has ended its figures may be gone.
    if (memoryBound > 0) largestSeen = std::max(largestSeen, committedMemoryOf(child.hProcess, job));
    // Past the bound the job did not hold it to (wine's does not): ended here.
    overBound = memoryBound > 0 && largestSeen > memoryBound;
    if (overBound || listener.secondsLeft(startedAt) <= 0) {
      timedOut = !overBound;
      TerminateProcess(child.hProcess, 1);
      WaitForSingleObject(child.hProcess, INFINITE);
      break;
    }
  }
  if (memoryBound > 0) largestSeen = std::max(largestSeen, committedMemoryOf(child.hProcess, job));
  // This process is being ended by a signal, which ended the child: nothing is to be said.
  if (endingBySignal != 0) Sleep(INFINITE);
  // Whatever the child started ends with it; what is in the pipes arrived before.
  if (job != nullptr) TerminateJobObject(job, 1);
  runningJob = nullptr;
  drainPipe(outputRead, listener, false);
  drainPipe(recordsRead, listener, true);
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
  listener.settle(outcome, timedOut);
  return outcome;
}

#else

namespace {

// Set in a forked child only.
int childRecords = -1;
std::string childKey;
// While a child runs: the write end of its keeper's lifeline, and its worker once known.
volatile int runningLifeline = -1;
volatile pid_t runningWorker = 0;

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
  // The keeper ends the rest as the lifeline breaks; the worker's group goes at once.
  if (const pid_t worker = runningWorker; worker > 0) kill(-worker, SIGKILL);
  if (const int lifeline = runningLifeline; lifeline >= 0) {
    runningLifeline = -1;
    close(lifeline);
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

IsolatedOutcome runIsolated(const IsolatedWork& work, const IsolationLimits& limits,
                            const std::vector<std::string>&, const IsolationHooks& hooks) {
  const std::string key = freshRunKey();
  if (key.empty()) return notStarted("no random key for the child's records from the system");
  int records[2], output[2], lifeline[2];
  if (pipe2(records, O_CLOEXEC) != 0) return notStarted(std::string("no pipe: ") + std::strerror(errno));
  if (pipe2(output, O_CLOEXEC) != 0) {
    closeBoth(records);
    return notStarted(std::string("no pipe: ") + std::strerror(errno));
  }
  if (pipe2(lifeline, O_CLOEXEC) != 0) {
    closeBoth(records);
    closeBoth(output);
    return notStarted(std::string("no pipe: ") + std::strerror(errno));
  }
  becomeSubreaper();
  const std::vector<pid_t> earlier = childrenNow();
  std::fflush(stdout);
  std::fflush(stderr);
  const auto started = Clock::now();
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    close(records[0]);
    close(output[0]);
    close(lifeline[1]);
    runAsChild(work, limits, key, parent, records[1], output[1], lifeline[0]);
  }
  close(records[1]);
  close(output[1]);
  close(lifeline[0]);
  if (child < 0) {
    const std::string why = std::string("no child process: ") + std::strerror(errno);
    close(records[0]);
    close(output[0]);
    close(lifeline[1]);
    return notStarted(why);
  }
  setpgid(child, child);  // as the child does itself: whichever comes first
  ChildListener listener(limits, hooks, key);
  runningLifeline = lifeline[1];
  pid_t worker = 0;
  const uint64_t memoryBound = memoryLimitEnforced() ? memoryBoundOf(limits) : 0;
  uint64_t largestSeen = 0;
  bool recordsOpen = true, outputOpen = true, ended = false, timedOut = false;
  int status = 0;
  rusage usage{};
  // Until the child has ended. What its processes write after that is not waited for: they
  // are ended with it.
  while (!ended) {
    if (listener.secondsLeft(started) <= 0) {
      timedOut = true;
      break;
    }
    pollfd ready[2] = {{recordsOpen ? records[0] : -1, POLLIN, 0}, {outputOpen ? output[0] : -1, POLLIN, 0}};
    const int waitMs = static_cast<int>(std::min(listener.secondsLeft(started) * 1000.0, 20.0)) + 1;
    if (recordsOpen || outputOpen)
      poll(ready, 2, waitMs);
    else
      usleep(static_cast<useconds_t>(waitMs) * 1000);
    if (recordsOpen && (ready[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) recordsOpen = readInto(records[0], listener, true);
    if (outputOpen && (ready[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) outputOpen = readInto(output[0], listener, false);
    if (worker == 0 && (worker = workerOf(child)) > 0) runningWorker = worker;
    if (memoryBound > 0 && worker > 0) largestSeen = std::max(largestSeen, memoryOf(worker).addressSpace);
    if (wait4(child, &status, WNOHANG, &usage) == child) ended = true;
  }
  // The lifeline broken, the keeper ends the worker with all it started, and then itself; one
  // that does not within a second (a module stopped it) is ended here.
  runningLifeline = -1;
  close(lifeline[1]);
  for (int waitedMs = 0; !ended; waitedMs += 5) {
    if (waitedMs == 1000) {
      if (worker > 0) kill(-worker, SIGKILL);
      kill(child, SIGKILL);
    }
    const pid_t waited = wait4(child, &status, waitedMs >= 1000 ? 0 : WNOHANG, &usage);
    if (waited == child) ended = true;
    else if (waited < 0 && errno != EINTR) break;
    else if (waited == 0) usleep(5000);
  }
  // Whatever is left (a keeper the module killed leaves its charges to this process).
  endChildProcesses(child, worker, earlier);
  runningWorker = 0;
  // Whatever is still in the pipes arrived before the end; the writers are gone, so it is at
  // most what the pipes hold.
  for (bool more = recordsOpen; more;) {
    pollfd rest{records[0], POLLIN, 0};
    more = poll(&rest, 1, 0) > 0 && readInto(records[0], listener, true);
  }
  for (bool more = outputOpen; more;) {
    pollfd rest{output[0], POLLIN, 0};
    more = poll(&rest, 1, 0) > 0 && readInto(output[0], listener, false);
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
  listener.settle(outcome, timedOut);
  return outcome;
}

#endif
