// The library's exports: what it offers and how to create an instance.
#include "multiplier/module_entry.h"

#include <new>

#include "multiplier/module.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {
constexpr const char* moduleLabel = "zb:Tanvelle";
constexpr const char* moduleDescription = "Zimbrovak Tanvelle v1.2";
}  // namespace

extern "C" TANVELLE_EXPORT int32_t TANVELLE_CDECL getModuleProperties(int32_t index,
                                                                     ModuleProperties* out) noexcept {
  if (out == nullptr) return 0;
  out->interfaceVersion = ModuleInterfaceVersion;  // whatever the index
  if (index != 0) return 0;
  out->label = moduleLabel;
  out->identifier = moduleLabel;
  out->description = moduleDescription;
  return 1;
}

extern "C" TANVELLE_EXPORT InterfaceBlock* TANVELLE_CDECL makeModule(int32_t index, int32_t kind,
                                                                    HostCallback callback,
                                                                    void* hostHandle) noexcept {
  if (index != 0 || kind != ModuleKindAudio) return nullptr;
  Module* module = new (std::nothrow) Module(callback, hostHandle);
  return module != nullptr ? module->interfaceBlock() : nullptr;
}

#if defined(_WIN32)
// Loading and unloading need no work of the module's own, and the module keeps nothing per
// thread, so the system need not call in for every thread the host starts or ends.
extern "C" BOOL WINAPI DllMain(HINSTANCE library, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(library);
  return TRUE;
}
#endif
