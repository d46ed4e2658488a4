// The C entries the block carries. Each one casts the host's pointer back to the module
// object, checks it, and forwards to a virtual operation; no logic lives here.
#pragma once

#include "host_interface/interface_block.h"

extern "C" {
intptr_t TANVELLE_CDECL dispatchEntry(InterfaceBlock* block, int32_t opcode, int32_t index,
                                      int32_t value, void* ptr, float opt) noexcept;
void TANVELLE_CDECL eventEntry(void* object, HostEvent* event) noexcept;
}
