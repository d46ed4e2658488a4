// Every check that applies to a module, in running order: the interface's own, then those of
// the module profile registered for the label it gives, if any.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "validator/check.h"
#include "validator/label_near_miss.h"
#include "validator/product_declaration.h"

class ScriptModel;

// What the validator knows of one kind of module beyond the interface: the checks of its own
// rules, run when a library's module 0 gives `label`, and whether the module writes the product
// of its inputs, which brings the generic product checks (product.exact-bound,
// product.properties) held to the declaration.
struct ModuleProfile {
  std::string label;
  std::function<void(std::vector<Check>&)> addChecks;
  std::optional<ProductDeclaration> product;
  // The texts getModuleProperties gives beside the label; empty ones are not compared.
  std::string identifier;
  std::string description;
  // What --profile knows it by beside its label.
  std::string name;
  // What a host script's player knows one instance of the module must do (script_player.h);
  // unset when the profile knows nothing of that.
  std::function<std::unique_ptr<ScriptModel>()> scriptModel;
};

// A later profile for the same label replaces the earlier one.
void registerModuleProfile(ModuleProfile profile);
bool hasModuleProfile(const std::string& label);

// A label is read up to its terminator but never past this many bytes, so that one written
// without its terminator cannot take the reader through the library's memory: a text with no
// terminator among them is cut there, and a label this long was cut.
constexpr size_t maxLabelBytes = 4096;
std::string boundedLabel(const char* label);

// The registered profile label `moduleLabel` misses by a slip (label_near_miss.h), the longest
// if several are; none when it is one or misses them all by more.
std::optional<LabelNearMiss> registeredNearMiss(const std::string& moduleLabel);

// The profile registered for modules that give `label`; null when none is.
const ModuleProfile* profileForLabel(const std::string& label);
// The profile registered under `nameOrLabel`, its name or its label; null when none is.
const ModuleProfile* findProfile(const std::string& nameOrLabel);
// "multiplier (zb:Tanvelle), ...", every registered profile, for a message naming the choice.
std::string registeredProfilesText();

// `profileLabel`, when not empty, is the label of the profile the module is held to whatever
// label it gives (--profile); otherwise its label chooses.
std::vector<Check> checksFor(const std::string& moduleLabel, const std::string& profileLabel = "");
