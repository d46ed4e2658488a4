// The module library this tree built, loaded once per test executable by path.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "host_kit/module_library.h"

// The path of the library this tree built. A Windows test is given the file name only and
// finds the library beside its own executable, wherever it runs from.
inline std::string builtLibraryPath() {
  std::string path = TANVELLE_LIBRARY_PATH;
#if defined(_WIN32)
  if (path.find_first_of("/\\") == std::string::npos) {
    char executable[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, executable, sizeof executable);
    std::string folder(executable, length);
    folder.erase(folder.find_last_of("/\\") + 1);
    path = folder + path;
  }
#endif
  return path;
}

// $TANVELLE_LIBRARY if set, else the one this tree built.
inline ModuleLibrary& libraryUnderTest() {
  static std::unique_ptr<ModuleLibrary> library = [] {
    const char* overridden = std::getenv("TANVELLE_LIBRARY");
    const std::string path = overridden != nullptr ? overridden : builtLibraryPath();
    std::string error;
    auto loaded = ModuleLibrary::load(path, error);
    if (!loaded) {
      ADD_FAILURE() << error;
      std::abort();
    }
    return loaded;
  }();
  return *library;
}
