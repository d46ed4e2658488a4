// Calls a cdecl function with the stack pointer deliberately off 16-byte alignment, as a
// 32-bit Windows host that keeps only 4-byte alignment may do, through the trampoline of
// host_kit/entry_call.h. 32-bit x86 only.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host_kit/entry_call.h"

#if defined(__i386__)
// `shiftBytes` is subtracted from a 16-byte aligned stack pointer at the call instruction; 0
// is the aligned call the compiler itself would make. At most maxEntryArguments words.
inline intptr_t callWithShiftedStack(const void* function, const uint32_t* arguments, int32_t argumentCount,
                                     int32_t shiftBytes) {
  if (argumentCount < 0 || static_cast<size_t>(argumentCount) > maxEntryArguments) std::abort();
  EntryCall call = entryCall(function, {}, shiftBytes);
  for (int32_t k = 0; k < argumentCount; ++k) call.arguments[k] = arguments[k];
  call.argumentCount = static_cast<uintptr_t>(argumentCount);
  callEntry(&call);
  return call.result;
}

inline uint32_t argumentWord(float value) {
  uint32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}
template <typename T>
uint32_t argumentWord(T* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }
inline uint32_t argumentWord(int32_t value) { return static_cast<uint32_t>(value); }
#endif
