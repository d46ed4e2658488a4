// Fault: the first Open of the library starts a helper thread that sleeps for the rest of the
// library's life, as a module starting a background worker on first use does. Loading starts
// nothing, so a count of threads at load alone never sees it.
#include <atomic>
#include <new>

#include "tests/validator/faulty_module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

namespace {
class HelperThread {
 public:
  void startOnce() {
    if (started.exchange(true)) return;
#if defined(_WIN32)
    // Sleeps in the system's own code, so that nothing of this library runs once it is
    // unloaded (see thread_at_load.cpp).
    const HANDLE thread = CreateThread(nullptr, 64 * 1024, reinterpret_cast<LPTHREAD_START_ROUTINE>(
                                           reinterpret_cast<void (*)()>(&Sleep)),
                                       reinterpret_cast<LPVOID>(uintptr_t{1000}), STACK_SIZE_PARAM_IS_A_RESERVATION,
                                       nullptr);
    if (thread != nullptr) CloseHandle(thread);
#else
    running = pthread_create(&thread, nullptr, &sleepUntilStopped, this) == 0;
#endif
  }
#if !defined(_WIN32)
  ~HelperThread() {
    stop.store(true);
    if (running) pthread_join(thread, nullptr);
  }
#endif

 private:
  std::atomic<bool> started{false};
#if !defined(_WIN32)
  static void* sleepUntilStopped(void* self) {
    const timespec pause{0, 5'000'000};
    while (!static_cast<HelperThread*>(self)->stop.load()) nanosleep(&pause, nullptr);
    return nullptr;
  }
  pthread_t thread{};
  bool running = false;
  std::atomic<bool> stop{false};
#endif
};
HelperThread helper;

class StartsHelperAtOpen : public Module {
 public:
  using Module::Module;
  void open() override {
    helper.startOnce();
    Module::open();
  }
};
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) StartsHelperAtOpen(callback, hostHandle);
}
