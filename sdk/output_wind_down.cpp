/*
 * Turns a change of status into a report to the host and a choice of routine.
 */
#include "sdk/output_wind_down.h"

namespace tanvelle {

void OutputWindDown::report(SEModule_base& module, int32_t outputPosition, int32_t status, ProcessRoutine running,
                            ProcessRoutine windingDown) {
  const intptr_t now = module.callHost(HostOpcode::GetSampleClock);
  module.callHost(HostOpcode::SetPinStatus, outputPosition, status, reinterpret_cast<void*>(now));
  if (status < numberOf(StreamStatus::Varying)) {
    // Filled before the switch below, so the countdown is ready when windingDown first runs.
    samplesLeft = module.getBlockSize();
    module.setProcessRoutine(windingDown, 0, 0, 0);
  } else {
    module.setProcessRoutine(running, 0, 0, 0);
  }
}

}  // namespace tanvelle
