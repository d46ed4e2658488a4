// Fault: getModuleProperties fills in the texts before it looks at the index, so a declined
// index still gets the multiplier's label, identifier and description written into the record.
#include <new>

#include "tests/validator/faulty_module.h"

extern "C" FAULTY_EXPORT int32_t TANVELLE_CDECL getModuleProperties(int32_t index, ModuleProperties* out) noexcept {
  if (out == nullptr) return 0;
  out->interfaceVersion = ModuleInterfaceVersion;
  out->label = "zb:Tanvelle";
  out->identifier = "zb:Tanvelle";
  out->description = "Zimbrovak Tanvelle v1.2";
  return index == 0 ? 1 : 0;
}

extern "C" FAULTY_EXPORT InterfaceBlock* TANVELLE_CDECL makeModule(int32_t index, int32_t kind,
                                                                  HostCallback callback, void* hostHandle) noexcept {
  if (index != 0 || kind != ModuleKindAudio) return nullptr;
  SEModule_base* module = new (std::nothrow) Module(callback, hostHandle);
  return module != nullptr ? module->interfaceBlock() : nullptr;
}
