// A member function as a process routine. The host calls a plain function with the block's
// object; this turns it back into the module and calls the member:
//
//   setProcessRoutine(tanvelle::processRoutine<&Gain::process>(), 0, 0, 0);
//
// where `void Gain::process(int32_t start, int32_t count) noexcept` writes [start, start + count).
#pragma once

#include <cstdint>

#include "host_interface/se_module_base.h"

namespace tanvelle {

template <class M>
struct MemberRoutine;
template <class M>
struct MemberRoutine<void (M::*)(int32_t, int32_t) noexcept> {
  using Module = M;
};

template <auto member>
void TANVELLE_CDECL callMember(void* object, int32_t start, int32_t count) noexcept {
  using Module = typename MemberRoutine<decltype(member)>::Module;
  (static_cast<Module*>(SEModule_base::fromObject(object))->*member)(start, count);
}

template <auto member>
constexpr ProcessRoutine processRoutine() {
  return &callMember<member>;
}

}  // namespace tanvelle
