// What the calling convention asks of an entry, held against what the trampoline of
// host_kit/entry_call.h saw: the control bits of MXCSR (rounding, flush-to-zero,
// denormals-are-zero, exception masks; not the sticky status flags), the x87 control word, a
// clear direction flag, the callee-saved registers and the stack pointer. And the thread's
// floating-point control state, which a host sets once and every entry must leave as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host_kit/entry_call.h"

#if TANVELLE_ENTRY_CALL

// What differs, one phrase each: "MXCSR 0x9f80, was 0x1f80 (flush-to-zero left set)", MXCSR
// shown without its status flags.
std::vector<std::string> conventionBreaks(const ConventionState& before, const ConventionState& after);

// What a run of calls broke, one line each ("process returned with MXCSR ..."), a line that
// comes again kept once, the first `capacity` distinct lines only.
class ConventionLog {
 public:
  static constexpr size_t capacity = 16;
  void note(std::string_view entry, const EntryCall& call);
  const std::vector<std::string>& lines() const { return kept; }

 private:
  std::vector<std::string> kept;
};

// The calling thread's floating-point control state.
struct FloatingPointControl {
  uint32_t mxcsr;
  uint16_t x87ControlWord;
};
FloatingPointControl currentFloatingPointControl();
void setFloatingPointControl(FloatingPointControl control);

// Runs the thread under `control` for the scope's life, then puts back what it had.
class ScopedFloatingPointControl {
 public:
  explicit ScopedFloatingPointControl(FloatingPointControl control) : saved(currentFloatingPointControl()) {
    setFloatingPointControl(control);
  }
  ~ScopedFloatingPointControl() { setFloatingPointControl(saved); }
  ScopedFloatingPointControl(const ScopedFloatingPointControl&) = delete;
  ScopedFloatingPointControl& operator=(const ScopedFloatingPointControl&) = delete;

 private:
  FloatingPointControl saved;
};

#endif
