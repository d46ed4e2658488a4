// Bit patterns a host fills samples with so that a write shows: NaNs with payloads no
// arithmetic produces (a NaN result carries the default payload or an input's).
#pragma once

#include <bit>
#include <cstdint>

// A sample no process call may write, and a product of ordinary inputs never is.
inline constexpr uint32_t unwrittenSampleBits = 0x7fc0beefu;
inline float unwrittenSample() { return std::bit_cast<float>(unwrittenSampleBits); }

// The guard zones of a checked buffer: a signalling NaN, which no arithmetic produces at all.
inline constexpr uint32_t guardZoneBits = 0x7FA5A5A5u;
