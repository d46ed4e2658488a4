// How many threads the process runs: a module starts none of its own, at load, at Open or at
// any other time, so a count that grew across a call into it is the module's thread. A system
// call each time, so it is asked around a library's loads and an instance's Open and Close only.
#pragma once

#include <cstdint>

// The process's threads, or -1 where the system will not say.
int64_t threadCount();
