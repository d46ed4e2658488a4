// Each output's stream status, reported to the host on its own, and the instance's wind-down:
// once no output is Varying the module goes on writing for one block, so that every reader of
// an output buffer finds its last value, and then ends every process call with RequestIdle
// until some output varies again. One object per instance, for all of its outputs:
//
//   tanvelle::OutputStatuses<2> statuses{tanvelle::statusRoutines<&Stereo::process, &Stereo::statuses>(),
//                                        {LeftOutPin, RightOutPin}};
//
//   statuses.report(*this, 0, status);               // from an event: output 0's new status
//   statuses.settle(*this, 1, k, start + count);     // from process: output 1 holds from sample k
//
// The winding-down routine is made here from the module's own process member, which so needs
// no count of its own; see statusRoutines below. Install the routines with `statuses.open(*this)`
// in open(), before SEModule_base::open().
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

#include "host_interface/se_module_base.h"
#include "sdk/process_routine.h"

namespace tanvelle {

// The routines the statuses switch between: the module's own while some output varies, the
// same followed by the wind-down's count while none does, and, for a module whose state follows
// its fixed inputs, the first call's, which sets that state up first.
struct StatusRoutines {
  ProcessRoutine running;
  ProcessRoutine windingDown;
  ProcessRoutine starting = nullptr;
};

template <auto process, auto statuses>
void TANVELLE_CDECL processThenCountDown(void* object, int32_t start, int32_t count) noexcept;
template <auto statuses, auto ready>
void TANVELLE_CDECL setUpThenProcess(void* object, int32_t start, int32_t count) noexcept;

// `process` is the module's process member (or a plain routine), `statuses` the member pointer
// of its OutputStatuses. `ready`, when given, is a member `void ready() noexcept` that derives
// state from the fixed inputs (a filter's coefficient, a delay in samples): the host writes
// their values before the first process call, not before Open, so it runs at the start of that
// call, before any sample is written (call it again when the host tells of a new value). It
// runs inside a process call, so it may not allocate.
template <auto process, auto statuses, auto ready = nullptr>
constexpr StatusRoutines statusRoutines() {
  if constexpr (std::is_same_v<decltype(ready), std::nullptr_t>)
    return {processRoutine<process>(), &processThenCountDown<process, statuses>};
  else
    return {processRoutine<process>(), &processThenCountDown<process, statuses>, &setUpThenProcess<statuses, ready>};
}

template <int32_t Outputs>
class OutputStatuses {
  static_assert(Outputs >= 1, "a module without outputs has no status to report");

 public:
  // The host positions of the outputs, in the order the other calls number them.
  using Positions = std::array<int32_t, static_cast<size_t>(Outputs)>;

  constexpr OutputStatuses(StatusRoutines routines, Positions positions) : routines(routines), positions(positions) {
    statuses.fill(varying);
  }

  // From open(), before the base class's: the first call's routine, or the running one.
  void open(SEModule_base& module) {
    started = routines.starting == nullptr;
    module.setProcessRoutine(started ? routines.running : routines.starting, 0, 0, 0);
  }

  // From an event, Open or a dispatch request: output `output` has `status` as of the host's
  // current sample clock. Tells the host, and installs the routine that follows: the winding-
  // down one, its count started over at the block size in force, when no output varies any
  // more (or one below Varying took a new value while winding down), else the running one. The
  // host hears ProcessChanged only when the routine changes.
  void report(SEModule_base& module, int32_t output, int32_t status) {
    if (output < 0 || output >= Outputs) return;
    const intptr_t now = module.callHost(HostOpcode::GetSampleClock);
    module.callHost(HostOpcode::SetPinStatus, positions[static_cast<size_t>(output)], status,
                    reinterpret_cast<void*>(now));
    statuses[static_cast<size_t>(output)] = status;
    if (status < varying && noneVarying()) samplesLeft = module.getBlockSize();
    // Before the first call the starting routine stays: it installs what the statuses say.
    if (started && (status >= varying || noneVarying())) install(module);
  }

  // From a process routine, for the call that ends at offset `callEnd`: output `output` has
  // settled, its every sample from offset `offset` on (in this call and every later one) the
  // same bits until the next report, as a filter's state at a fixed point or a delay line
  // holding only the constant. Tells the host ChangedOnce at that sample's clock; when no
  // output varies any more, the samples from `offset` to `callEnd` are the first of the block
  // the wind-down writes, and the winding-down routine takes over from the next call. An
  // offset outside [0, callEnd) is ignored: the report must fall within the call; so is an
  // output not Varying, which has nothing left to settle (and whose wind-down, counting this
  // call already, must not be restarted from inside it).
  void settle(SEModule_base& module, int32_t output, int32_t offset, int32_t callEnd) noexcept {
    if (output < 0 || output >= Outputs || offset < 0 || offset >= callEnd) return;
    if (statuses[static_cast<size_t>(output)] < varying) return;
    const int32_t position = positions[static_cast<size_t>(output)];
    // The buffer's first sample is at the start clock, so sample `offset` is that many later;
    // clocks may wrap, so the sum is taken modulo the word size.
    const intptr_t clock = static_cast<intptr_t>(
        static_cast<uintptr_t>(module.callHost(HostOpcode::GetBufferStartClock, position)) +
        static_cast<uintptr_t>(offset));
    module.callHost(HostOpcode::SetPinStatus, position, changedOnce, reinterpret_cast<void*>(clock));
    statuses[static_cast<size_t>(output)] = changedOnce;
    if (!noneVarying()) return;
    samplesLeft = std::max(module.getBlockSize() - (callEnd - offset), 0);
    install(module);
  }

  // From the winding-down routine (statusRoutines makes it), after the call's `count` samples:
  // counts them, and once a block is done asks the host to idle, in this call and every later
  // one.
  void produced(SEModule_base& module, int32_t count) noexcept {
    // The countdown stops at zero instead of running on: after 2^31 samples of winding down a
    // plain subtraction would wrap to a large positive count and silence the idle request.
    if (count > 0) samplesLeft = samplesLeft > count ? samplesLeft - count : 0;
    if (samplesLeft <= 0) module.callHost(HostOpcode::RequestIdle);
  }

  // The last status told for `output`; Varying until the first.
  int32_t status(int32_t output) const {
    return output >= 0 && output < Outputs ? statuses[static_cast<size_t>(output)] : varying;
  }
  bool noneVarying() const {
    return std::all_of(statuses.begin(), statuses.end(), [](int32_t status) { return status < varying; });
  }
  // Samples still to write before the first RequestIdle.
  int32_t remaining() const { return samplesLeft; }
  void restart(int32_t samples) { samplesLeft = samples; }
  const StatusRoutines& installed() const { return routines; }

  // The running or the winding-down routine, as the statuses say; from the first call on.
  void install(SEModule_base& module) noexcept {
    started = true;
    module.setProcessRoutine(noneVarying() ? routines.windingDown : routines.running, 0, 0, 0);
  }

 private:
  static constexpr int32_t varying = numberOf(StreamStatus::Varying);
  static constexpr int32_t changedOnce = numberOf(StreamStatus::ChangedOnce);

  StatusRoutines routines;
  Positions positions;
  // Until an output is told, the host must take it as changing: no wind-down before that.
  std::array<int32_t, static_cast<size_t>(Outputs)> statuses{};
  int32_t samplesLeft = 0;
  bool started = true;  // the starting routine has run, or there is none
};

template <auto process, auto statuses>
void TANVELLE_CDECL processThenCountDown(void* object, int32_t start, int32_t count) noexcept {
  using Module = typename ClassOfMember<decltype(statuses)>::type;
  processRoutine<process>()(object, start, count);
  Module& module = *static_cast<Module*>(SEModule_base::fromObject(object));
  (module.*statuses).produced(module, count);
}

template <auto statuses, auto ready>
void TANVELLE_CDECL setUpThenProcess(void* object, int32_t start, int32_t count) noexcept {
  using Module = typename ClassOfMember<decltype(statuses)>::type;
  static_assert(std::is_nothrow_invocable_v<decltype(ready), Module&>,
                "the set-up member must be declared `void ready() noexcept`");
  Module& module = *static_cast<Module*>(SEModule_base::fromObject(object));
  (module.*ready)();
  (module.*statuses).install(module);
  // The routine just installed writes this call's samples.
  module.interfaceBlock()->process(object, start, count);
}

}  // namespace tanvelle
