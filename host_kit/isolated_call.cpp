#include "host_kit/isolated_call.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "host_kit/child_records.h"

#if defined(_WIN32)
#include <windows.h>

#include "host_kit/utf8_paths.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point started) {
  return std::chrono::duration<double>(Clock::now() - started).count();
}

std::string limitText(const IsolationLimits& limits) {
  char text[64];
  std::snprintf(text, sizeof text, limits.fromLatestProgress ? "no progress for %g s" : "no result within %g s",
                limits.seconds);
  return text;
}

// What the parent has heard from one child: its records and its output, as they come.
class ChildListener {
 public:
  ChildListener(const IsolationLimits& limits, const IsolationHooks& hooks)
      : limits(limits), hooks(hooks), lastSign(Clock::now()) {}

  void records(const char* data, size_t size) {
    reader.feed(data, size);
    while (std::optional<ChildRecord> record = reader.next()) {
      switch (record->kind) {
        case ChildRecord::Kind::Note:
          note = record->note;
          break;
        case ChildRecord::Kind::Progress:
          lastSign = Clock::now();
          if (hooks.progress) hooks.progress(record->done);
          break;
        case ChildRecord::Kind::Result:
          result = record->value;
          returned = true;
          break;
      }
    }
  }

  // The module's own bytes, passed on a line at a time; a line is cut at a length no reader
  // wants on one line.
  void output(const char* data, size_t size) {
    constexpr size_t longestLine = 4096;
    for (size_t k = 0; k < size; ++k) {
      if (data[k] == '\n' || outputLine.size() >= longestLine) {
        flushOutput();
        if (data[k] == '\n') continue;
      }
      outputLine += data[k];
    }
  }
  void flushOutput() {
    if (outputLine.empty()) return;
    if (hooks.moduleOutput) hooks.moduleOutput(outputLine);
    outputLine.clear();
  }

  // Seconds left before the child counts as hung.
  double secondsLeft(Clock::time_point started) const {
    return limits.seconds - secondsSince(limits.fromLatestProgress ? std::max(started, lastSign) : started);
  }

  // How the child's run ends, once it has ended; fills in `outcome` unless it returned.
  void settle(IsolatedOutcome& outcome, bool timedOut) {
    flushOutput();
    reader.finish();
    if (!outcome.death.empty()) {  // ended already: signal, exception or exit, named by the caller
    } else if (timedOut) {
      outcome.ending = IsolatedOutcome::Ending::TimedOut;
      outcome.death = limitText(limits);
    }
    if (returned && !timedOut) {
      outcome = IsolatedOutcome{};
      outcome.result = result;
      return;
    }
    if (outcome.ending == IsolatedOutcome::Ending::Returned) {
      // It ended as if well, but never said it was done.
      outcome.ending = IsolatedOutcome::Ending::Exited;
    }
    if (!reader.problem().empty() && outcome.ending == IsolatedOutcome::Ending::Exited && outcome.exitStatus == 0) {
      outcome.ending = IsolatedOutcome::Ending::Garbled;
      outcome.death = reader.problem();
    }
    outcome.note = note;
  }

 private:
  const IsolationLimits& limits;
  const IsolationHooks& hooks;
  ChildRecordReader reader;
  Clock::time_point lastSign;
  std::string note, outputLine;
  nlohmann::json result;
  bool returned = false;
};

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

HANDLE childRecords = INVALID_HANDLE_VALUE;  // set in an isolated child only
HANDLE volatile runningChild = nullptr;      // the parent's child while it runs

void sendRecord(const std::string& line) {
  if (childRecords == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(childRecords, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// Reads whatever has arrived on a pipe without waiting for more.
void drainPipe(HANDLE pipe, ChildListener& listener) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
    char chunk[4096];
    DWORD got = 0;
    if (!ReadFile(pipe, chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr) || got == 0) return;
    listener.output(chunk, got);
  }
}

// Reads what the child appended to its record file since the last look.
void drainFile(HANDLE file, ChildListener& listener) {
  for (;;) {
    char chunk[4096];
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr) || got == 0) return;
    listener.records(chunk, got);
  }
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
  if (HANDLE child = runningChild) TerminateProcess(child, 1);
}

void prepareIsolatedChild(const std::string& resultFile) {
  if (childRecords != INVALID_HANDLE_VALUE) return;  // prepared already
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(endWithExceptionCode);
  childRecords = CreateFileW(wideFromUtf8(resultFile).c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void noteIsolated(const std::string& what) { sendRecord(encodeNote(what)); }
void reportIsolatedProgress(int64_t done) { sendRecord(encodeProgress(done)); }
void answerIsolated(const nlohmann::json& result) {
  std::fflush(nullptr);
  sendRecord(encodeResult(result));
}

IsolatedOutcome runIsolated(const IsolatedWork& work, const IsolationLimits& limits,
                            const std::vector<std::string>& childArguments, const IsolationHooks& hooks) {
  IsolatedOutcome outcome;
  if (childArguments.empty()) {
    outcome.result = work();
    return outcome;
  }
  const auto notStarted = [&](const std::string& why) {
    outcome.ending = IsolatedOutcome::Ending::NotStarted;
    outcome.death = why;
    return outcome;
  };
  // Wide throughout, so that the child gets every name whatever characters it has (it reads
  // its command line as wide text too).
  wchar_t folder[MAX_PATH], resultFile[MAX_PATH], executable[MAX_PATH];
  if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"mhc", 0, resultFile) == 0 ||
      GetModuleFileNameW(nullptr, executable, MAX_PATH) == 0)
    return notStarted("no child process could be prepared");
  HANDLE records = CreateFileW(resultFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (records == INVALID_HANDLE_VALUE) {
    DeleteFileW(resultFile);
    return notStarted("no child process could be prepared");
  }
  // The child's standard output and error are a pipe this process reads; its input is nothing.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outputRead = nullptr, outputWrite = nullptr;
  HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
  if (!CreatePipe(&outputRead, &outputWrite, &inherited, 0)) {
    CloseHandle(records);
    return notStarted("no pipe for the child's output");
  }
  SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);

  std::wstring commandLine = quoted(executable);
  for (const std::string& argument : childArguments) commandLine += L" " + quoted(wideFromUtf8(argument));
  commandLine += L" --result-file " + quoted(resultFile);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = outputWrite;
  startup.hStdError = outputWrite;
  PROCESS_INFORMATION child{};
  std::fflush(stdout);
  std::fflush(stderr);
  const BOOL started =
      CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
  const DWORD startError = GetLastError();
  CloseHandle(outputWrite);
  if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
  if (!started) {
    CloseHandle(outputRead);
    CloseHandle(records);
    return notStarted("no child process could be started (error " + std::to_string(startError) + ")");
  }
  ChildListener listener(limits, hooks);
  runningChild = child.hProcess;
  const auto startedAt = Clock::now();
  bool timedOut = false;
  for (;;) {
    const double left = listener.secondsLeft(startedAt);
    const DWORD wait = left <= 0 ? 0 : static_cast<DWORD>(std::min(left * 1000.0, 20.0)) + 1;
    const DWORD waited = WaitForSingleObject(child.hProcess, wait);
    drainPipe(outputRead, listener);
    drainFile(records, listener);
    if (waited == WAIT_OBJECT_0) break;
    if (listener.secondsLeft(startedAt) <= 0) {
      timedOut = true;
      TerminateProcess(child.hProcess, 1);
      WaitForSingleObject(child.hProcess, INFINITE);
      break;
    }
  }
  runningChild = nullptr;
  drainPipe(outputRead, listener);
  drainFile(records, listener);
  DWORD exitCode = 0;
  GetExitCodeProcess(child.hProcess, &exitCode);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  CloseHandle(outputRead);
  CloseHandle(records);  // deleted on close
  if (!timedOut) {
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

int childRecords = -1;            // set in a forked child only
volatile pid_t runningChild = 0;  // the parent's child while it runs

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

// The child's end: records on their own pipe; standard output and error into the other, so
// that nothing the module prints reaches the parent's streams, its reports or its WAVs.
[[noreturn]] void runAsChild(const IsolatedWork& work, int recordPipe, int outputPipe) {
  childRecords = recordPipe;
  const int nothing = open("/dev/null", O_RDONLY);
  if (nothing >= 0 && nothing != 0) {
    dup2(nothing, 0);
    close(nothing);
  }
  dup2(outputPipe, 1);
  dup2(outputPipe, 2);
  if (outputPipe > 2) close(outputPipe);
  // The parent's handlers clean up the parent's files; the child only ever stops.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
  try {
    const nlohmann::json result = work();
    std::fflush(nullptr);
    sendRecord(encodeResult(result));
  } catch (...) {
    _exit(70);  // no result: the parent reports how the child ended
  }
  _exit(0);
}

}  // namespace

void stopIsolatedChildFromSignal() {
  if (const pid_t child = runningChild; child > 0) kill(child, SIGKILL);
}

void prepareIsolatedChild(const std::string&) {}
void answerIsolated(const nlohmann::json&) {}
const char* exceptionName(unsigned long) { return "exception"; }
void noteIsolated(const std::string& what) { sendRecord(encodeNote(what)); }
void reportIsolatedProgress(int64_t done) { sendRecord(encodeProgress(done)); }

IsolatedOutcome runIsolated(const IsolatedWork& work, const IsolationLimits& limits,
                            const std::vector<std::string>&, const IsolationHooks& hooks) {
  IsolatedOutcome outcome;
  int records[2], output[2];
  if (pipe(records) != 0) {
    outcome.ending = IsolatedOutcome::Ending::NotStarted;
    outcome.death = std::string("no pipe: ") + std::strerror(errno);
    return outcome;
  }
  if (pipe(output) != 0) {
    outcome.ending = IsolatedOutcome::Ending::NotStarted;
    outcome.death = std::string("no pipe: ") + std::strerror(errno);
    close(records[0]);
    close(records[1]);
    return outcome;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const auto started = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    close(records[0]);
    close(output[0]);
    runAsChild(work, records[1], output[1]);
  }
  close(records[1]);
  close(output[1]);
  if (child < 0) {
    outcome.ending = IsolatedOutcome::Ending::NotStarted;
    outcome.death = std::string("no child process: ") + std::strerror(errno);
    close(records[0]);
    close(output[0]);
    return outcome;
  }
  ChildListener listener(limits, hooks);
  runningChild = child;
  bool recordsOpen = true, outputOpen = true, ended = false, timedOut = false;
  int status = 0;
  // Until the child has ended and both pipes are closed; a child that closes its pipes and
  // goes on, or leaves a process of its own holding them, is bounded by the limit all the same.
  while (!ended || recordsOpen || outputOpen) {
    const double left = listener.secondsLeft(started);
    if (left <= 0) {
      timedOut = !ended;
      break;
    }
    pollfd ready[2] = {{recordsOpen ? records[0] : -1, POLLIN, 0}, {outputOpen ? output[0] : -1, POLLIN, 0}};
    const int waitMs = ended || (!recordsOpen && !outputOpen) ? 10 : static_cast<int>(std::min(left * 1000.0, 100.0)) + 1;
    if (recordsOpen || outputOpen) poll(ready, 2, waitMs);
    else usleep(static_cast<useconds_t>(waitMs) * 1000);
    if (recordsOpen && (ready[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) recordsOpen = readInto(records[0], listener, true);
    if (outputOpen && (ready[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) outputOpen = readInto(output[0], listener, false);
    if (!ended) {
      const pid_t waited = waitpid(child, &status, WNOHANG);
      if (waited == child) ended = true;
      if (ended && ((!recordsOpen && !outputOpen) || listener.secondsLeft(started) <= 0)) break;
    }
    // The child is gone but something of its own still holds the pipes: what is there is all.
    if (ended && (recordsOpen || outputOpen)) {
      pollfd rest[2] = {{recordsOpen ? records[0] : -1, POLLIN, 0}, {outputOpen ? output[0] : -1, POLLIN, 0}};
      if (poll(rest, 2, 0) <= 0) break;
    }
  }
  if (!ended) {
    kill(child, SIGKILL);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  runningChild = 0;
  // Whatever is still in the pipes arrived before the end.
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
  if (!timedOut) {
    if (WIFSIGNALED(status)) {
      outcome.ending = IsolatedOutcome::Ending::Crashed;
      outcome.signal = WTERMSIG(status);
      outcome.death = "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    } else {
      outcome.ending = IsolatedOutcome::Ending::Exited;
      outcome.exitStatus = WEXITSTATUS(status);
      outcome.death = "exit status " + std::to_string(WEXITSTATUS(status));
    }
  }
  listener.settle(outcome, timedOut);
  return outcome;
}

#endif
