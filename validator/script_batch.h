// Generated host scripts played one after another against one loaded library, as a fuzzing
// child plays its batch. A failing script does not end the batch: a library that fails often
// is still fuzzed at the player's speed, and the failures come back as a short list, the first
// script of each kind, for the caller to confirm and shrink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_kit/module_library.h"
#include "validator/module_shape.h"
#include "validator/script_player.h"

struct FailedScript {
  uint64_t index = 0;  // of the generated script
  std::string failure;  // the player's line

  bool operator==(const FailedScript&) const = default;
};

struct ScriptBatch {
  uint64_t ran = 0;
  uint64_t unplayable = 0;  // scripts the library could not play (an input where it has none)
  uint64_t failed = 0;      // every failing script
  std::vector<FailedScript> failures;  // the first of each kind of failure, at most mostBatchFailures
};

// Enough kinds for any library's batch: a library fails in a handful of ways, and the rest of
// its failures are counted.
inline constexpr size_t mostBatchFailures = 16;

// Module `module` of the library as an instance of it describes itself (made and closed here:
// module code, for a child to run).
ModuleShape shapeOfModule(ModuleLibrary& library, int32_t module);

// Scripts `first` to `first + count - 1` drawn from `seed` for module `module` of `shape`, each
// played through the player and `models`; `afterScript` hears the batch so far after each.
ScriptBatch playGeneratedScripts(ModuleLibrary& library, const ScriptModels& models, uint64_t seed, int32_t module,
                                 const ModuleShape& shape, uint64_t first, uint64_t count,
                                 const std::function<void(const ScriptBatch& sofar)>& afterScript = {});
