#include "tools/modhost/validated_modules.h"

#include <sstream>

#include "host_kit/module_library.h"

namespace {

ValidatedModule readModule(const ModuleLibrary& library, int32_t index) {
  ModuleProperties properties{};
  ValidatedModule module;
  module.index = index;
  module.described = library.getModuleProperties(index, &properties) == 1 && properties.label != nullptr;
  if (module.described) module.label = properties.label;
  return module;
}

}  // namespace

ModuleSelection selectModules(const ModuleLibrary& library, bool allModules, int32_t index) {
  ModuleSelection selection;
  const std::vector<LibraryModule> listed = library.listModules();
  selection.listed = static_cast<int32_t>(listed.size());
  if (!allModules) {
    selection.modules.push_back(readModule(library, index));
  } else {
    for (const LibraryModule& module : listed) selection.modules.push_back(readModule(library, module.index));
    if (selection.modules.empty()) selection.modules.push_back(readModule(library, 0));
  }
  return selection;
}

// "LISTED\n", then per module "INDEX DESCRIBED LENGTH\n" and the label's bytes: a label may hold
// any byte, newlines included.
std::string encodeSelection(const ModuleSelection& selection) {
  std::string text = std::to_string(selection.listed) + "\n";
  for (const ValidatedModule& module : selection.modules)
    text += std::to_string(module.index) + " " + (module.described ? "1" : "0") + " " +
            std::to_string(module.label.size()) + "\n" + module.label;
  return text;
}

bool decodeSelection(const std::string& text, ModuleSelection& selection) {
  std::istringstream in(text);
  selection = {};
  if (!(in >> selection.listed) || in.get() != '\n') return false;
  ValidatedModule module;
  int described = 0;
  size_t length = 0;
  while (in >> module.index >> described >> length && in.get() == '\n') {
    // The child ran module code before it wrote this: a length past the text is garbage.
    if (length > text.size()) return false;
    module.described = described == 1;
    module.label.assign(length, '\0');
    if (!in.read(module.label.data(), static_cast<std::streamsize>(length))) return false;
    selection.modules.push_back(module);
  }
  return in.eof() && !selection.modules.empty();
}

std::string describedRange(int32_t listed) {
  if (listed <= 0) return "the library describes no module";
  if (listed == 1) return "the library describes only module 0";
  return "the library describes modules 0 to " + std::to_string(listed - 1);
}
