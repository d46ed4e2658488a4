#include "host_kit/module_library.h"

#if defined(_WIN32)
#include <windows.h>

#include "host_kit/utf8_paths.h"
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

#if defined(_WIN32)
// The system's message for the last error, with the library's path where it says %1.
std::string lastSystemError(const std::string& path) {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  const std::wstring wide = wideFromUtf8(path);
  DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(wide.c_str()), reinterpret_cast<DWORD_PTR>(wide.c_str()),
                         reinterpret_cast<DWORD_PTR>(wide.c_str())};
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, reinterpret_cast<va_list*>(inserts));
  std::string message = text != nullptr ? utf8FromWide(text) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message;
}
std::string absolutePath(const std::string& path) {
  const std::wstring wide = wideFromUtf8(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return path;
    if (length < full.size()) return utf8FromWide(full.substr(0, length));
    full.resize(length + 1);
  }
}
// Under wine, the Unix name of a path (Z:\home\me\lib.dll is /home/me/lib.dll), so that the
// Windows build names a library as a Linux user typed it; elsewhere the path itself.
std::string pathToShow(const std::string& path) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return path;
  char* name = unixName(wideFromUtf8(path).c_str());
  if (name == nullptr) return path;
  std::string shown = name;
  HeapFree(GetProcessHeap(), 0, name);
  return shown;
}
// By its full path, and the library's own dependencies from its folder: never a library of the
// same name the search order would find first (beside modhost.exe, say).
void* openLibrary(const std::string& path) {
  const std::wstring wide = wideFromUtf8(path);
  HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER)  // a loader without those flags
    module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  return module;
}
std::string fileOf(void* handle, const std::string&) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(handle), name.data(), static_cast<DWORD>(name.size()));
    if (length < name.size()) return utf8FromWide(name.substr(0, length));
    name.resize(name.size() * 2);
  }
}
void* findSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
std::string lastSystemError(const std::string&) {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}
// dlopen searches the library path for a name without a slash; a path it is given is a file.
std::string pathToShow(const std::string& path) { return path; }
std::string absolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char* here = getcwd(nullptr, 0);
  if (here == nullptr) return path;
  std::string absolute = std::string(here) + "/" + path;
  std::free(here);
  return absolute;
}
void* openLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
std::string fileOf(void*, const std::string& path) { return path; }
void* findSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void closeLibrary(void* handle) { dlclose(handle); }
#endif

// What a file that failed to load is, when it is a library for the other system.
std::string otherSystemsLibrary(const std::string& path) {
  char magic[4] = {};
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    const size_t got = std::fread(magic, 1, sizeof magic, file);
    std::fclose(file);
    if (got == sizeof magic && std::memcmp(magic, "\x7f" "ELF", 4) == 0)
      return "it is a Linux library (ELF), which the native modhost loads, not a Windows DLL";
    if (got >= 2 && magic[0] == 'M' && magic[1] == 'Z')
      return "it is a Windows DLL, which the Windows build loads (modhost hands it to modhost.exe under wine)";
  }
  return "";
}

}  // namespace

std::unique_ptr<ModuleLibrary> ModuleLibrary::load(const std::string& path, std::string& error) {
  const std::string absolute = absolutePath(path);
  void* handle = openLibrary(absolute);
  if (handle == nullptr) {
    const std::string systemReason = lastSystemError(absolute);
    std::string other = otherSystemsLibrary(absolute);
#if defined(_WIN32)
    const bool ours = other.rfind("it is a Windows", 0) == 0;
#else
    const bool ours = other.rfind("it is a Linux", 0) == 0;
#endif
    error = "cannot load " + path + ": " + (other.empty() || ours ? systemReason : other);
    return nullptr;
  }
  std::unique_ptr<ModuleLibrary> library(new ModuleLibrary(handle, pathToShow(absolute), fileOf(handle, absolute)));
  library->getModuleProperties =
      reinterpret_cast<GetModulePropertiesFunction>(findSymbol(handle, "getModuleProperties"));
  library->makeModule = reinterpret_cast<MakeModuleFunction>(findSymbol(handle, "makeModule"));
  if (library->getModuleProperties == nullptr || library->makeModule == nullptr) {
    error = path + " is not a module library: it lacks " +
            (library->getModuleProperties == nullptr ? "getModuleProperties" : "makeModule");
    return nullptr;
  }
  return library;
}

std::string ModuleLibrary::shownPathOf(const std::string& path) { return pathToShow(absolutePath(path)); }

ModuleLibrary::~ModuleLibrary() { closeLibrary(handle); }

std::vector<LibraryModule> ModuleLibrary::listModules() const {
  std::vector<LibraryModule> modules;
  for (int32_t index = 0; index < maxListedModules; ++index) {
    LibraryModule module{index, {}};
    if (getModuleProperties(index, &module.properties) == 0) break;
    modules.push_back(module);
  }
  return modules;
}
