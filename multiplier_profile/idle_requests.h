// What the idle checks ask of process calls: the RequestIdle each call sent, and that the
// multiplier's routines send nothing else, and send it only from a call that wrote its samples.
#pragma once

#include <string>
#include <vector>

#include "validator/check.h"
#include "validator/harness_instance.h"

// RequestIdle counts per process call of `count` samples, `calls` calls long.
std::vector<int32_t> idleRequestsPerCall(HarnessInstance& instance, int32_t count, int calls);

// Where RequestIdle may come from (a process call, once the call's samples are written), and
// that the multiplier's routines ask nothing else: its statuses come from events alone, and it
// switches routines only there.
// "" when no request in `requests` came from a process routine but RequestIdle, else what did.
std::string strayRoutineRequest(const std::vector<HostRequest>& requests);
void checkProcessRequests(CheckContext& context, const HarnessInstance& instance, const std::string& name);
