// The native modhost's part in a hand-over to modhost.exe under wine (POSIX): it stays the
// parent rather than becoming wine, so that every way it can end reaches the Windows side as
// the one signal wine turns into Ctrl+C, which modhost.exe answers by ending its child and
// removing its temporaries. Wine takes some signals for itself (SIGQUIT ends it as if it had
// exited 0, SIGUSR1 suspends threads), so none is passed on as it came: each ending signal
// becomes SIGINT for wine, and once wine has ended the native modhost ends by the signal it was
// sent. Wine gets SIGINT when the native modhost dies too (PR_SET_PDEATHSIG), SIGKILL included.
#pragma once

#if !defined(_WIN32)
// Runs `arguments` (wine, then its arguments; null-terminated) and ends as it ended: its exit
// status, or the signal that ended either.
[[noreturn]] void runSupervised(char* const* arguments);
#endif
