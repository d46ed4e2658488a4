#include "validator/check_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "host_kit/utf8_paths.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>

#include <cstring>

#include "host_kit/isolated_call.h"
#endif

namespace {

double secondsSince(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// A result crosses from child to parent as its word, a newline and the message.
std::string encode(const CheckRun& run) { return std::string(resultWord(run.result)) + "\n" + run.message; }

bool decode(const std::string& text, CheckRun& run) {
  const size_t newline = text.find('\n');
  if (newline == std::string::npos) return false;
  const std::string word = text.substr(0, newline);
  for (CheckResult result : {CheckResult::Passed, CheckResult::Failed, CheckResult::Skipped, CheckResult::Warning})
    if (word == resultWord(result)) {
      run.result = result;
      run.message = text.substr(newline + 1);
      return true;
    }
  return false;
}

CheckRun startedRun(const Check& check, uint32_t seed) {
  CheckRun run;
  run.name = check.name;
  run.kind = check.kind;
  run.profile = check.profile;
  run.seed = seed;
  return run;
}

// A death says when it came, if the check had said what it was doing.
std::string withStage(std::string message, const std::string& stage) {
  if (!stage.empty()) message += " when " + stage;
  return message;
}

CheckRun judged(CheckRun run) {
  if (!warnsOnly(run.kind)) return run;
  switch (run.result) {
    case CheckResult::Failed: run.result = CheckResult::Warning; break;
    case CheckResult::Crashed:
      run.result = CheckResult::Warning;
      run.message = "crashed: " + run.message;
      break;
    case CheckResult::Timeout:
      run.result = CheckResult::Warning;
      run.message = "hung: " + run.message;
      break;
    default: break;
  }
  return run;
}

CheckRun runWithStages(const Check& check, ModuleLibrary& library, uint32_t seed,
                       std::function<void(const std::string&)> onStage) {
  CheckRun run = startedRun(check, seed);
  const auto started = std::chrono::steady_clock::now();
  CheckContext context(library, seed);
  context.onStage = std::move(onStage);
  check.run(context);
  run.seconds = secondsSince(started);
  run.result = context.result();
  run.message = context.message();
  return judged(run);
}

void writeResultFile(const std::string& path, const CheckRun& run) {
  const std::string text = encode(run);
  if (FILE* file = openUtf8File(path, "wb")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
}

std::string timeoutMessage(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "no result within %.0f s", seconds);
  return text;
}

}  // namespace

CheckRun runCheckHere(const Check& check, ModuleLibrary& library, uint32_t seed) {
  return runWithStages(check, library, seed, nullptr);
}

#if !defined(_WIN32)

namespace {

// Where a forked child leaves what it is doing, for the parent to read after its death.
class SharedStage {
 public:
  static constexpr size_t size = 512;
  SharedStage() {
    void* page = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) text = static_cast<char*>(page);
  }
  ~SharedStage() {
    if (text != nullptr) munmap(text, size);
  }
  SharedStage(const SharedStage&) = delete;
  SharedStage& operator=(const SharedStage&) = delete;

  void set(const std::string& stage) {
    if (text == nullptr) return;
    const size_t length = std::min(stage.size(), size - 1);
    std::memcpy(text, stage.data(), length);
    text[length] = '\0';
  }
  std::string get() const { return text == nullptr ? std::string() : std::string(text, strnlen(text, size)); }

 private:
  char* text = nullptr;
};

}  // namespace

CheckRun runCheckIsolated(const Check& check, ModuleLibrary& library, uint32_t seed, const Isolation& isolation) {
  CheckRun run = startedRun(check, seed);
  const auto started = std::chrono::steady_clock::now();
  SharedStage stage;
  const IsolatedOutcome outcome = runIsolated(
      [&] {
        return encode(runWithStages(check, library, seed, [&](const std::string& what) { stage.set(what); }));
      },
      isolation.timeoutSeconds);
  run.seconds = secondsSince(started);
  switch (outcome.ending) {
    case IsolatedOutcome::Ending::TimedOut:
      run.result = CheckResult::Timeout;
      run.message = withStage(timeoutMessage(isolation.timeoutSeconds), stage.get());
      break;
    case IsolatedOutcome::Ending::Crashed:
      run.result = CheckResult::Crashed;
      if (outcome.signal != 0)
        run.message = "killed by signal " + std::to_string(outcome.signal) + " (" + strsignal(outcome.signal) + ")";
      else if (outcome.death.rfind("exited", 0) == 0)
        run.message = "exited with status " + std::to_string(outcome.exitStatus) + " before giving a result";
      else
        run.message = outcome.death;  // the child could not be started
      run.message = withStage(run.message, stage.get());
      break;
    case IsolatedOutcome::Ending::Returned:
      if (!decode(outcome.text, run)) {
        run.result = CheckResult::Crashed;
        run.message = withStage("exited with status 0 before giving a result", stage.get());
      }
      break;
  }
  return judged(run);
}

void runCheckAsChild(const Check& check, ModuleLibrary& library, uint32_t seed, const std::string& resultFile) {
  writeResultFile(resultFile, runCheckHere(check, library, seed));
}

#else

namespace {

LONG WINAPI endWithExceptionCode(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

std::wstring quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

const char* exceptionName(DWORD code) {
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

CheckRun runCheckIsolated(const Check& check, ModuleLibrary&, uint32_t seed, const Isolation& isolation) {
  CheckRun run = startedRun(check, seed);
  const auto started = std::chrono::steady_clock::now();
  // Wide throughout, so that the child gets the library's name whatever characters it has (it
  // reads its command line as wide text too).
  wchar_t folder[MAX_PATH], resultFile[MAX_PATH], executable[MAX_PATH];
  if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"mhv", 0, resultFile) == 0 ||
      GetModuleFileNameW(nullptr, executable, MAX_PATH) == 0) {
    run.message = "cannot prepare a child process";
    return run;
  }
  std::wstring commandLine = quoted(executable) + L" validate " + quoted(wideFromUtf8(isolation.libraryPath)) +
                             L" --seed " + std::to_wstring(seed) + L" --run-check " + quoted(wideFromUtf8(check.name)) +
                             L" --result-file " + quoted(resultFile);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  std::fflush(stdout);
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
    DeleteFileW(resultFile);
    run.message = "cannot start a child process (error " + std::to_string(GetLastError()) + ")";
    return run;
  }
  const DWORD waited = WaitForSingleObject(child.hProcess, static_cast<DWORD>(isolation.timeoutSeconds * 1000.0));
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
  run.seconds = secondsSince(started);

  // A child that died mid-check left what it was doing, not a result.
  const std::string running = "RUNNING\n";
  const std::string stage = received.rfind(running, 0) == 0 ? received.substr(running.size()) : "";
  if (timedOut) {
    run.result = CheckResult::Timeout;
    run.message = withStage(timeoutMessage(isolation.timeoutSeconds), stage);
  } else if (!decode(received, run)) {
    run.result = CheckResult::Crashed;
    char text[96];
    if (exitCode >= 0x80000000u)
      std::snprintf(text, sizeof text, "ended by exception 0x%08lX (%s)", static_cast<unsigned long>(exitCode),
                    exceptionName(exitCode));
    else
      std::snprintf(text, sizeof text, "exited with code %lu before giving a result",
                    static_cast<unsigned long>(exitCode));
    run.message = withStage(text, stage);
  }
  return judged(run);
}

void runCheckAsChild(const Check& check, ModuleLibrary& library, uint32_t seed, const std::string& resultFile) {
  // No dialog and no debugger: the parent reads the exception from the exit code.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(endWithExceptionCode);
  const CheckRun run = runWithStages(check, library, seed, [&](const std::string& what) {
    if (FILE* file = openUtf8File(resultFile, "wb")) {
      std::fprintf(file, "RUNNING\n%s", what.c_str());
      std::fclose(file);
    }
  });
  writeResultFile(resultFile, run);
}

#endif
