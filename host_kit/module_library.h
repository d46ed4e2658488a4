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
  // `path` is UTF-8 on every system. Null on failure, with the system's own reason (or the
  // missing export) in `error`.
  static std::unique_ptr<ModuleLibrary> load(const std::string& path, std::string& error);
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  // The system's handle of the loaded library (dlopen's, or the HMODULE).
  void* systemHandle() const { return handle; }
  // The file it was loaded from, in UTF-8: where the system found it on Windows (which also
  // searches for a bare file name), the path given elsewhere.
  const std::string& file() const { return loadedFile; }

  GetModulePropertiesFunction getModuleProperties = nullptr;
  MakeModuleFunction makeModule = nullptr;

  // The modules getModuleProperties answers for: indexes 0, 1, ... up to the first it refuses.
  std::vector<LibraryModule> listModules() const;

 private:
  ModuleLibrary(void* handle, std::string file) : handle(handle), loadedFile(std::move(file)) {}
  void* handle;
  std::string loadedFile;
};
