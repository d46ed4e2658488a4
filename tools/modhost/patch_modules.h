// A patch file's modules as a render's child makes them: each library loaded once, each module
// found by its index or label, and the wiring the reference host runs built from the patch's
// names once the modules have described their pins. Only the child calls these: they run module
// code.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host_kit/module_library.h"
#include "reference_host/patch/patch_file.h"
#include "reference_host/patch_render.h"

struct LoadedPatch {
  std::vector<std::unique_ptr<ModuleLibrary>> libraries;  // each file once
  std::vector<PatchModule> modules;                       // as the patch's
  std::vector<std::string> labels;                        // each module's label, or "module N"
};

// False with one line (the library's own reason, or a label no module of it has): exit 2.
bool loadPatchModules(const PatchFile& patch, LoadedPatch& loaded, std::string& error);

// The wiring of `patch` for its modules' descriptions: connections by the input each feeds,
// automation by keyframe, the running order, and the taps in `tapOrder` (indices into
// patch.taps: the order the sink takes them in).
WirePatch patchWiring(const PatchFile& patch, const std::vector<size_t>& tapOrder);
