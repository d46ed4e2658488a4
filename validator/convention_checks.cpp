// The calling convention at every entry. getModuleProperties, makeModule, dispatch, the process
// routines and the event entry must hand back the floating-point control state, a clear
// direction flag, the callee-saved registers and the stack pointer as they got them: a module
// that does not leaves its host rounding or flushing otherwise than it chose, or with a value it
// kept in a register overwritten, and the fault shows far from the call that made it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host_kit/calling_convention.h"
#include "validator/check_helpers.h"
#include "validator/interface_checks.h"

namespace {

#if TANVELLE_ENTRY_CALL

// The host states every entry is called under. First the C runtimes' defaults; then an audio
// host that flushes denormals, with the denormal exception unmasked (denormals-are-zero keeps
// it from ever being raised) and the x87 unit at 53-bit precision, as the Windows runtime sets
// it. A module that puts back its own idea of a default, whichever it is, differs from one.
constexpr FloatingPointControl hostStates[] = {{0x1f80, 0x037f}, {0x9ec0, 0x027f}};

// Pin counts from no input at all through every count the kernel has a loop of its own for,
// and one past them.
constexpr int32_t lastPinCount = 10;

std::string describeHostState(FloatingPointControl state) {
  char text[64];
  std::snprintf(text, sizeof text, "host MXCSR 0x%04x, x87 control word 0x%04x", state.mxcsr,
                static_cast<unsigned>(state.x87ControlWord));
  return text;
}

// Process calls of 1, 3, 4 and 7 samples one after the other, then the whole buffer.
void processSeveralCounts(HarnessInstance& instance) {
  int32_t start = 0;
  for (int32_t count : {1, 3, 4, 7}) {
    instance.process(start, count);
    start += count;
  }
  instance.process(0, instance.setup.bufferSamples);
}

// One instance's life with every entry through the trampoline: created and described, rate and
// block size set, opened, processed with varying inputs, told they vary, then that they are
// constant (winding down to the idle request), sent an unknown event, and closed.
std::vector<std::string> liveThrough(CheckContext& context, int32_t pinCount) {
  InstanceSetup setup;
  setup.pinCount = pinCount;
  setup.checkConvention = true;
  auto instance = createInstance(context, setup);
  if (!instance) return {};
  fillInputsRandomly(context, *instance);
  instance->open();
  processSeveralCounts(*instance);
  for (int32_t position : instance->inputPositions())
    instance->sendStatus(position, numberOf(StreamStatus::Varying));
  processSeveralCounts(*instance);
  for (int32_t position : instance->inputPositions()) {
    instance->setInput(position, context.pickSample());
    instance->sendStatus(position, numberOf(StreamStatus::Constant));
  }
  processSeveralCounts(*instance);
  instance->sendEvent(100, 0, 0);
  processSeveralCounts(*instance);
  instance->close();
  return instance->conventionBreaks();
}

void checkConventionPreserved(CheckContext& context) {
  std::vector<std::string> reported;
  // Each line once, however many lives show it, with where it showed first.
  auto report = [&](const std::vector<std::string>& lines, const std::string& where) {
    for (const std::string& line : lines) {
      if (std::find(reported.begin(), reported.end(), line) != reported.end()) continue;
      reported.push_back(line);
      context.fail(line + " [" + where + "]");
    }
  };
  for (FloatingPointControl state : hostStates) {
    const ScopedFloatingPointControl host(state);
    const std::string where = describeHostState(state);
    context.during("entries called with the " + where);
    ModuleProperties properties{};
    EntryCall call = entryCall(reinterpret_cast<const void*>(context.library.getModuleProperties), {context.moduleIndex, &properties});
    callEntry(&call);
    ConventionLog describing;
    describing.note("getModuleProperties", call);
    report(describing.lines(), where);
    for (int32_t pinCount = 1; pinCount <= lastPinCount; ++pinCount)
      report(liveThrough(context, pinCount), where + ", " + std::to_string(pinCount) + (pinCount == 1 ? " pin" : " pins"));
  }
}

#else

void checkConventionPreserved(CheckContext& context) {
  context.skip("the calling convention is checked on 32-bit x86 and x86-64 only");
}

#endif

}  // namespace

void addConventionChecks(std::vector<Check>& checks) {
  checks.push_back({"convention.preserved",
                    "every entry hands back the floating-point control state, a clear direction flag, the "
                    "callee-saved registers and the stack pointer, under two host states",
                    checkConventionPreserved});
#if TANVELLE_ENTRY_CALL
  std::string states;
  for (const FloatingPointControl& state : hostStates) states += (states.empty() ? "" : ", ") + describeHostState(state);
  checks.back().parameters = {{"pin counts", rangeText(1, lastPinCount)}, {"host states", states}};
#endif
}
