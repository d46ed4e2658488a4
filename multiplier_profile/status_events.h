// Status events sent to an opened multiplier, each judged as it comes: the one SetPinStatus it
// must cause (naming the Output and the current clock), the routine it must leave installed and
// the ProcessChanged that takes, and the process slot holding that routine with its extras 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "multiplier_profile/models/output_status_cases.h"
#include "multiplier_profile/patch.h"

// "{1, 2, 3}".
std::string listed(const std::vector<int32_t>& values);

// Where the sample clock stands when the events come: early, past where a float counts every
// sample (2^24), and near where a 32-bit clock ends (2^31), so that only a module working out
// c - b in integers finds the current sample.
inline constexpr intptr_t statusClockStarts[] = {5000, (intptr_t{1} << 24) + 5000, INT32_MAX - 10000};

// One event, and when given, the input positions it must read (GetBufferStartClock), in order.
struct JudgedStatusEvent {
  StatusEventCase event;
  std::optional<std::vector<int32_t>> read;
};

// Sends `events` in order with the clocks putting the current sample `currentSample` into the
// block, and checks the process slot before them and what each one made the module report,
// read and install. Returns the requests of the last event.
std::vector<HostRequest> checkStatusEvents(CheckContext& context, MultiplierPatch& patch, const std::string& name,
                                           const std::vector<JudgedStatusEvent>& events, intptr_t currentSample,
                                           intptr_t clockStart = statusClockStarts[0]);
std::vector<JudgedStatusEvent> unjudgedReads(const std::vector<StatusEventCase>& events);

// The process slot GetProcessInfo names holds the routine installed, with extras 0, 0, 0; a
// failure after `situation` otherwise. "" when so (or when the slot names another routine, the
// harness's to report), else what the slot holds.
std::string processSlotExtrasFault(HarnessInstance& instance);
void checkProcessSlotExtras(CheckContext& context, MultiplierPatch& patch, const std::string& situation);
