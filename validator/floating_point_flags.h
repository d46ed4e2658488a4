// The sticky exception flags of the floating-point unit the module computes on, which tell the
// host what arithmetic a call did: a signalling NaN read into arithmetic raises invalid
// operation, and nothing else a finite input can lead to does. Beside the flags, the control
// state (rounding, flush-to-zero, denormals-are-zero, the exception masks) is the host's: a
// module that changes it changes every computation of the host's thread after it.
#pragma once

#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>

inline void clearFloatingPointFlags() { _mm_setcsr(_mm_getcsr() & ~static_cast<unsigned>(_MM_EXCEPT_MASK)); }
inline bool invalidOperationRaised() { return (_mm_getcsr() & _MM_EXCEPT_INVALID) != 0; }
inline constexpr bool floatingPointFlagsReadable = true;
inline uint32_t floatingPointControl() { return _mm_getcsr() & ~static_cast<unsigned>(_MM_EXCEPT_MASK); }
inline void restoreFloatingPointControl(uint32_t control) {
  _mm_setcsr((_mm_getcsr() & static_cast<unsigned>(_MM_EXCEPT_MASK)) | control);
}
// What a changed control state turned on or off, for a failure: "flush-to-zero on".
inline const char* floatingPointControlChange(uint32_t before, uint32_t after) {
  const uint32_t changed = before ^ after;
  if (changed & _MM_FLUSH_ZERO_MASK) return (after & _MM_FLUSH_ZERO_MASK) ? "flush-to-zero on" : "flush-to-zero off";
  if (changed & 0x40u) return (after & 0x40u) ? "denormals-are-zero on" : "denormals-are-zero off";
  if (changed & _MM_ROUND_MASK) return "the rounding mode changed";
  return "the exception masks changed";
}
#else
inline void clearFloatingPointFlags() {}
inline bool invalidOperationRaised() { return false; }
inline constexpr bool floatingPointFlagsReadable = false;
inline uint32_t floatingPointControl() { return 0; }
inline void restoreFloatingPointControl(uint32_t) {}
inline const char* floatingPointControlChange(uint32_t, uint32_t) { return ""; }
#endif
