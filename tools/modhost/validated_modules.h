// Which of a library's modules a validate run covers, and the label each gives, which decides
// the profile its checks come from. Reading them runs the library's getModuleProperties, which
// the validator does in a child process like every check: the answer crosses back as a record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class ModuleLibrary;

struct ValidatedModule {
  int32_t index = 0;
  bool described = false;  // getModuleProperties answered 1 for the index, with a label
  std::string label;
};

struct ModuleSelection {
  int32_t listed = 0;  // how many modules getModuleProperties lists (indexes 0, 1, ...)
  std::vector<ValidatedModule> modules;
};

// With `allModules`, every module the library lists (module 0, undescribed, when it lists
// none); otherwise module `index` alone, described or not.
ModuleSelection selectModules(const ModuleLibrary& library, bool allModules, int32_t index);

nlohmann::json encodeSelection(const ModuleSelection& selection);
// False for a record that is no selection (the child ran module code before it wrote it).
bool decodeSelection(const nlohmann::json& record, ModuleSelection& selection);

// "the library describes modules 0 to 2", "... only module 0", "... no module".
std::string describedRange(int32_t listed);
