// A module library's own allocation functions, linked into every module library
// (tanvelle_add_module). They replace the global ones inside the library only; the host's stay
// its own.
//
// The C++ runtime's are written for code that throws: its operator new throws std::bad_alloc,
// and its non-throwing, aligned and aligned-delete forms are written on the throwing ones with
// a catch. A Windows DLL carries its runtime inside it, so any of them links in throwing,
// unwinding and the exception machinery's state: an emergency exception pool allocated at
// every load and never given back, and a thread-local slot taken at every load for each
// thread's exceptions, which a host that reloads its plug-ins runs out of. Natively the throw
// would leave the module through code built without exceptions, into a host that called C.
//
// Here nothing throws. The non-throwing forms answer null, which the module checks. The
// throwing ones, which the standard library's containers, std::string and std::make_unique
// use, end the process when there is no memory (sdk/runtime_failure.h): so a module sizes its
// containers at Open or when the sample rate changes, never in a process call, and uses
// new (std::nothrow) where it must survive the failure. No new-handler is called: a module
// installs none, and the host's is not the module's to call.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "sdk/runtime_failure.h"

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace {

void* allocate(std::size_t size) noexcept { return std::malloc(size != 0 ? size : 1); }

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
  const std::size_t bytes = size != 0 ? size : 1;
  const std::size_t boundary = static_cast<std::size_t>(alignment);
#if defined(_WIN32)
  return _aligned_malloc(bytes, boundary);  // msvcrt has no aligned_alloc; it frees with _aligned_free
#else
  // aligned_alloc takes whole multiples of the alignment.
  if (bytes > static_cast<std::size_t>(-1) - boundary) return nullptr;
  return std::aligned_alloc(boundary, (bytes + boundary - 1) / boundary * boundary);
#endif
}

void releaseAligned(void* block) noexcept {
#if defined(_WIN32)
  _aligned_free(block);
#else
  std::free(block);
#endif
}

void* allocateOrEnd(std::size_t size) noexcept {
  void* block = allocate(size);
  if (block == nullptr) tanvelle::runtimeFailure();
  return block;
}

void* allocateAlignedOrEnd(std::size_t size, std::align_val_t alignment) noexcept {
  void* block = allocateAligned(size, alignment);
  if (block == nullptr) tanvelle::runtimeFailure();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return allocateOrEnd(size); }
void* operator new[](std::size_t size) { return allocateOrEnd(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }

void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAlignedOrEnd(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateAlignedOrEnd(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAligned(size, alignment);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

void operator delete(void* block, std::align_val_t) noexcept { releaseAligned(block); }
void operator delete[](void* block, std::align_val_t) noexcept { releaseAligned(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { releaseAligned(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { releaseAligned(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { releaseAligned(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { releaseAligned(block); }
