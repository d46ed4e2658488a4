/*
 * Turns a module library into a function that makes a script model for a module index, going
 * through the module's label.
 */
#include "validator/profile_script_models.h"

#include <string>
#include <vector>

#include "validator/check_list.h"

ScriptModels registeredScriptModels(ModuleLibrary& library) {
  std::vector<std::string> labels;
  // A module without a label still gets an entry, so positions match module indices.
  for (const LibraryModule& module : library.listModules())
    labels.push_back(module.properties.label != nullptr ? boundedLabel(module.properties.label) : "");
  // The labels are captured by copy, so the returned function does not refer to library.
  return [labels](int32_t moduleIndex) -> std::unique_ptr<ScriptModel> {
    if (moduleIndex < 0 || static_cast<size_t>(moduleIndex) >= labels.size()) return nullptr;
    const ModuleProfile* profile = profileForLabel(labels[static_cast<size_t>(moduleIndex)]);
    return profile != nullptr && profile->scriptModel ? profile->scriptModel() : nullptr;
  };
}
