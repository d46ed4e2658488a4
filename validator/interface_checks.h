// The checks for any module library of this interface, grouped by what they exercise. Each
// adder appends its checks in running order.
#pragma once

#include <vector>

#include "validator/check.h"

void addSurfaceChecks(std::vector<Check>& checks);
void addProcessChecks(std::vector<Check>& checks);
void addEventChecks(std::vector<Check>& checks);
void addLifecycleChecks(std::vector<Check>& checks);
void addStackChecks(std::vector<Check>& checks);
void addConventionChecks(std::vector<Check>& checks);
