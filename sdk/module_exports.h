// The two exports every module library has, written from one list of the modules it holds:
//
//   TANVELLE_MODULES(tanvelle::declareModule<Gain>("zb:Gain", "Gain v1"));
//
// in one source file of the library. getModuleProperties then describes index i as the i-th
// entry and declines the rest; makeModule makes the i-th entry's class for kind 1 and refuses
// anything else. The list is constant data, so the library does no work when it is loaded.
#pragma once

#include <cstdint>
#include <new>

#include "host_interface/interface_block.h"
#include "host_interface/se_module_base.h"

#if defined(_WIN32)
#define TANVELLE_EXPORT __declspec(dllexport)
#else
#define TANVELLE_EXPORT __attribute__((visibility("default")))
#endif

namespace tanvelle {

using ModuleFactory = SEModule_base* (*)(HostCallback callback, void* hostHandle) noexcept;

struct ModuleDeclaration {
  const char* label;        // what the host lists the module as, and what profiles are keyed on
  const char* identifier;   // stays the same across versions; the label unless given
  const char* description;  // shown to the user
  ModuleFactory make;
};

// An instance of `M`, or null when there is no memory for one: a module never throws.
template <class M>
SEModule_base* makeInstance(HostCallback callback, void* hostHandle) noexcept {
  return new (std::nothrow) M(callback, hostHandle);
}

template <class M>
constexpr ModuleDeclaration declareModule(const char* label, const char* description,
                                          const char* identifier = nullptr) {
  return {label, identifier != nullptr ? identifier : label, description, &makeInstance<M>};
}

// What the exports answer, for the declared list.
int32_t describeDeclaredModule(const ModuleDeclaration* modules, int32_t count, int32_t index,
                               ModuleProperties* out) noexcept;
InterfaceBlock* makeDeclaredModule(const ModuleDeclaration* modules, int32_t count, int32_t index, int32_t kind,
                                   HostCallback callback, void* hostHandle) noexcept;

}  // namespace tanvelle

extern "C" {
// Defined by TANVELLE_MODULES; a library that lacks the macro fails to link naming it.
extern const int every_module_library_needs_TANVELLE_MODULES_in_one_of_its_sources;
TANVELLE_EXPORT int32_t TANVELLE_CDECL getModuleProperties(int32_t index, ModuleProperties* out) noexcept;
TANVELLE_EXPORT InterfaceBlock* TANVELLE_CDECL makeModule(int32_t index, int32_t kind, HostCallback callback,
                                                          void* hostHandle) noexcept;
}

#define TANVELLE_MODULES(...)                                                                               \
  namespace {                                                                                               \
  constexpr ::tanvelle::ModuleDeclaration tanvelleDeclaredModules[] = {__VA_ARGS__};                       \
  constexpr int32_t tanvelleDeclaredCount =                                                                 \
      static_cast<int32_t>(sizeof tanvelleDeclaredModules / sizeof tanvelleDeclaredModules[0]);             \
  }                                                                                                         \
  extern "C" const int every_module_library_needs_TANVELLE_MODULES_in_one_of_its_sources = 1;              \
  extern "C" TANVELLE_EXPORT int32_t TANVELLE_CDECL getModuleProperties(int32_t index,                      \
                                                                       ModuleProperties* out) noexcept {    \
    return ::tanvelle::describeDeclaredModule(tanvelleDeclaredModules, tanvelleDeclaredCount, index, out);  \
  }                                                                                                         \
  extern "C" TANVELLE_EXPORT InterfaceBlock* TANVELLE_CDECL makeModule(int32_t index, int32_t kind,         \
                                                                      HostCallback callback,                \
                                                                      void* hostHandle) noexcept {          \
    return ::tanvelle::makeDeclaredModule(tanvelleDeclaredModules, tanvelleDeclaredCount, index, kind,      \
                                          callback, hostHandle);                                            \
  }
