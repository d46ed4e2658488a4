// Reporting an output's stream status, and what a module does once that status is below
// Varying: it goes on writing for one block, so that every reader of the output buffer finds
// the last value, and then ends every process call with RequestIdle until its output varies
// again. Every module with a status to report repeats this; a module holds one of these per
// output it reports:
//
//   windDown.report(*this, pins[OutputPin].index, status, running, windingDown);   // on a change
//   windDown.produced(*this, count);   // at the end of the winding-down routine
#pragma once

#include <cstdint>

#include "host_interface/se_module_base.h"

namespace tanvelle {

class OutputWindDown {
 public:
  // Tells the host `status` for the output at `outputPosition` at the current sample clock,
  // then installs `running` for a status of Varying or more, else `windingDown` with the
  // countdown started over at the block size in force. The host hears ProcessChanged only when
  // the routine changes.
  void report(SEModule_base& module, int32_t outputPosition, int32_t status, ProcessRoutine running,
              ProcessRoutine windingDown);

  // From the winding-down routine, after it wrote the call's `count` samples: counts them, and
  // once a block is done asks the host to idle, in this call and every later one.
  void produced(SEModule_base& module, int32_t count) noexcept {
    // The countdown stops at zero instead of running on: after 2^31 samples of winding down a
    // plain subtraction would wrap to a large positive count and silence the idle request.
    if (count > 0) samplesLeft = samplesLeft > count ? samplesLeft - count : 0;
    if (samplesLeft <= 0) module.callHost(HostOpcode::RequestIdle);
  }

  // Samples still to write before the first RequestIdle.
  int32_t remaining() const { return samplesLeft; }
  void restart(int32_t samples) { samplesLeft = samples; }

 private:
  int32_t samplesLeft = 0;
};

}  // namespace tanvelle
