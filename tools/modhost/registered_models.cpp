/*
 * Finds a module's script model by its label, using labels copied out of the library beforehand.
 */
#include "tools/modhost/registered_models.h"

#include <string>
#include <vector>

#include "multiplier_profile/multiplier_profile.h"
#include "multiplier_profile/script_models.h"

ScriptModels registeredScriptModels(ModuleLibrary& library) {
  std::vector<std::string> labels;
  for (const LibraryModule& module : library.listModules())
    labels.push_back(module.properties.label != nullptr ? module.properties.label : "");
  return [labels](int32_t moduleIndex) -> std::unique_ptr<ScriptModel> {
    // A negative index becomes a huge size_t in the cast, so this one bound turns it away too.
    if (static_cast<size_t>(moduleIndex) < labels.size() && labels[static_cast<size_t>(moduleIndex)] == multiplierLabel)
      return multiplierScriptModel();
    return nullptr;
  };
}
