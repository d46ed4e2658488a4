// The C++ runtime's error paths, linked into every module library (tanvelle_add_module) as
// ending the process (sdk/runtime_failure.h). Built with -fno-exceptions, the standard
// library's headers still call these where the standard says to throw: a vector grown past
// max_size() or a std::string past its own, at() out of range, a std::function called empty.
// The compiler calls the __cxa_ ones for a pure virtual call, a failed dynamic_cast to a
// reference, typeid of a null pointer and an array new of too many elements. The runtime's
// own definitions make and throw an exception, and with that link in all its exception
// machinery (library_allocation.cpp says what that costs a host); these keep it out.
//
// They are the GNU C++ runtime's, the one the SDK's toolchains build with. Each archive member
// of the runtime that defines one of them has all of its entries here, so that none of those
// members is ever linked in beside these.
#include <cstddef>

#if defined(__GLIBCXX__)
#include <bits/functexcept.h>
#include <cxxabi.h>

#include "sdk/runtime_failure.h"

namespace std {
void __throw_bad_exception() { tanvelle::runtimeFailure(); }
void __throw_bad_alloc() { tanvelle::runtimeFailure(); }
void __throw_bad_array_new_length() { tanvelle::runtimeFailure(); }
void __throw_bad_cast() { tanvelle::runtimeFailure(); }
void __throw_bad_typeid() { tanvelle::runtimeFailure(); }
void __throw_logic_error(const char*) { tanvelle::runtimeFailure(); }
void __throw_domain_error(const char*) { tanvelle::runtimeFailure(); }
void __throw_invalid_argument(const char*) { tanvelle::runtimeFailure(); }
void __throw_length_error(const char*) { tanvelle::runtimeFailure(); }
void __throw_out_of_range(const char*) { tanvelle::runtimeFailure(); }
void __throw_out_of_range_fmt(const char*, ...) { tanvelle::runtimeFailure(); }
void __throw_runtime_error(const char*) { tanvelle::runtimeFailure(); }
void __throw_range_error(const char*) { tanvelle::runtimeFailure(); }
void __throw_overflow_error(const char*) { tanvelle::runtimeFailure(); }
void __throw_underflow_error(const char*) { tanvelle::runtimeFailure(); }
void __throw_bad_function_call() { tanvelle::runtimeFailure(); }
}  // namespace std

extern "C" {
void __cxa_pure_virtual() { tanvelle::runtimeFailure(); }
void __cxa_deleted_virtual() { tanvelle::runtimeFailure(); }
void __cxa_bad_cast() { tanvelle::runtimeFailure(); }
void __cxa_bad_typeid() { tanvelle::runtimeFailure(); }
void __cxa_throw_bad_array_new_length() { tanvelle::runtimeFailure(); }
}
#endif
