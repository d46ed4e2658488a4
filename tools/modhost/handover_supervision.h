// The native modhost's part in a hand-over to modhost.exe under wine (POSIX): it stays the
// parent rather than becoming wine, so that every way it can end reaches the Windows side as
// the one signal wine turns into Ctrl+C, which modhost.exe answers by ending its child and
// removing its temporaries. Wine takes some signals for itself (SIGQUIT ends it as if it had
// exited 0, SIGUSR1 suspends threads), so none is passed on as it came: each ending signal
// becomes SIGINT for wine, and once wine has ended the native modhost ends by the signal it was
// sent. Wine gets SIGINT when the native modhost dies too (PR_SET_PDEATHSIG), SIGKILL included.
//
// Wine bounds no process's memory, the job modhost.exe puts its child in included, so the
// bound is kept here: every process wine starts for the hand-over comes back to the native
// modhost (a subreaper: wine starts each one detached), and one other than modhost.exe itself
// whose committed memory (its private writable mappings, wine's own of about 22 MiB included)
// passes the bound ends the hand-over as a signal would, after which modhost exits 1 with one
// line naming the limit.
#pragma once

#include <cstdint>

#if !defined(_WIN32)
// Runs `arguments` (wine, then its arguments; null-terminated) and ends as it ended: its exit
// status, or the signal that ended either. `memoryBound` (0: none) is the Windows child's
// bound (host_kit/child_limits.h).
[[noreturn]] void runSupervised(char* const* arguments, uint64_t memoryBound);
#endif
