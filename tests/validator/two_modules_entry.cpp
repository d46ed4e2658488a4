// The exports of a library of two modules: module 0 the multiplier under a label of its own,
// module 1 the multiplier with the fault of the file linked beside it, under the multiplier's
// label, so that the multiplier's checks run on module 1 only and find the fault there alone.
#include <new>

#include "tests/validator/faulty_module.h"

extern "C" FAULTY_EXPORT int32_t TANVELLE_CDECL getModuleProperties(int32_t index, ModuleProperties* out) noexcept {
  if (out == nullptr) return 0;
  out->interfaceVersion = ModuleInterfaceVersion;
  if (index == 0) {
    out->label = "zb:TwinTanvelle";
    out->identifier = "zb:TwinTanvelle";
    out->description = "the multiplier under another label, for testing the validator";
    return 1;
  }
  if (index == 1) {
    out->label = "zb:Tanvelle";
    out->identifier = "zb:Tanvelle";
    out->description = "the multiplier with one fault, for testing the validator";
    return 1;
  }
  return 0;
}

extern "C" FAULTY_EXPORT InterfaceBlock* TANVELLE_CDECL makeModule(int32_t index, int32_t kind,
                                                                  HostCallback callback, void* hostHandle) noexcept {
  if (kind != ModuleKindAudio || (index != 0 && index != 1)) return nullptr;
  SEModule_base* module =
      index == 0 ? new (std::nothrow) Module(callback, hostHandle) : makeFaultyModule(callback, hostHandle);
  return module != nullptr ? module->interfaceBlock() : nullptr;
}
