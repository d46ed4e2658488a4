// The library's entry for the Windows loader. Loading and unloading need no work of a module's
// own, and a module keeps nothing per thread, so the system need not call in for every thread
// the host starts or ends.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE library, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(library);
  return TRUE;
}
#endif
