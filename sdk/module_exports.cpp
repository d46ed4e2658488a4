/*
 * Answers a library's two exports from its declared list: one function copies an entry's three
 * strings out, the other runs the entry's factory and returns the new module's block.
 */
#include "sdk/module_exports.h"

namespace tanvelle {

int32_t describeDeclaredModule(const ModuleDeclaration* modules, int32_t count, int32_t index,
                               ModuleProperties* out) noexcept {
  if (out == nullptr) return 0;
  out->interfaceVersion = ModuleInterfaceVersion;  // whatever the index: a host reads it first
  if (index < 0 || index >= count) return 0;
  out->label = modules[index].label;
  out->identifier = modules[index].identifier;
  out->description = modules[index].description;
  return 1;
}

InterfaceBlock* makeDeclaredModule(const ModuleDeclaration* modules, int32_t count, int32_t index, int32_t kind,
                                   HostCallback callback, void* hostHandle) noexcept {
  if (index < 0 || index >= count || kind != ModuleKindAudio) return nullptr;
  // The factory gives null when memory runs out, so the pointer is tested before its block is
  // asked for.
  SEModule_base* module = modules[index].make(callback, hostHandle);
  return module != nullptr ? module->interfaceBlock() : nullptr;
}

}  // namespace tanvelle
