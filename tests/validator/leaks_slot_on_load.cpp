// Fault: every load takes a thread-local storage slot and never gives it back, as a thread
// runtime linked into the library does; a host that reloads it runs out of slots.
#include <new>

#include "tests/validator/faulty_module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace {
bool takeASlot() {
#if defined(_WIN32)
  return TlsAlloc() != TLS_OUT_OF_INDEXES;
#else
  pthread_key_t key;
  return pthread_key_create(&key, nullptr) == 0;
#endif
}
[[maybe_unused]] const bool slotTaken = takeASlot();
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) Module(callback, hostHandle);
}
