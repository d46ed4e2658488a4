// Reads each input as a host script (fuzz/script_decoder.h) and plays it against the module
// linked in, through the player modhost replay and modhost fuzz use, with the script models
// the registered profiles give for the module's label. The oracle is the player's: guard
// zones around every buffer, inputs left as the host filled them, the calling protocol at
// every request, the routine the host follows, and what the models say; on top of it the
// sanitizers (address, undefined behaviour, leaks at the end of every input).
//
// A failure prints the script, ready to keep, and aborts, so that libFuzzer keeps the input.
// With TANVELLE_FUZZ_PRINT_SCRIPT set, each input's script is printed instead of played:
//   TANVELLE_FUZZ_PRINT_SCRIPT=1 build/fuzz/host_script_fuzzer crash-1234 > kept.txt
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "fuzz/script_decoder.h"
#include "host_kit/module_library.h"
#include "sdk/module_exports.h"
#include "tools/known_profiles.h"
#include "validator/host_script.h"
#include "validator/profile_script_models.h"
#include "validator/script_player.h"

namespace {

struct LinkedModule {
  std::unique_ptr<ModuleLibrary> library =
      ModuleLibrary::linkedIn(getModuleProperties, makeModule, "the module linked into host_script_fuzzer");
  ScriptModels models = (registerKnownProfiles(), registeredScriptModels(*library));
};

LinkedModule& linkedModule() {
  static LinkedModule module;
  return module;
}

}  // namespace

// What lives for the whole run is made before the first input, so that libFuzzer's leak check
// does not take it for the input's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  script_decoder::decode({});
  if (std::getenv("TANVELLE_FUZZ_PRINT_SCRIPT") == nullptr) linkedModule();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HostScript script = script_decoder::decode(std::span<const uint8_t>(data, size));
  if (std::getenv("TANVELLE_FUZZ_PRINT_SCRIPT") != nullptr) {
    // Unbuffered: a stream's buffer, allocated at its first use and kept, would have libFuzzer's
    // leak check run the input a second time.
    const std::string text = host_script::print(script);
    for (size_t done = 0; done < text.size();) {
      const ssize_t wrote = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
      if (wrote <= 0) break;
      done += static_cast<size_t>(wrote);
    }
    return 0;
  }
  LinkedModule& module = linkedModule();
  const ScriptRun run = playScript(*module.library, script, module.models, false);
  if (run.failure.empty()) return 0;
  script.header = {"fails at " + run.failure, "found by host_script_fuzzer"};
  std::fprintf(stderr, "host_script_fuzzer: fails at %s\nThe script, to keep:\n%s", run.failure.c_str(),
               host_script::print(script).c_str());
  std::abort();
}
