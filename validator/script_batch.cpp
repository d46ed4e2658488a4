#include "validator/script_batch.h"

#include <algorithm>

#include "validator/harness_instance.h"
#include "validator/protocol_watch.h"
#include "validator/script_generator.h"
#include "validator/script_shrinker.h"

ModuleShape shapeOfModule(ModuleLibrary& library, int32_t module) {
  ModuleShape shape;
  {
    const HarnessInstance instance(library, module, InstanceSetup{});
    shape = ModuleShape::of(instance.descriptions());
  }
  protocol_watch::take();  // the scripts judge what the module does, not this look
  return shape;
}

ScriptBatch playGeneratedScripts(ModuleLibrary& library, const ScriptModels& models, uint64_t seed, int32_t module,
                                 const ModuleShape& shape, uint64_t first, uint64_t count,
                                 const std::function<void(const ScriptBatch& sofar)>& afterScript) {
  ScriptBatch batch;
  std::vector<std::string> kinds;
  for (uint64_t index = first; index < first + count; ++index) {
    const HostScript script = script_generator::generate(script_generator::scriptSeed(seed, index), module, shape);
    const ScriptRun run = playScript(library, script, models, false);
    ++batch.ran;
    if (!run.scriptError.empty()) ++batch.unplayable;
    if (!run.failure.empty()) {
      ++batch.failed;
      std::string kind = script_shrinker::failureKind(run.failure);
      if (batch.failures.size() < mostBatchFailures && std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
        kinds.push_back(std::move(kind));
        batch.failures.push_back({index, run.failure});
      }
    }
    if (afterScript) afterScript(batch);
  }
  return batch;
}
