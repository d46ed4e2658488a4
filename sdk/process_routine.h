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

// The first process call of an instance, for a module whose state follows its fixed inputs: the
// host writes their values before the first process call, not before Open, so `ready` (a
// member `void ready() noexcept`) runs here, before any sample is written, and then the call
// goes on with whatever routine is installed by then (`running`, unless `ready` installed
// another). Install it in open():
//
//   setProcessRoutine(tanvelle::startingRoutine<&OnePole::fixedInputsChanged, &OnePole::process>(), 0, 0, 0);
//
// and call the same member from onPinStatusChange when the host tells of a fixed input's new
// value. It runs inside a process call, so it may not allocate.
template <auto ready, auto running>
void TANVELLE_CDECL startThenProcess(void* object, int32_t start, int32_t count) noexcept {
  using Module = typename ClassOfMember<decltype(ready)>::type;
  static_assert(std::is_nothrow_invocable_v<decltype(ready), Module&>,
                "the starting hook must be declared `void ready() noexcept`");
  Module& module = *static_cast<Module*>(SEModule_base::fromObject(object));
  (module.*ready)();
  InterfaceBlock& block = *module.interfaceBlock();
  if (block.process == &startThenProcess<ready, running>) module.setProcessRoutine(processRoutine<running>(), 0, 0, 0);
  block.process(object, start, count);
}

template <auto ready, auto running>
constexpr ProcessRoutine startingRoutine() {
  return &startThenProcess<ready, running>;
}

}  // namespace tanvelle
