// The two exports of a faulty library. It calls itself the multiplier, so that the validator
// also runs the multiplier's own checks on it, unless it is built with a label of its own.
#include <new>

#include "tests/validator/faulty_module.h"

#if !defined(FAULTY_MODULE_LABEL)
#define FAULTY_MODULE_LABEL "zb:Tanvelle"
#endif

extern "C" FAULTY_EXPORT int32_t TANVELLE_CDECL getModuleProperties(int32_t index, ModuleProperties* out) noexcept {
  if (out == nullptr) return 0;
  out->interfaceVersion = ModuleInterfaceVersion;
  if (index != 0) return 0;
  out->label = FAULTY_MODULE_LABEL;
  out->identifier = FAULTY_MODULE_LABEL;
  out->description = "the multiplier with one fault, for testing the validator";
  return 1;
}

extern "C" FAULTY_EXPORT InterfaceBlock* TANVELLE_CDECL makeModule(int32_t index, int32_t kind,
                                                                  HostCallback callback, void* hostHandle) noexcept {
  if (index != 0 || kind != ModuleKindAudio) return nullptr;
  SEModule_base* module = makeFaultyModule(callback, hostHandle);
  return module != nullptr ? module->interfaceBlock() : nullptr;
}
