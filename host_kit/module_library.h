// A module library loaded by path, with its two exports resolved.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host_interface/interface_block.h"

// One module a library offers, as getModuleProperties describes it. The texts belong to the
// library and live as long as it stays loaded.
struct LibraryModule {
  int32_t index;
  ModuleProperties properties;
};

class ModuleLibrary {
 public:
  // Loads the file `path` (UTF-8 on every system) names, relative to the working directory when
  // it is relative: never a library of that name found elsewhere. Null on failure, with the
  // system's own reason (or the missing export) in `error`.
  static std::unique_ptr<ModuleLibrary> load(const std::string& path, std::string& error);
  // The absolute path a library at `path` would show once loaded (path() below), without
  // loading it: for a host that loads libraries only in child processes.
  static std::string shownPathOf(const std::string& path);
  // The two exports of a library linked into this program rather than loaded (a fuzz target,
  // whose instrumented build cannot make the module a loadable library); `name` is what path()
  // and file() show. Nothing is unloaded when it ends.
  static std::unique_ptr<ModuleLibrary> linkedIn(GetModulePropertiesFunction getModuleProperties,
                                                 MakeModuleFunction makeModule, const std::string& name);
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  // The system's handle of the loaded library (dlopen's, or the HMODULE); null for one linked in.
  void* systemHandle() const { return handle; }
  // The absolute path the library was loaded from, to show (under wine, its Unix name).
  const std::string& path() const { return shownPath; }
  // The file it was loaded from, in UTF-8, as the system names it: what to open it by again.
  const std::string& file() const { return loadedFile; }

  GetModulePropertiesFunction getModuleProperties = nullptr;
  MakeModuleFunction makeModule = nullptr;

  // A library that answered every index would otherwise keep the host asking for ever.
  static constexpr int32_t maxListedModules = 4096;
  // The modules getModuleProperties answers for: indexes 0, 1, ... up to the first it refuses,
  // at most maxListedModules.
  std::vector<LibraryModule> listModules() const;

 private:
  ModuleLibrary(void* handle, std::string shown, std::string file)
      : handle(handle), shownPath(std::move(shown)), loadedFile(std::move(file)) {}
  void* handle;
  std::string shownPath;
  std::string loadedFile;
};
