// The library's two exports. Hosts find them by name in the loaded library; code that links
// the module directly (white-box tests, fuzz targets) calls them through this header.
#pragma once

#include "host_interface/interface_block.h"

#if defined(_WIN32)
#define TANVELLE_EXPORT __declspec(dllexport)
#else
#define TANVELLE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
TANVELLE_EXPORT int32_t TANVELLE_CDECL getModuleProperties(int32_t index, ModuleProperties* out) noexcept;
TANVELLE_EXPORT InterfaceBlock* TANVELLE_CDECL makeModule(int32_t index, int32_t kind, HostCallback callback,
                                                          void* hostHandle) noexcept;
}
