/*
 * Turns a parsed patch into loaded modules, then into the wiring between them. loadPatchModules
 * fills a LoadedPatch in the patch's own module order, while patchWiring only returns a callback,
 * which does its work once it is handed the modules' pin descriptions. The wiring refers to
 * modules by their position in patch.modules, so that order has to stay the same across both
 * steps.
 */
#include "tools/modhost/patch_modules.h"

#include <map>

#include "reference_host/patch/patch_order.h"
#include "reference_host/patch/patch_pins.h"
#include "tools/modhost/printable_text.h"

bool loadPatchModules(const PatchFile& patch, LoadedPatch& loaded, std::string& error) {
  std::map<std::string, ModuleLibrary*> byPath;
  for (const PatchFileModule& module : patch.modules) {
    // The map holds plain pointers and loaded.libraries owns the objects; moving a unique_ptr
    // leaves its object where it is, so the pointers stay good as that vector grows. Paths are
    // compared as text.
    ModuleLibrary*& library = byPath[module.libraryPath];
    if (library == nullptr) {
      std::unique_ptr<ModuleLibrary> opened = ModuleLibrary::load(module.libraryPath, error);
      if (!opened) {
        error = placeText(patch, module.place) + module.name + ": " + error;
        return false;
      }
      library = opened.get();
      loaded.libraries.push_back(std::move(opened));
    }
    int32_t index = module.moduleIndex;
    std::string label = "module " + std::to_string(index);
    // Without a label in the patch the index is taken as given, and the loop below only looks for
    // a label to show.
    bool found = module.moduleLabel.empty();
    for (const LibraryModule& listed : library->listModules()) {
      const std::string listedLabel = listed.properties.label != nullptr ? listed.properties.label : "";
      // The loop runs on after a match, so when modules 1 and 3 share the label, index ends as 3.
      if (!module.moduleLabel.empty() && listedLabel == module.moduleLabel) {
        index = listed.index;
        found = true;
      }
      if (listed.index == index && !listedLabel.empty()) label = printableText(listedLabel, 64);
    }
    if (!found) {
      error = placeText(patch, module.place) + module.name + ": " + module.libraryPath + " has no module labelled '" +
              module.moduleLabel + "' (modhost info lists them)";
      return false;
    }
    loaded.modules.push_back({module.name, library->makeModule, index, module.settings});
    loaded.labels.push_back(label);
  }
  return true;
}

// The callback keeps a reference to `patch`, which must outlive it, but its own copy of
// `tapOrder`.
WirePatch patchWiring(const PatchFile& patch, const std::vector<size_t>& tapOrder) {
  return [&patch, tapOrder](const std::vector<const std::vector<DescribedPin>*>& described, PatchWiring& wiring,
                            std::string& error) {
    std::vector<std::vector<DescribedPin>> descriptions;
    for (const std::vector<DescribedPin>* pins : described) descriptions.push_back(*pins);
    ResolvedPatch resolved;
    if (!resolvePatchPins(patch, descriptions, resolved, error)) return false;
    std::vector<size_t> order;
    if (!runningOrder(patch, order, error)) return false;
    // Cleared only after both steps that can fail, so a refusal leaves the caller's wiring as it
    // was.
    wiring = PatchWiring();
    wiring.modules.resize(patch.modules.size());
    // A repeating input takes its connections in the file's order: the order they are met here.
    for (size_t c = 0; c < patch.connections.size(); ++c) {
      const PatchFileConnection& connection = patch.connections[c];
      const ResolvedConnection& pins = resolved.connections[c];
      std::vector<PatchInputWiring>& inputs = wiring.modules[*connection.to.module].inputs;
      PatchInputWiring* input = nullptr;
      // Two connections into one input give one entry with two feeds. The entry is searched for
      // anew each time, since emplace_back may move the others.
      for (PatchInputWiring& known : inputs)
        if (known.description == pins.inputDescription) input = &known;
      if (input == nullptr) input = &inputs.emplace_back(PatchInputWiring{pins.inputDescription, {}});
      PatchFeed feed;
      if (connection.from.source) {
        feed.source = static_cast<int32_t>(*connection.from.source);
      } else {
        feed.module = static_cast<int32_t>(*connection.from.module);
        feed.output = pins.outputDescription;
      }
      input->feeds.push_back(feed);
    }
    for (size_t a = 0; a < patch.automations.size(); ++a) {
      const PatchFileAutomation& automation = patch.automations[a];
      PatchAutomation played;
      played.description = resolved.automations[a].description;
      // 0 when the patch gives no everySamples.
      played.every = automation.everySamples.value_or(0);
      for (size_t k = 0; k < automation.keyframes.size(); ++k)
        played.keyframes.push_back({automation.keyframes[k].sample, resolved.automations[a].values[k],
                                    automation.keyframes[k].ramp == KeyframeRamp::Linear});
      wiring.modules[*automation.to.module].automations.push_back(played);
    }
    for (size_t m : order) wiring.order.push_back(static_cast<int32_t>(m));
    // With tapOrder {2, 0} the first tap wired is patch.taps[2].
    for (size_t t : tapOrder)
      wiring.taps.push_back({static_cast<int32_t>(*patch.taps[t].from.module), resolved.taps[t].outputDescription});
    return true;
  };
}
