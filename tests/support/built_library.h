// The module library this tree built, loaded once per test executable by path.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "host_kit/module_library.h"

// $TANVELLE_LIBRARY if set, else the one this tree built.
inline ModuleLibrary& libraryUnderTest() {
  static std::unique_ptr<ModuleLibrary> library = [] {
    const char* overridden = std::getenv("TANVELLE_LIBRARY");
    const std::string path = overridden != nullptr ? overridden : TANVELLE_LIBRARY_PATH;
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
