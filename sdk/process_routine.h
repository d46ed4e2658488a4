// Member functions as process routines. The host calls a plain function with the block's
// object; these turn it back into the module and call the member:
//
//   setProcessRoutine(tanvelle::processRoutine<&Gain::process>(), 0, 0, 0);
//
// where `void Gain::process(int32_t start, int32_t count) noexcept` writes [start, start + count).
#pragma once

#include <cstdint>
#include <type_traits>

#include "host_interface/se_module_base.h"

namespace tanvelle {

template <class>
inline constexpr bool alwaysFalse = false;

// The class a member pointer belongs to.
template <class Member>
struct ClassOfMember {
  static_assert(alwaysFalse<Member>, "expected a pointer to a member of the module's class, such as &Gain::process");
};
template <class C, class T>
struct ClassOfMember<T C::*> {
  using type = C;
};

template <class Member>
struct MemberRoutine {
  // A host calls process routines from C and a module reports failures by its answers, so a
  // routine that could throw has nowhere to go.
  static_assert(alwaysFalse<Member>,
                "a process member must be declared `void process(int32_t start, int32_t count) noexcept`: "
                "check the parameter types and that it is noexcept");
};
template <class M>
struct MemberRoutine<void (M::*)(int32_t, int32_t) noexcept> {
  using Module = M;
};

template <auto member>
void TANVELLE_CDECL callMember(void* object, int32_t start, int32_t count) noexcept {
  using Module = typename MemberRoutine<decltype(member)>::Module;
  (static_cast<Module*>(SEModule_base::fromObject(object))->*member)(start, count);
}

// `routine` as the host calls it: a member function of the module, or already a plain routine.
template <auto routine>
constexpr ProcessRoutine processRoutine() {
  if constexpr (std::is_convertible_v<decltype(routine), ProcessRoutine>)
    return routine;
  else
    return &callMember<routine>;
}

}  // namespace tanvelle
