/*
 * Defines the C entries that turn the host's pointers into a module object and forward each call
 * to its virtual operations.
 */
#include "host_interface/entry_trampolines.h"
#include "host_interface/se_module_base.h"

extern "C" intptr_t TANVELLE_CDECL dispatchEntry(InterfaceBlock* block, int32_t opcode,
                                                 int32_t index, int32_t value, void* ptr,
                                                 float opt) noexcept {
  SEModule_base* module = SEModule_base::fromBlock(block);
  // A null block or a wrong magic gets 0, the same answer as an unknown opcode.
  if (module == nullptr) return 0;
  return module->dispatch(opcode, index, value, ptr, opt);
}

extern "C" void TANVELLE_CDECL eventEntry(void* object, HostEvent* event) noexcept {
  if (object == nullptr || event == nullptr) return;
  SEModule_base::fromObject(object)->handleEvent(event);
}

extern "C" void TANVELLE_CDECL processNothing(void*, int32_t, int32_t) noexcept {}
