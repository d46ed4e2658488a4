// On Windows a module library calls the allocator through its import table (a statically
// linked C++ runtime's operator new included, which ends in msvcrt's malloc). The probe points
// the table's allocating entries at wrappers that count and forward.
#include <windows.h>

#include <cstring>

#include "validator/allocation_probe.h"

namespace {

using MallocFunction = void*(__cdecl*)(size_t);
using CallocFunction = void*(__cdecl*)(size_t, size_t);
using ReallocFunction = void*(__cdecl*)(void*, size_t);
using AlignedMallocFunction = void*(__cdecl*)(size_t, size_t);
using HeapAllocFunction = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using HeapReAllocFunction = LPVOID(WINAPI*)(HANDLE, DWORD, LPVOID, SIZE_T);
using VirtualAllocFunction = LPVOID(WINAPI*)(LPVOID, SIZE_T, DWORD, DWORD);
using LocalAllocFunction = HLOCAL(WINAPI*)(UINT, SIZE_T);
using GlobalAllocFunction = HGLOBAL(WINAPI*)(UINT, SIZE_T);

// These stay null until redirect() fills them from a patched import slot. The wrappers call
// through them without a test, which holds because a wrapper is reached through a slot only after
// its original has been saved.
MallocFunction originalMalloc;
CallocFunction originalCalloc;
ReallocFunction originalRealloc;
AlignedMallocFunction originalAlignedMalloc;
HeapAllocFunction originalHeapAlloc;
HeapReAllocFunction originalHeapReAlloc;
VirtualAllocFunction originalVirtualAlloc;
LocalAllocFunction originalLocalAlloc;
GlobalAllocFunction originalGlobalAlloc;

// Counts the request before forwarding it, so one that ends in null counts too. record() itself
// drops calls outside start() and stop() or inside a Pause. Sizes are not reported, since frees go
// unseen here and a balance could not be kept.
void* __cdecl countingMalloc(size_t size) {
  AllocationProbe::record();
  return originalMalloc(size);
}
void* __cdecl countingCalloc(size_t count, size_t size) {
  AllocationProbe::record();
  return originalCalloc(count, size);
}
void* __cdecl countingRealloc(void* pointer, size_t size) {
  AllocationProbe::record();
  return originalRealloc(pointer, size);
}
// Size comes first and alignment second, the reverse of C's aligned_alloc.
void* __cdecl countingAlignedMalloc(size_t size, size_t alignment) {
  AllocationProbe::record();
  return originalAlignedMalloc(size, alignment);
}
LPVOID WINAPI countingHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  AllocationProbe::record();
  return originalHeapAlloc(heap, flags, size);
}
LPVOID WINAPI countingHeapReAlloc(HANDLE heap, DWORD flags, LPVOID pointer, SIZE_T size) {
  AllocationProbe::record();
  return originalHeapReAlloc(heap, flags, pointer, size);
}
// Each call counts, so reserving a range and then committing it in a second call makes two.
LPVOID WINAPI countingVirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protection) {
  AllocationProbe::record();
  return originalVirtualAlloc(address, size, type, protection);
}
HLOCAL WINAPI countingLocalAlloc(UINT flags, SIZE_T size) {
  AllocationProbe::record();
  return originalLocalAlloc(flags, size);
}
HGLOBAL WINAPI countingGlobalAlloc(UINT flags, SIZE_T size) {
  AllocationProbe::record();
  return originalGlobalAlloc(flags, size);
}

// `original` is the address of one of the typed pointers above, seen as void**, so that a single
// table serves functions of different signatures.
struct Hook {
  const char* name;
  void* replacement;
  void** original;
};

// A wrapper must match its function's signature and calling convention exactly, because the module
// calls it believing it to be the original. An entry added here also belongs in the text of
// coverage().
const Hook hooks[] = {
    {"malloc", reinterpret_cast<void*>(&countingMalloc), reinterpret_cast<void**>(&originalMalloc)},
    {"calloc", reinterpret_cast<void*>(&countingCalloc), reinterpret_cast<void**>(&originalCalloc)},
    {"realloc", reinterpret_cast<void*>(&countingRealloc), reinterpret_cast<void**>(&originalRealloc)},
    {"_aligned_malloc", reinterpret_cast<void*>(&countingAlignedMalloc),
     reinterpret_cast<void**>(&originalAlignedMalloc)},
    {"HeapAlloc", reinterpret_cast<void*>(&countingHeapAlloc), reinterpret_cast<void**>(&originalHeapAlloc)},
    {"HeapReAlloc", reinterpret_cast<void*>(&countingHeapReAlloc),
     reinterpret_cast<void**>(&originalHeapReAlloc)},
    {"VirtualAlloc", reinterpret_cast<void*>(&countingVirtualAlloc),
     reinterpret_cast<void**>(&originalVirtualAlloc)},
    {"LocalAlloc", reinterpret_cast<void*>(&countingLocalAlloc), reinterpret_cast<void**>(&originalLocalAlloc)},
    {"GlobalAlloc", reinterpret_cast<void*>(&countingGlobalAlloc),
     reinterpret_cast<void**>(&originalGlobalAlloc)},
};

// Matches the whole name, case included, and ignores which DLL it is imported from; null means the
// import is left alone.
const Hook* hookFor(const char* importName) {
  for (const Hook& hook : hooks)
    if (std::strcmp(hook.name, importName) == 0) return &hook;
  return nullptr;
}

void redirect(ULONG_PTR* slot, const Hook& hook) {
  // Saved before the slot changes, and only once: on a second pass over the same library the slot
  // already holds the wrapper, and saving that would make the wrapper call itself without end.
  if (*hook.original == nullptr) *hook.original = reinterpret_cast<void*>(*slot);
  DWORD previous = 0;
  // The import table may be read-only once loaded. If it cannot be made writable, the slot keeps
  // its function and calls through it go uncounted.
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &previous)) return;
  *slot = reinterpret_cast<ULONG_PTR>(hook.replacement);
  // VirtualProtect fails without somewhere to put the old protection, so `previous` is passed
  // again.
  VirtualProtect(slot, sizeof *slot, previous, &previous);
}

}  // namespace

namespace AllocationProbe {

bool available() { return true; }
// Frees go unseen: a block the module gives back cannot be told from one it keeps.
bool seesFrees() { return false; }

// The allocation sweep appends this to its passing note, so a reader knows what a count of zero
// covers.
std::string coverage() {
  return "seen: the library's calls through its import table to malloc, calloc, realloc, "
         "_aligned_malloc, HeapAlloc, HeapReAlloc, VirtualAlloc, LocalAlloc and GlobalAlloc "
         "(operator new included); not seen: allocators reached through addresses looked up at "
         "run time, direct system calls, or memory carved from blocks obtained earlier";
}

// A module handle is the address where the image is mapped, and the offsets in its headers count
// from there. The library must already be loaded, as the loader fills the slots; allocations made
// during loading are not counted.
void watchLibrary(void* systemHandle) {
  auto* base = static_cast<BYTE*>(systemHandle);
  if (base == nullptr) return;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return;
  for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    // Loading overwrites the FirstThunk array with function addresses, while OriginalFirstThunk
    // still leads to the names.
    const DWORD namesAt = library->OriginalFirstThunk != 0 ? library->OriginalFirstThunk : library->FirstThunk;
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + namesAt);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    // The two arrays run in parallel: the third name belongs to the third slot, so both pointers
    // must advance together, even past a skipped entry.
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal carries a number instead of the offset of a name, so there is nothing
      // to look up.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (const Hook* hook = hookFor(reinterpret_cast<const char*>(byName->Name)))
        redirect(&slots->u1.Function, *hook);
    }
  }
}

}  // namespace AllocationProbe
