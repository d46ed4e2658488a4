// Small steps most checks share: making an opened instance with random inputs and turning
// what the harness saw into failures.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "validator/check.h"
#include "validator/harness_instance.h"

// Created and opened, every input filled with random samples in [-1, 1]. Null (with the
// failure recorded) when makeModule refuses.
std::unique_ptr<HarnessInstance> openInstance(CheckContext& context, const InstanceSetup& setup);
// Created only; null with the failure recorded when makeModule refuses.
std::unique_ptr<HarnessInstance> createInstance(CheckContext& context, const InstanceSetup& setup);

void fillInputsRandomly(CheckContext& context, HarnessInstance& instance);

// Bit for bit, except that NaN is taken as one value: a module need not keep a NaN's payload.
bool identicalSamples(float a, float b);
// What a host holding a value hears as the same one: identical, or the zeros of both signs (a
// gain of 0 writes -0 for a negative input, and an idled routine may write either).
bool sameHeldValue(float a, float b);

// A stream status as a failure names it: "Constant", "ChangedOnce", or "Varying" for it and
// every status above.
std::string statusText(int32_t status);
// A sample as a failure names it: every digit a float has, so 1e-40 does not read as 0.
std::string sampleText(float value);
// A sample a host that honours RequestIdle hears otherwise than one that calls every block, as
// status.idling-changes-nothing and the fuzz oracle both say it; `story` says what the honouring
// host did ("it idled the instance at clock 512").
std::string idlingDifferenceText(int32_t pin, intptr_t clock, float everyBlock, float heard, const std::string& story);
// "1 input", "8 inputs"; "1 sample", "7 samples".
std::string inputsText(int64_t inputs);
std::string samplesText(int64_t samples);

// Every process fault the instance saw, as failures prefixed with `situation`.
void reportProcessFaults(CheckContext& context, const HarnessInstance& instance,
                         const std::string& situation);

class ScratchDirectory;

// A copy of the library the check runs against, in `scratch`, for checks that load it again:
// loading the file the validator holds would only count up the library already there, while a
// copy is mapped, and its constructors run, anew. Empty, with the check skipped, when no copy
// can be made.
std::string copyOfLibrary(CheckContext& context, ScratchDirectory& scratch);

// A module may pick its loops by input count, so a fault can sit at one count alone: every
// check that varies the count runs each of these in one run, never a drawn one. Past 9 a few
// stand for the rest.
constexpr std::array<int32_t, 12> coveredInputCounts{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16};

struct InputCount {
  int32_t inputs;
  int32_t pinCount;
};

// The pin count a host holds for each covered input count: the fewest pins that give the
// module that many inputs with every pin it describes present. A count the module cannot take
// (a fixed set of inputs) is left out.
std::vector<InputCount> inputCountsToCover(CheckContext& context);
// The same for the counts `wanted`, in increasing order.
std::vector<InputCount> inputCountsToCover(CheckContext& context, const std::vector<int32_t>& wanted);

// The sweeps (allocation, leaks, threads) reach past what the covered counts sample: a module
// may switch to a table on the heap, a wider loop or a scratch of its own at any count, so each
// class of counts (1, 2 to 8, 9 to 16, 17 to the largest) is met at its ends and inside.
constexpr int32_t largestSweptInputCount = 64;
constexpr std::array<int32_t, 4> firstOfInputCountClass{1, 2, 9, 17};
constexpr std::array<int32_t, 4> lastOfInputCountClass{1, 8, 16, largestSweptInputCount};
const std::vector<int32_t>& sweptInputCounts();
// A count drawn within class `which` (0 to 3).
int32_t pickInputCountOfClass(CheckContext& context, size_t which);
