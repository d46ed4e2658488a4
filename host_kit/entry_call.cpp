/*
 * Packs an entry's arguments into the words the trampoline loads, leaving the result and both
 * snapshots for callEntry to fill.
 */
#include "host_kit/entry_call.h"

#if TANVELLE_ENTRY_CALL
#include <cstdlib>

EntryCall entryCall(const void* function, std::initializer_list<EntryArgument> arguments, int32_t stackShiftBytes) {
  EntryCall call;
  call.function = function;
  call.stackShiftBytes = static_cast<uintptr_t>(stackShiftBytes);
  bool floatTaken = false;
  for (const EntryArgument& argument : arguments) {
#if defined(__x86_64__)
    // The float travels in xmm0 and uses up no integer slot: given an int, a float and a pointer,
    // the pointer becomes arguments[1].
    if (argument.isFloat) {
      if (floatTaken) std::abort();  // no entry of the interface takes two
      call.floatArgument = argument.bits;
      floatTaken = true;
      continue;
    }
#endif
    if (call.argumentCount == maxEntryArguments) std::abort();
    call.arguments[call.argumentCount++] = argument.bits;
  }
  (void)floatTaken;
  for (size_t k = 0; k < preservedRegisterCount; ++k) call.sentinels[k] = preservedRegisterSentinels[k];
  return call;
}
#endif
