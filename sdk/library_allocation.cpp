// A module library's own allocation functions, for the Windows DLL, which carries its C++ runtime
// inside it. The runtime's non-throwing operator new is written in terms of the throwing one,
// so using it links in throwing, unwinding and the runtime's emergency exception pool, which
// is allocated at every load and never given back at unload: a host that reloads the library
// would lose that much memory each time. The module never throws and checks every allocation
// for null, so plain malloc and free are all it needs, and all the DLL then carries.
//
// These replace the global functions inside the DLL only; the host's own stay its own.
#include <cstdlib>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
