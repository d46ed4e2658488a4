#include "host_kit/isolated_call.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#if !defined(_WIN32)
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#if defined(_WIN32)
#include <windows.h>

#include "host_kit/utf8_paths.h"

namespace {

LONG WINAPI endWithExceptionCode(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

std::wstring quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

std::string readAndRemove(const wchar_t* path) {
  std::string text;
  if (FILE* file = _wfopen(path, L"rb")) {
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
    std::fclose(file);
  }
  DeleteFileW(path);
  return text;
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

static std::string childResultFile;  // where this process, an isolated child, answers

void prepareIsolatedChild(const std::string& resultFile) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(endWithExceptionCode);
  childResultFile = resultFile;
}

// The answer file holds "-" and the latest note until "+" and the answer replace it.
void noteIsolated(const std::string& what) {
  if (childResultFile.empty()) return;
  if (FILE* file = openUtf8File(childResultFile, "wb")) {
    const std::string noted = "-" + what;
    std::fwrite(noted.data(), 1, noted.size(), file);
    std::fclose(file);
  }
}

void answerIsolated(const std::string& resultFile, const std::string& text) {
  if (FILE* file = openUtf8File(resultFile, "wb")) {
    const std::string marked = "+" + text;
    std::fwrite(marked.data(), 1, marked.size(), file);
    std::fclose(file);
  }
}

IsolatedOutcome runIsolated(const std::function<std::string()>& work, double timeoutSeconds,
                            const std::vector<std::string>& childArguments) {
  IsolatedOutcome outcome;
  if (childArguments.empty()) {
    outcome.text = work();
    return outcome;
  }
  // Wide throughout, so that the child gets every name whatever characters it has (it reads
  // its command line as wide text too).
  wchar_t folder[MAX_PATH], resultFile[MAX_PATH], executable[MAX_PATH];
  if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"mhc", 0, resultFile) == 0 ||
      GetModuleFileNameW(nullptr, executable, MAX_PATH) == 0) {
    outcome.ending = IsolatedOutcome::Ending::Crashed;
    outcome.death = "no child process could be prepared";
    return outcome;
  }
  std::wstring commandLine = quoted(executable);
  for (const std::string& argument : childArguments) commandLine += L" " + quoted(wideFromUtf8(argument));
  commandLine += L" --result-file " + quoted(resultFile);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  std::fflush(stdout);
  std::fflush(stderr);
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
    DeleteFileW(resultFile);
    outcome.ending = IsolatedOutcome::Ending::Crashed;
    outcome.death = "no child process could be started (error " + std::to_string(GetLastError()) + ")";
    return outcome;
  }
  const DWORD waited = WaitForSingleObject(child.hProcess, static_cast<DWORD>(timeoutSeconds * 1000.0));
  const bool timedOut = waited != WAIT_OBJECT_0;
  if (timedOut) {
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, INFINITE);
  }
  DWORD exitCode = 0;
  GetExitCodeProcess(child.hProcess, &exitCode);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  const std::string received = readAndRemove(resultFile);
  char text[96];
  if (timedOut) {
    std::snprintf(text, sizeof text, "no answer within %g s", timeoutSeconds);
    outcome.ending = IsolatedOutcome::Ending::TimedOut;
    outcome.death = text;
    if (!received.empty() && received[0] == '-') outcome.note = received.substr(1);
  } else if (received.empty() || received[0] != '+') {
    outcome.ending = IsolatedOutcome::Ending::Crashed;
    if (!received.empty() && received[0] == '-') outcome.note = received.substr(1);
    if (exitCode >= 0x80000000u) {
      outcome.exceptionCode = exitCode;
      std::snprintf(text, sizeof text, "exception 0x%08lX (%s)", static_cast<unsigned long>(exitCode),
                    exceptionName(exitCode));
    } else {
      outcome.exitStatus = static_cast<int>(exitCode);
      std::snprintf(text, sizeof text, "exited with status %lu before answering", static_cast<unsigned long>(exitCode));
    }
    outcome.death = text;
  } else {
    outcome.text = received.substr(1);
  }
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

void prepareIsolatedChild(const std::string&) {}
void answerIsolated(const std::string&, const std::string&) {}
const char* exceptionName(unsigned long) { return "exception"; }

namespace {
// A page the forked child shares with its parent, for its notes: readable after its death.
constexpr size_t notePageBytes = 512;
char* childNotes = nullptr;  // set in the child only
}  // namespace

void noteIsolated(const std::string& what) {
  if (childNotes == nullptr) return;
  const size_t length = std::min(what.size(), notePageBytes - 1);
  std::memcpy(childNotes, what.data(), length);
  childNotes[length] = '\0';
}

IsolatedOutcome runIsolated(const std::function<std::string()>& work, double timeoutSeconds,
                            const std::vector<std::string>&) {
  IsolatedOutcome outcome;
  const auto started = std::chrono::steady_clock::now();
  int channel[2];
  if (pipe(channel) != 0) {
    outcome.ending = IsolatedOutcome::Ending::Crashed;
    outcome.death = std::string("no pipe: ") + std::strerror(errno);
    return outcome;
  }
  void* page = mmap(nullptr, notePageBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  char* notes = page != MAP_FAILED ? static_cast<char*>(page) : nullptr;
  if (notes != nullptr) notes[0] = '\0';
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    outcome.ending = IsolatedOutcome::Ending::Crashed;
    outcome.death = std::string("no child process: ") + std::strerror(errno);
    close(channel[0]);
    close(channel[1]);
    if (notes != nullptr) munmap(notes, notePageBytes);
    return outcome;
  }
  if (child == 0) {
    childNotes = notes;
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
  if (notes != nullptr) {
    if (outcome.ending != IsolatedOutcome::Ending::Returned) outcome.note = std::string(notes, strnlen(notes, notePageBytes));
    munmap(notes, notePageBytes);
  }
  return outcome;
}

#endif
