// Calls a cdecl function with the stack pointer deliberately off 16-byte alignment, as a
// 32-bit Windows host that keeps only 4-byte alignment may do. 32-bit x86 only.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__i386__)
// `shiftBytes` is subtracted from a 16-byte aligned stack pointer at the call instruction; 0
// is the aligned call the compiler itself would make.
extern "C" intptr_t callWithShiftedStack(const void* function, const uint32_t* arguments,
                                         int32_t argumentCount, int32_t shiftBytes);

inline uint32_t argumentWord(float value) {
  uint32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}
template <typename T>
uint32_t argumentWord(T* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }
inline uint32_t argumentWord(int32_t value) { return static_cast<uint32_t>(value); }
#endif
