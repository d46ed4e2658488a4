// What a signal that ends modhost (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,
// SIGXCPU, SIGXFSZ, and SIGPIPE unless ignored; Ctrl+C and closing the console on Windows) does
// while modhost holds temporaries: it ends the isolated child running, if any, with all it
// started, calls the hook set, if any, removes every temporary remembered here, and ends
// modhost as the signal would have. Outside a hold the signal ends modhost as it always would,
// and the child's keeper (or on Windows its job) ends the child. The handler touches only fixed
// storage filled before it is needed, through async-signal-safe calls, so it may run at any
// moment, the middle of a commit included.
#pragma once

#include <string>

#if !defined(_WIN32)
#include <signal.h>

// Every signal whose default is to end the process and that a user, a terminal, a timer or a
// limit sends; each is answered only where it is not ignored (modhost ignores SIGPIPE, and
// says a write's error instead).
inline constexpr int exitSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGALRM,
                                      SIGUSR1, SIGUSR2, SIGPIPE, SIGXCPU, SIGXFSZ};
#endif

// Held from the first temporary until the last is put in place or removed; holds nest, and the
// handlers there before are back once the last hold is released.
void holdExitSignals();
void releaseExitSignals();

#if !defined(_WIN32)
// A temporary named `name` in the folder open as `folder`: removed relative to that descriptor,
// so it goes even when the folder was moved or the path grew too long to spell. False when the
// table is full or the name does not fit in it.
bool rememberTemporary(int folder, const std::string& name);
void forgetTemporary(int folder, const std::string& name);
// While alive, the ending signals wait: a file rewritten in place is never left half old and
// half new. They arrive, and end modhost, once it is gone.
class ExitSignalsDeferred {
 public:
  ExitSignalsDeferred();
  ~ExitSignalsDeferred();
  ExitSignalsDeferred(const ExitSignalsDeferred&) = delete;
  ExitSignalsDeferred& operator=(const ExitSignalsDeferred&) = delete;

 private:
  sigset_t previous;
};
#else
// Windows deletes no file that is still open, and takes non-ASCII names only in wide
// characters: the whole path is kept, as wide text, with the descriptor to close first.
// A descriptor of -1: closed already.
bool rememberTemporary(int descriptor, const std::string& path);
void forgetTemporary(const std::string& path);
#endif

// Removes every remembered temporary now; async-signal-safe.
void removeRememberedTemporaries();
