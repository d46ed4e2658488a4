// What keeps an isolated child, and every process it or its module starts, from outliving the
// parent (POSIX). The child leads a process group of its own and dies with the parent
// (PR_SET_PDEATHSIG on Linux); the parent is a subreaper, so a process that leaves the group
// (a daemon that double-forks and starts a session) still comes back to it as its child; and a
// keeper in the group, forked before any module code runs, holds one end of a lifeline the
// parent holds the other of: when the parent ends, however it ends (SIGKILL included), the
// lifeline breaks and the keeper ends the group.
#pragma once

#if !defined(_WIN32)
#include <sys/types.h>

#include <vector>

// In the parent, before the first child: adopted orphans come back here.
void becomeSubreaper();

// The parent's children now, to be left alone when a run's processes are ended.
std::vector<pid_t> childrenNow();

// In the child, first thing after fork: its own group, death with `parent`, and the keeper
// watching `lifeline` (the read end; the parent holds the write end). False when the parent
// is gone already.
bool confineChild(pid_t parent, int lifeline);

// In the parent, once the child has ended or is to end: every process of the child's group and
// every child of the parent's that was not there before the run (`earlier`) is killed and
// reaped. The child itself must have been reaped already or be reaped by the caller.
void endChildProcesses(pid_t group, const std::vector<pid_t>& earlier);
#endif
