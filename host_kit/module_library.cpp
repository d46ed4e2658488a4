#include "host_kit/module_library.h"

#if defined(_WIN32)
#include <windows.h>

#include "host_kit/utf8_paths.h"
#else
#include <dlfcn.h>
#endif

namespace {

#if defined(_WIN32)
std::string lastSystemError() {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = text != nullptr ? utf8FromWide(text) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message;
}
void* openLibrary(const std::string& path) { return LoadLibraryW(wideFromUtf8(path).c_str()); }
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
std::string lastSystemError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}
void* openLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
std::string fileOf(void*, const std::string& path) { return path; }
void* findSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void closeLibrary(void* handle) { dlclose(handle); }
#endif

}  // namespace

std::unique_ptr<ModuleLibrary> ModuleLibrary::load(const std::string& path, std::string& error) {
  void* handle = openLibrary(path);
  if (handle == nullptr) {
    error = "cannot load " + path + ": " + lastSystemError();
    return nullptr;
  }
  std::unique_ptr<ModuleLibrary> library(new ModuleLibrary(handle, fileOf(handle, path)));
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

ModuleLibrary::~ModuleLibrary() { closeLibrary(handle); }

std::vector<LibraryModule> ModuleLibrary::listModules() const {
  // A library that answers every index would otherwise keep the host asking for ever.
  constexpr int32_t maxModules = 4096;
  std::vector<LibraryModule> modules;
  for (int32_t index = 0; index < maxModules; ++index) {
    LibraryModule module{index, {}};
    if (getModuleProperties(index, &module.properties) == 0) break;
    modules.push_back(module);
  }
  return modules;
}
