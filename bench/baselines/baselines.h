// The jobs our product kernel is measured against, each writing the same product (or, for the
// bounds, doing part of the work).
#pragma once

#include "bench/bench_job.h"

// The straightforward reading of the kernel: one sample at a time, in double precision.
void scalarDoubleLoop(float*, const float* const*, int32_t, int32_t, const Workspace&);

// The same job with VOLK: widen input 0 into a double block, multiply each further input into
// it, scale, narrow.
void volkSameJob(float*, const float* const*, int32_t, int32_t, const Workspace&);

// The same job with Eigen: each input cast<double>(), multiplied, scaled, cast<float>(), as one
// expression when N is fixed at compile time (2 to 8).
void eigenSameJob(float*, const float* const*, int32_t, int32_t, const Workspace&);

// An upper bound that does not give our results: VOLK's single-precision multiplies chained.
void volkFloatMultiplies(float*, const float* const*, int32_t, int32_t, const Workspace&);

// The memory bound: memcpy of the N input blocks.
void memcpyOfInputs(float*, const float* const*, int32_t, int32_t, const Workspace&);

// The kernel's general rule (N >= 9) one sample at a time, as it was before it took several
// passes at a time: what its speed-up is measured against.
void oneSampleGeneralRule(float*, const float* const*, int32_t, int32_t, const Workspace&);

// The memory bound beyond the caches: reads the N input blocks and writes one output block, as
// the kernel does, with single-precision adds between (N = 2 and 8 only).
void streamOfSameTraffic(float*, const float* const*, int32_t, int32_t, const Workspace&);

// The conversion floor on each instruction set: every input widened to double, one result per
// sample narrowed and stored, no multiplications. Each runs where the kernel path of the same
// name runs.
void conversionFloorSse2(float*, const float* const*, int32_t, int32_t, const Workspace&);
void conversionFloorAvx2(float*, const float* const*, int32_t, int32_t, const Workspace&);
void conversionFloorAvx512(float*, const float* const*, int32_t, int32_t, const Workspace&);

// The floor with the multiplies (b): as the conversion floor, and every widened input
// multiplied by the scale, no multiplication waiting on another. Every input must be widened
// and every multiplication made, so this is the floor of the job itself.
void multiplyFloorSse2(float*, const float* const*, int32_t, int32_t, const Workspace&);
void multiplyFloorAvx2(float*, const float* const*, int32_t, int32_t, const Workspace&);
void multiplyFloorAvx512(float*, const float* const*, int32_t, int32_t, const Workspace&);
