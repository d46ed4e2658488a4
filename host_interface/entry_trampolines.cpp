// The C entries of the block: cast, check, forward.
#include "host_interface/se_module_base.h"

intptr_t TANVELLE_CDECL SEModule_base::dispatchEntry(InterfaceBlock* block, int32_t opcode, int32_t index,
                                                     int32_t value, void* ptr, float opt) noexcept {
  SEModule_base* module = fromBlock(block);
  if (module == nullptr) return 0;
  // Close deletes the module inside this call, and the block with it, so neither may be touched
  // afterwards.
  return module->dispatch(opcode, index, value, ptr, opt);
}

void TANVELLE_CDECL SEModule_base::eventEntry(void* object, HostEvent* event) noexcept {
  // Unlike a block, the object pointer carries no magic to test.
  if (object == nullptr || event == nullptr) return;
  fromObject(object)->handleEvent(event);
}
