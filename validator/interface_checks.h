// The checks for any module library of this interface, grouped by what they exercise. Each
// adder appends its checks in running order.
#pragma once

#include <string>
#include <vector>

#include "validator/check.h"

void addSurfaceChecks(std::vector<Check>& checks);
void addDispatchArgumentChecks(std::vector<Check>& checks);
// The identifier and description the module's profile names (either empty: not compared).
void addProfileTextsCheck(std::vector<Check>& checks, const std::string& identifier, const std::string& description);
// For a module whose label is no profile's but misses a registered one by a slip, or was cut at
// maxLabelBytes.
void addLabelCheck(std::vector<Check>& checks);
void addProcessChecks(std::vector<Check>& checks);
void addReadRangeChecks(std::vector<Check>& checks);
void addBlockSweepChecks(std::vector<Check>& checks);
void addAllocationSweepChecks(std::vector<Check>& checks);
// Status reports' clocks where a host's clock stands after a day of running.
void addClockChecks(std::vector<Check>& checks);
void addThreadChecks(std::vector<Check>& checks);
// `profileLabel` names the profile registered for the module's label, empty when it has none.
void addFiniteOutputCheck(std::vector<Check>& checks, const std::string& profileLabel);
void addEventChecks(std::vector<Check>& checks);
void addStatusChecks(std::vector<Check>& checks);
// A host that honours statuses and idling against one that ignores them, on the same inputs.
void addIdleEquivalenceChecks(std::vector<Check>& checks);
void addFixedInputChecks(std::vector<Check>& checks);
void addLifecycleChecks(std::vector<Check>& checks);
// What merely loading a fresh copy of the library does: threads started, memory kept.
void addLoadChecks(std::vector<Check>& checks);
void addStackChecks(std::vector<Check>& checks);
void addConventionChecks(std::vector<Check>& checks);
void addPerformanceChecks(std::vector<Check>& checks);
