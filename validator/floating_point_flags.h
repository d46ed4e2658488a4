// The sticky exception flags of the floating-point unit the module computes on, which tell the
// host what arithmetic a call did: a signalling NaN read into arithmetic raises invalid
// operation, and nothing else a finite input can lead to does.
#pragma once

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>

inline void clearFloatingPointFlags() { _mm_setcsr(_mm_getcsr() & ~static_cast<unsigned>(_MM_EXCEPT_MASK)); }
inline bool invalidOperationRaised() { return (_mm_getcsr() & _MM_EXCEPT_INVALID) != 0; }
inline constexpr bool floatingPointFlagsReadable = true;
#else
inline void clearFloatingPointFlags() {}
inline bool invalidOperationRaised() { return false; }
inline constexpr bool floatingPointFlagsReadable = false;
#endif
