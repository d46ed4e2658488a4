/*
 * Reads the labels of one module or of all those a library lists, and carries the result across a
 * process boundary as JSON. selectModules runs where the library is loaded, encodeSelection turns
 * its answer into a record, and decodeSelection rebuilds it on the other side, checking every
 * field on the way.
 */
#include "tools/modhost/validated_modules.h"

#include "host_kit/module_library.h"
#include "validator/check_list.h"

namespace {

ValidatedModule readModule(const ModuleLibrary& library, int32_t index) {
  // Zeroed first, so that a library answering 1 without setting a label leaves a null pointer,
  // which counts as not described.
  ModuleProperties properties{};
  ValidatedModule module;
  module.index = index;
  module.described = library.getModuleProperties(index, &properties) == 1 && properties.label != nullptr;
  if (module.described) module.label = boundedLabel(properties.label);
  return module;
}

}  // namespace

ModuleSelection selectModules(const ModuleLibrary& library, bool allModules, int32_t index) {
  ModuleSelection selection;
  const std::vector<LibraryModule> listed = library.listModules();
  // Filled in for a single module too, whose index is not compared with it here.
  selection.listed = static_cast<int32_t>(listed.size());
  if (!allModules) {
    selection.modules.push_back(readModule(library, index));
  } else {
    for (const LibraryModule& module : listed) selection.modules.push_back(readModule(library, module.index));
    // Keeps the list from being empty, which decodeSelection would refuse.
    if (selection.modules.empty()) selection.modules.push_back(readModule(library, 0));
  }
  return selection;
}

// The keys and value types must match what decodeSelection looks for.
nlohmann::json encodeSelection(const ModuleSelection& selection) {
  nlohmann::json modules = nlohmann::json::array();
  for (const ValidatedModule& module : selection.modules)
    modules.push_back({{"index", module.index}, {"described", module.described}, {"label", module.label}});
  return {{"listed", selection.listed}, {"modules", modules}};
}

// Types are tested before each get, which throws on a mismatch. On false the selection may be
// partly filled and should not be used.
bool decodeSelection(const nlohmann::json& record, ModuleSelection& selection) {
  selection = {};
  const auto listed = record.find("listed");
  const auto modules = record.find("modules");
  if (listed == record.end() || !listed->is_number_integer() || modules == record.end() || !modules->is_array() ||
      modules->empty())
    return false;
  selection.listed = listed->get<int32_t>();
  for (const nlohmann::json& entry : *modules) {
    const auto index = entry.find("index");
    const auto described = entry.find("described");
    const auto label = entry.find("label");
    if (index == entry.end() || !index->is_number_integer() || described == entry.end() ||
        !described->is_boolean() || label == entry.end() || !label->is_string())
      return false;
    selection.modules.push_back({index->get<int32_t>(), described->get<bool>(), label->get<std::string>()});
  }
  return true;
}

std::string describedRange(int32_t listed) {
  if (listed <= 0) return "the library describes no module";
  if (listed == 1) return "the library describes only module 0";
  return "the library describes modules 0 to " + std::to_string(listed - 1);
}
