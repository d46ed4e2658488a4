// Small steps most checks share: making an opened instance with random inputs and turning
// what the harness saw into failures.
#pragma once

#include <memory>
#include <string>

#include "validator/check.h"
#include "validator/harness_instance.h"

// Created and opened, every input filled with random samples in [-1, 1]. Null (with the
// failure recorded) when makeModule refuses.
std::unique_ptr<HarnessInstance> openInstance(CheckContext& context, const InstanceSetup& setup);
// Created only; null with the failure recorded when makeModule refuses.
std::unique_ptr<HarnessInstance> createInstance(CheckContext& context, const InstanceSetup& setup);

void fillInputsRandomly(CheckContext& context, HarnessInstance& instance);

// A sample as a failure names it: every digit a float has, so 1e-40 does not read as 0.
std::string sampleText(float value);

// Every process fault the instance saw, as failures prefixed with `situation`.
void reportProcessFaults(CheckContext& context, const HarnessInstance& instance,
                         const std::string& situation);
