// What keeps an isolated child, and every process it or its module starts, from outliving the
// parent (POSIX). The parent's child is a keeper that runs no module code: a subreaper, so that
// every process the work starts comes back to it when its own parent ends (a daemon that
// double-forks and starts a session included), holding one end of a lifeline whose other end
// only the parent holds. The work runs in a worker the keeper forks, leading a process group of
// its own and dying with the keeper (PR_SET_PDEATHSIG on Linux). When the worker ends, or the
// lifeline breaks (the parent closed it, or ended however it ended, SIGKILL included), the
// keeper ends the worker's group and every process that came back to it, then ends as the
// worker ended, so that the parent reads the worker's ending in the keeper's.
#pragma once

#if !defined(_WIN32)
#include <sys/types.h>

#include <vector>

// In the parent, before the first child: a keeper the module kills still gives its processes
// back to it.
void becomeSubreaper();

// The parent's children now, to be left alone when a run's processes are ended.
std::vector<pid_t> childrenNow();

// In the child, first thing after fork: it becomes the keeper, watching `lifeline` (the read
// end; the parent holds the write end), and returns only in the worker, which goes on with the
// work. False in a worker whose keeper or parent is gone already.
bool confineChild(pid_t parent, int lifeline);

// The worker of the keeper `keeper`, once there is one; 0 when it cannot be told.
pid_t workerOf(pid_t keeper);

// In the parent, once the keeper has ended or is to end: every child of the parent's that was
// not there before the run (`earlier`) is killed and reaped, `keeper` included, and so is the
// worker's group, `group` (0: none known).
void endChildProcesses(pid_t keeper, pid_t group, const std::vector<pid_t>& earlier);
#endif
