// The child's side of modhost fuzz: a batch of generated scripts, or one script's text, played
// against a library through the validator's harness, up to the first that fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host_kit/isolated_operation.h"

struct FuzzBatchRequest {
  std::string library;
  int32_t module = 0;
  uint64_t seed = 0;
  uint64_t first = 0, count = 0;  // the scripts generated from `seed`, by index
  std::string scriptText;         // else this one script

  nlohmann::json toJson() const;
  static std::optional<FuzzBatchRequest> fromJson(const nlohmann::json& record);
};

struct FuzzBatchResult {
  uint64_t ran = 0;
  uint64_t unplayable = 0;  // scripts the library could not play (an input where it has none)
  std::optional<uint64_t> failedIndex;  // of a generated script
  std::string failure;                  // the player's line; "" when every script passed
  std::string error;                    // the library did not load, or too few modules

  nlohmann::json toJson() const;
  static std::optional<FuzzBatchResult> fromJson(const nlohmann::json& record);
};

// The note a batch's child gives before each action: "script K: line N (...)".
inline constexpr const char* fuzzScriptNote = "script ";

extern const IsolatedOperation<FuzzBatchRequest, FuzzBatchResult> fuzzBatch;
