// Fault: every load starts a thread that sleeps, as a library with a background worker started
// from a static constructor does. Natively it sleeps until the unload stops and joins it.
#include <atomic>
#include <cstdint>
#include <new>

#include "tests/validator/faulty_module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

namespace {
// Not a std::thread: the DLL links no thread runtime.
class SleepingThread {
 public:
  SleepingThread() {
#if defined(_WIN32)
    // A thread made while the library loads waits for the loader lock before it runs anything,
    // and the destructor runs under that lock, so it can neither wait for the thread nor know
    // it has started: a start routine in this library would run after the library is unmapped
    // when a host loads and frees it quickly. The thread sleeps in the system's own code
    // instead, for a while, and ends by itself (Sleep takes its one 32-bit argument and clears
    // it off the stack as a thread's start routine does; only its exit code is undefined).
    const HANDLE thread = CreateThread(nullptr, 64 * 1024, reinterpret_cast<LPTHREAD_START_ROUTINE>(
                                           reinterpret_cast<void (*)()>(&Sleep)),
                                       reinterpret_cast<LPVOID>(sleepMilliseconds),
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread != nullptr) CloseHandle(thread);
#else
    started = pthread_create(&thread, nullptr, &sleepUntilStopped, this) == 0;
#endif
  }
#if !defined(_WIN32)
  ~SleepingThread() {
    stop.store(true);
    if (started) pthread_join(thread, nullptr);
  }
#endif
  SleepingThread(const SleepingThread&) = delete;
  SleepingThread& operator=(const SleepingThread&) = delete;

 private:
#if defined(_WIN32)
  // Long past the 50 ms a host waits to see it; short enough that a host loading the library
  // thousands of times is not left with thousands of threads.
  static constexpr uintptr_t sleepMilliseconds = 1000;
#else
  static void* sleepUntilStopped(void* self) {
    const timespec pause{0, 5'000'000};
    while (!static_cast<SleepingThread*>(self)->stop.load()) nanosleep(&pause, nullptr);
    return nullptr;
  }
  pthread_t thread{};
  bool started = false;
  std::atomic<bool> stop{false};
#endif
};
SleepingThread sleeper;
}  // namespace

SEModule_base* makeFaultyModule(HostCallback callback, void* hostHandle) {
  return new (std::nothrow) Module(callback, hostHandle);
}
