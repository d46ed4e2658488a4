// What every check watches for besides its own subject: breaches of the calling protocol that
// any scenario may bring out (a request with arguments its opcode does not use, a routine
// switched without ProcessChanged, a process slot that does not hold the routine, a Close that
// does not answer 1). Each instance reports what it saw when it ends; the runner adds the
// breaches to the check's failures, so whichever check meets one names it.
#pragma once

#include <string>
#include <vector>

namespace protocol_watch {

// Safe from any thread; a breach already reported is kept once.
void report(const std::string& breach);
// The breaches reported since the last take, the first few only, and forgets them.
std::vector<std::string> take();

}  // namespace protocol_watch
