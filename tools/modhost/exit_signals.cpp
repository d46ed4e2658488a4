#include "tools/modhost/exit_signals.h"

#include "host_kit/isolated_call.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <iterator>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "host_kit/utf8_paths.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr int maxTemporaries = 16;
// A slot is filled before it is marked in use and unmarked before it is reused, with fences
// between, so the handler never reads a half-written one.
volatile std::sig_atomic_t temporaryInUse[maxTemporaries];
int holds = 0;

#if defined(_WIN32)
wchar_t temporaryPaths[maxTemporaries][PATH_MAX + 32];
int temporaryDescriptors[maxTemporaries];

BOOL WINAPI endOnInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  stopIsolatedChildFromSignal();
  removeRememberedTemporaries();
  TerminateProcess(GetCurrentProcess(), 130);
  return TRUE;
}
#else
// Names are the short temporaries OutputFiles makes; the folder is what they are removed from.
constexpr size_t maxNameBytes = 32;
int temporaryFolders[maxTemporaries];
char temporaryNames[maxTemporaries][maxNameBytes];

struct sigaction previousActions[std::size(exitSignals)];
// A forked child inherits the handler, and the temporaries are the parent's to remove.
volatile pid_t holdingProcess = 0;

void endOnSignal(int signal) {
  if (getpid() == holdingProcess) {
    stopIsolatedChildFromSignal();
    removeRememberedTemporaries();
  }
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // Blocked while this handler runs: delivered, and fatal, as it returns.
  raise(signal);
}

sigset_t endingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : exitSignals) sigaddset(&set, signal);
  return set;
}
#endif

void markInUse(int slot) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  temporaryInUse[slot] = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void markFree(int slot) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  temporaryInUse[slot] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace

void holdExitSignals() {
  if (holds++ > 0) return;
#if defined(_WIN32)
  SetConsoleCtrlHandler(endOnInterrupt, TRUE);
#else
  holdingProcess = getpid();
  struct sigaction handler{};
  handler.sa_handler = endOnSignal;
  // Every ending signal waits while one is handled: two handlers never remove at once.
  handler.sa_mask = endingSignalSet();
  for (size_t i = 0; i < std::size(exitSignals); ++i) {
    sigaction(exitSignals[i], nullptr, &previousActions[i]);
    // An ignored signal ends nothing, and stays ignored.
    if (previousActions[i].sa_handler != SIG_IGN) sigaction(exitSignals[i], &handler, nullptr);
  }
#endif
}


void releaseExitSignals() {
  if (holds == 0 || --holds > 0) return;
#if defined(_WIN32)
  SetConsoleCtrlHandler(endOnInterrupt, FALSE);
#else
  for (size_t i = 0; i < std::size(exitSignals); ++i) sigaction(exitSignals[i], &previousActions[i], nullptr);
#endif
}

#if defined(_WIN32)

bool rememberTemporary(int descriptor, const std::string& path) {
  const std::wstring wide = wideFromUtf8(path);
  // An equal length is refused too, because the terminator needs the last element.
  if (wide.size() >= std::size(temporaryPaths[0])) return false;
  for (int i = 0; i < maxTemporaries; ++i)
    if (!temporaryInUse[i]) {
      std::memcpy(temporaryPaths[i], wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
      temporaryDescriptors[i] = descriptor;
      markInUse(i);
      return true;
    }
  return false;
}

void forgetTemporary(const std::string& path) {
  const std::wstring wide = wideFromUtf8(path);
  for (int i = 0; i < maxTemporaries; ++i)
    if (temporaryInUse[i] && wide == temporaryPaths[i]) markFree(i);
}

void removeRememberedTemporaries() {
  for (int i = 0; i < maxTemporaries; ++i) {
    if (!temporaryInUse[i]) continue;
    if (temporaryDescriptors[i] >= 0) _close(temporaryDescriptors[i]);
    _wunlink(temporaryPaths[i]);
  }
}

#else

bool rememberTemporary(int folder, const std::string& name) {
  // With 32 bytes a name of 31 characters still fits beside its terminator; one of 32 is refused.
  if (name.size() >= maxNameBytes) return false;
  for (int i = 0; i < maxTemporaries; ++i)
    if (!temporaryInUse[i]) {
      std::memcpy(temporaryNames[i], name.c_str(), name.size() + 1);
      temporaryFolders[i] = folder;
      markInUse(i);
      return true;
    }
  return false;
}

void forgetTemporary(int folder, const std::string& name) {
  // The folder is compared as well as the name, since two folders may each hold a temporary of the
  // same name. A pair that is not in the table changes nothing.
  for (int i = 0; i < maxTemporaries; ++i)
    if (temporaryInUse[i] && temporaryFolders[i] == folder && name == temporaryNames[i]) markFree(i);
}

void removeRememberedTemporaries() {
  for (int i = 0; i < maxTemporaries; ++i)
    if (temporaryInUse[i]) unlinkat(temporaryFolders[i], temporaryNames[i], 0);
}

ExitSignalsDeferred::ExitSignalsDeferred() {
  const sigset_t ending = endingSignalSet();
  // The earlier mask is kept whole, so when these objects nest, the inner one's end restores a
  // mask that still blocks the signals.
  sigprocmask(SIG_BLOCK, &ending, &previous);
}

ExitSignalsDeferred::~ExitSignalsDeferred() { sigprocmask(SIG_SETMASK, &previous, nullptr); }

#endif
