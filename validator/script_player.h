// Plays a host script against a module library through the validator's harness, which is its
// oracle: every process call's writes against guard zones, inputs left as they were, no
// allocation in a routine, the protocol watch; and what a registered profile's models say the
// module must do. The first action where the run leaves what they allow is the failure.
// Crashes and hangs are the caller's to catch: it plays in an isolated child.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_kit/module_library.h"
#include "host_kit/request_log.h"
#include "validator/harness_instance.h"
#include "validator/host_script.h"

// What a profile knows one instance of its module must do, judged action by action.
class ScriptModel {
 public:
  virtual ~ScriptModel() = default;
  // After `action` ran on `instance`, with the requests the module sent during it: "" when the
  // module did what the model says, else what differed, one line.
  virtual std::string judge(const HostAction& action, HarnessInstance& instance,
                            const std::vector<HostRequest>& requests) = 0;
};
// A model for each instance made of module `moduleIndex`; null where the profile knows nothing.
using ScriptModels = std::function<std::unique_ptr<ScriptModel>(int32_t moduleIndex)>;

struct ScriptRun {
  // "" when the run stayed within what the oracle allows; else "line 7 (process start=0
  // count=512): what differed".
  std::string failure;
  // With tracing: each action, what the module sent and answered, one line each.
  std::vector<std::string> trace;
  // Set when the script asks what the library cannot give (a module it lacks): not the
  // module's failure, the script's.
  std::string scriptError;
};

// Before each action: told its line, so that a crash or a hang can be placed.
using ActionNote = std::function<void(const std::string& where)>;

ScriptRun playScript(ModuleLibrary& library, const HostScript& script, const ScriptModels& models, bool trace,
                     const ActionNote& beforeAction = {});
