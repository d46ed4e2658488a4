#include "tools/modhost/module_output.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "tools/modhost/printable_text.h"

namespace {

constexpr const char* moduleOutputMark = "modhost: module output: ";

// What modhost says of the module's output, kept within its bound: a line the same as the one
// before is counted rather than said again, and once saying a line would take modhost's own
// output past startingBytes plus bytesPerModuleByte for every byte the module wrote, lines are
// only counted until the next end of a run. Whatever the module writes, modhost's standard error
// grows no faster than a fixed multiple of it.
class ModuleOutputRelay {
 public:
  static constexpr uint64_t startingBytes = uint64_t{64} << 10;
  static constexpr uint64_t bytesPerModuleByte = 4;

  ~ModuleOutputRelay() { finish(); }

  void relay(const std::string& line) {
    const uint64_t written = line.size() + 1;
    moduleBytes += written;
    if (holdingBack) {
      hide(1, written);
    } else if (said && line == lastLine) {
      ++repeats;
    } else {
      sayRepeats();
      if (say(moduleOutputMark + printableText(line, 512))) {
        lastLine = line;
        said = true;
      } else {
        hide(1, written);
      }
    }
  }

  // Says what is still held: the count of a repeated line, the lines not shown.
  void finish() {
    sayRepeats();
    said = false;
    if (hiddenLines > 0)
      std::fprintf(stderr, "%s%" PRIu64 " more line%s (%" PRIu64 " bytes) not shown: more than %" PRIu64
                   " times what the module wrote\n",
                   moduleOutputMark, hiddenLines, hiddenLines == 1 ? "" : "s", hiddenBytes, bytesPerModuleByte);
    hiddenLines = hiddenBytes = 0;
    holdingBack = false;
  }

 private:
  bool say(const std::string& text) {
    const uint64_t cost = text.size() + 1;
    if (holdingBack || relayedBytes + cost > startingBytes + bytesPerModuleByte * moduleBytes) {
      holdingBack = true;
      return false;
    }
    relayedBytes += cost;
    std::fprintf(stderr, "%s\n", text.c_str());
    return true;
  }
  void sayRepeats() {
    if (repeats == 0) return;
    const std::string count = moduleOutputMark + std::string("(the line \"") + printableText(lastLine, 64) + "\" " +
                              std::to_string(repeats) + " more time" + (repeats == 1 ? "" : "s") + ")";
    if (!say(count)) hide(repeats, repeats * (lastLine.size() + 1));
    repeats = 0;
  }
  void hide(uint64_t lines, uint64_t bytes) {
    hiddenLines += lines;
    hiddenBytes += bytes;
  }

  uint64_t moduleBytes = 0, relayedBytes = 0;
  std::string lastLine;  // the line said last, for the repeats that follow it
  bool said = false;
  uint64_t repeats = 0;
  bool holdingBack = false;
  uint64_t hiddenLines = 0, hiddenBytes = 0;
};

ModuleOutputRelay relay;

}  // namespace

void sayModuleOutput(const std::string& line) { relay.relay(line); }

void finishModuleOutput() { relay.finish(); }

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
  // What the module printed comes before the line that ends its run.
  finishModuleOutput();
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

// 2 stays 2, while -1 or 3 becomes 1.
int exitCodeFromChild(int said) { return said >= 0 && said <= 2 ? said : 1; }
