// The child's side of modhost fuzz: a batch of generated scripts played against a library
// through the validator's harness to the batch's end, failures and all; or one script's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_kit/isolated_operation.h"
#include "validator/module_shape.h"
#include "validator/script_batch.h"

struct FuzzBatchRequest {
  std::string library;
  int32_t module = 0;
  uint64_t seed = 0;
  uint64_t first = 0, count = 0;  // the scripts generated from `seed`, by index
  std::string scriptText;         // else this one script
  // What the scripts are drawn for, as the parent had the module described; with no count and
  // no script, the child describes the module and hands its shape back.
  ModuleShape shape;

  nlohmann::json toJson() const;
  static std::optional<FuzzBatchRequest> fromJson(const nlohmann::json& record);
};

struct FuzzBatchResult {
  uint64_t ran = 0;
  uint64_t unplayable = 0;  // scripts the library could not play (an input where it has none)
  uint64_t failed = 0;      // failing scripts, of which `failures` holds the first of each kind
  std::vector<FailedScript> failures;
  std::string failure;  // one script's text: the player's line, "" when it passed
  std::string error;    // the library did not load, or too few modules
  ModuleShape shape;    // for a request to describe the module

  nlohmann::json toJson() const;
  static std::optional<FuzzBatchResult> fromJson(const nlohmann::json& record);
};

// A batch's child reports progress after each script, so that a death is placed at the script
// after the last one done; its note says whether any script before that one failed (whose
// failure the death took with it). One script's text is noted at each action, by its line.
inline constexpr const char* fuzzPlayingNote = "playing scripts";
inline constexpr const char* fuzzPlayingAfterFailureNote = "playing scripts after a failing one";

extern const IsolatedOperation<FuzzBatchRequest, FuzzBatchResult> fuzzBatch;
