#include "tools/modhost/fuzz_batch.h"

#include <memory>

#include "host_kit/isolated_call.h"
#include "host_kit/module_library.h"
#include "validator/host_script.h"
#include "validator/profile_script_models.h"
#include "validator/script_player.h"

namespace {

// A shape as [[audio inputs], [[position, [values]], ...]] for each pin count.
nlohmann::json shapeJson(const ModuleShape& shape) {
  nlohmann::json counts = nlohmann::json::array();
  for (const PinsShape& pins : shape.atPinCount) {
    nlohmann::json fixed = nlohmann::json::array();
    for (const FixedInputShape& input : pins.fixedInputs) fixed.push_back({input.position, input.values});
    counts.push_back({pins.audioInputs, fixed});
  }
  return counts;
}

ModuleShape shapeFromJson(const nlohmann::json& counts) {
  ModuleShape shape;
  for (const nlohmann::json& each : counts) {
    PinsShape& pins = shape.atPinCount.emplace_back();
    pins.audioInputs = each.at(0).get<std::vector<int32_t>>();
    for (const nlohmann::json& input : each.at(1))
      pins.fixedInputs.push_back({input.at(0).get<int32_t>(), input.at(1).get<std::vector<float>>()});
  }
  return shape;
}

}  // namespace

nlohmann::json FuzzBatchRequest::toJson() const {
  return {{"library", library}, {"module", module},         {"seed", seed},          {"first", first},
          {"count", count},     {"scriptText", scriptText}, {"shape", shapeJson(shape)}};
}

std::optional<FuzzBatchRequest> FuzzBatchRequest::fromJson(const nlohmann::json& record) {
  try {
    return FuzzBatchRequest{record.at("library").get<std::string>(), record.at("module").get<int32_t>(),
                            record.at("seed").get<uint64_t>(),      record.at("first").get<uint64_t>(),
                            record.at("count").get<uint64_t>(),     record.at("scriptText").get<std::string>(),
                            shapeFromJson(record.at("shape"))};
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

nlohmann::json FuzzBatchResult::toJson() const {
  nlohmann::json failed = nlohmann::json::array();
  for (const FailedScript& each : failures) failed.push_back({{"index", each.index}, {"failure", each.failure}});
  return {{"ran", ran},         {"unplayable", unplayable}, {"failed", this->failed}, {"failures", failed},
          {"failure", failure}, {"error", error},           {"shape", shapeJson(shape)}};
}

std::optional<FuzzBatchResult> FuzzBatchResult::fromJson(const nlohmann::json& record) {
  try {
    FuzzBatchResult result{record.at("ran").get<uint64_t>(),         record.at("unplayable").get<uint64_t>(),
                           record.at("failed").get<uint64_t>(),      {},
                           record.at("failure").get<std::string>(), record.at("error").get<std::string>(),
                           shapeFromJson(record.at("shape"))};
    const nlohmann::json& failures = record.at("failures");
    if (!failures.is_array() || failures.size() > mostBatchFailures) return std::nullopt;
    for (const nlohmann::json& each : failures)
      result.failures.push_back({each.at("index").get<uint64_t>(), each.at("failure").get<std::string>()});
    return result;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

namespace {

FuzzBatchResult playBatch(const FuzzBatchRequest& request) {
  FuzzBatchResult result;
  noteIsolated(loadingLibraryNote);
  auto library = ModuleLibrary::load(request.library, result.error);
  if (!library) return result;
  noteIsolated("describing itself");
  const int32_t modules = static_cast<int32_t>(library->listModules().size());
  if (request.module >= modules) {
    result.error = "--module " + std::to_string(request.module) + " is past the library's " + std::to_string(modules) +
                   " module" + (modules == 1 ? "" : "s") + " (from 0 to " + std::to_string(modules - 1) + ")";
    return result;
  }
  const ScriptModels models = registeredScriptModels(*library);
  if (!request.scriptText.empty()) {
    const std::optional<HostScript> script = host_script::parse(request.scriptText, "script", result.error);
    if (!script) return result;
    const ScriptRun run =
        playScript(*library, *script, models, false, [](const std::string& where) { noteIsolated(where); });
    result.ran = 1;
    result.failure = run.failure;
    result.unplayable = run.scriptError.empty() ? 0 : 1;
    return result;
  }
  if (request.count == 0) {
    result.shape = shapeOfModule(*library, request.module);
    return result;
  }
  noteIsolated(fuzzPlayingNote);
  uint64_t failedBefore = 0;
  ScriptBatch batch = playGeneratedScripts(
      *library, models, request.seed, request.module, request.shape, request.first, request.count,
      [&](const ScriptBatch& sofar) {
        if (failedBefore == 0 && sofar.failed > 0) noteIsolated(fuzzPlayingAfterFailureNote);
        failedBefore = sofar.failed;
        reportIsolatedProgress(static_cast<int64_t>(sofar.ran));
      });
  result.ran = batch.ran;
  result.unplayable = batch.unplayable;
  result.failed = batch.failed;
  result.failures = std::move(batch.failures);
  return result;
}

}  // namespace

const IsolatedOperation<FuzzBatchRequest, FuzzBatchResult> fuzzBatch("fuzz", playBatch);
