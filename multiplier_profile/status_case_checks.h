// The parts of the multiplier's status and idle checks that sweep their cases: every input
// count with constants of every kind and a zero at every kind of position, and the block size
// and sample rate changed at every point of a wind-down.
#pragma once

#include "validator/check.h"

// For 1 to 64 inputs: negative, tiny (below 1e-6) and subnormal constants are no zero; more
// than eight constant non-zero inputs make a constant output; a zero first, in the middle,
// last, past the 8th and past the 32nd input forces 1 and hides what follows.
void checkStatusAtEveryInputCount(CheckContext& context);
// What it runs with, for its check's registration.
CheckParameters statusAtEveryInputCountParameters();

// SetBlockSize and SetSampleRate right after the switch, within the countdown, at its end and
// once RequestIdle repeats change nothing until the next status change, which starts the
// countdown at the block size then in force.
void checkSettingsWhileWindingDown(CheckContext& context);
CheckParameters windDownParameters();

// The running routine never asks to idle, however silent its calls.
void checkSilentCallsWhileRunning(CheckContext& context);
