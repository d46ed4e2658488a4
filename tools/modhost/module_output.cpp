#include "tools/modhost/module_output.h"

#include <cstdio>

#include "tools/modhost/printable_text.h"

void sayModuleOutput(const std::string& line) {
  std::fprintf(stderr, "modhost: module output: %s\n", printableText(line, 512).c_str());
}

const char* endingVerb(IsolatedOutcome::Ending ending) {
  switch (ending) {
    case IsolatedOutcome::Ending::Crashed: return "crashed";
    case IsolatedOutcome::Ending::TimedOut: return "hung";
    case IsolatedOutcome::Ending::Exited: return "ended the process";
    case IsolatedOutcome::Ending::Garbled: return "gave a garbled answer";
    case IsolatedOutcome::Ending::NotStarted: return "could not run";
    case IsolatedOutcome::Ending::LimitReached: return "met a limit";
    case IsolatedOutcome::Ending::Returned: break;
  }
  return "returned";
}

std::string endingMessage(const std::string& what, const IsolatedOutcome& outcome) {
  const std::string start = "modhost: " + what;
  switch (outcome.ending) {
    case IsolatedOutcome::Ending::Crashed: return start + " ended with " + outcome.death + ": the module crashed";
    case IsolatedOutcome::Ending::Exited:
      return start + " ended with " + outcome.death + " before it was done: the module ended the process";
    case IsolatedOutcome::Ending::TimedOut:
      return start + (outcome.death.rfind("no progress", 0) == 0 ? " made " : " gave ") + outcome.death +
             ": the module hung";
    case IsolatedOutcome::Ending::Garbled: return start + " gave a garbled record (" + outcome.death + ")";
    case IsolatedOutcome::Ending::NotStarted: return start + " could not run: " + outcome.death;
    case IsolatedOutcome::Ending::LimitReached: return start + " was ended: " + outcome.death;
    case IsolatedOutcome::Ending::Returned: break;
  }
  return start + " returned";
}

int exitCodeFromChild(int said) { return said >= 0 && said <= 2 ? said : 1; }
