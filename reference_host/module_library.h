// A module library loaded by path, with its two exports resolved.
#pragma once

#include <memory>
#include <string>

#include "host_interface/interface_block.h"

class ModuleLibrary {
 public:
  // Null on failure, with the system's own reason (or the missing export) in `error`.
  static std::unique_ptr<ModuleLibrary> load(const std::string& path, std::string& error);
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  GetModulePropertiesFunction getModuleProperties = nullptr;
  MakeModuleFunction makeModule = nullptr;

 private:
  explicit ModuleLibrary(void* handle) : handle(handle) {}
  void* handle;
};
