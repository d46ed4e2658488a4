// What `validate --list` lists, as JSON: every check a run would run, with its kind, profile,
// summary and parameters, module by module, so that a script (the docs' test among them) reads
// the list a run is made of.
#pragma once

#include <string>
#include <vector>

#include "validator/check.h"

struct ListedModule {
  int32_t index = 0;
  std::string label;  // empty when the module gave none
  const std::vector<Check>* checks = nullptr;
};

std::string checkListReport(const std::string& libraryPath, const std::vector<ListedModule>& modules);
