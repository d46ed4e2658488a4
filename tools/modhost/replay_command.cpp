// modhost replay: one host script run against a library, the validator's harness and the
// module's registered models judging every action, in a child as every module run is, so that
// a crash or a hang is the script's result and names the action it came at.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_kit/isolated_call.h"
#include "host_kit/isolated_operation.h"
#include "host_kit/module_library.h"
#include "tools/modhost/commands.h"
#include "tools/modhost/module_output.h"
#include "tools/modhost/number_options.h"
#include "tools/modhost/printable_text.h"
#include "tools/modhost/reopenable_library.h"
#include "tools/modhost/windows_handover.h"
#include "validator/host_script.h"
#include "validator/profile_script_models.h"
#include "validator/script_player.h"

namespace {

// Far above any script within the bounds that a person would read.
constexpr std::streamsize mostScriptBytes = std::streamsize{16} << 20;

// Carries the script's text rather than only its path, so the run plays exactly the bytes that
// replay() read and checked, even if the file changes meanwhile. scriptName goes along because the
// parser takes it with the text.
struct ReplayRequest {
  std::string library, scriptName, scriptText;
  bool trace = false;

  nlohmann::json toJson() const {
    return {{"library", library}, {"scriptName", scriptName}, {"scriptText", scriptText}, {"trace", trace}};
  }
  static std::optional<ReplayRequest> fromJson(const nlohmann::json& record) {
    const auto library = record.find("library"), name = record.find("scriptName"), text = record.find("scriptText"),
               trace = record.find("trace");
    // Each field's type is checked before its get, which would throw on a mismatch. A missing or
    // mistyped field makes the whole record nullopt, with no defaults filled in.
    if (library == record.end() || !library->is_string() || name == record.end() || !name->is_string() ||
        text == record.end() || !text->is_string() || trace == record.end() || !trace->is_boolean())
      return std::nullopt;
    return ReplayRequest{library->get<std::string>(), name->get<std::string>(), text->get<std::string>(),
                         trace->get<bool>()};
  }
};

// The run's verdict; `error` is a library that did not load or a script the library cannot
// play (exit 2), never the module's failure.
struct ReplayResult {
  // Both empty means the script passed. replay() looks at error first, so a record with both set
  // ends as exit 2.
  std::string failure, error;
  std::vector<std::string> trace;

  nlohmann::json toJson() const { return {{"failure", failure}, {"error", error}, {"trace", trace}}; }
  static std::optional<ReplayResult> fromJson(const nlohmann::json& record) {
    const auto failure = record.find("failure"), error = record.find("error"), trace = record.find("trace");
    if (failure == record.end() || !failure->is_string() || error == record.end() || !error->is_string() ||
        trace == record.end() || !trace->is_array())
      return std::nullopt;
    ReplayResult result{failure->get<std::string>(), error->get<std::string>(), {}};
    // One entry that is not a string rejects the whole result rather than leaving a gap in the
    // trace.
    for (const auto& line : *trace) {
      if (!line.is_string()) return std::nullopt;
      result.trace.push_back(line.get<std::string>());
    }
    return result;
  }
};

ReplayResult replayScript(const ReplayRequest& request) {
  std::string error;
  // Parses the text again, since the request holds only text and not the parsed script.
  const std::optional<HostScript> script = host_script::parse(request.scriptText, request.scriptName, error);
  if (!script) return {"", error, {}};
  // Each note is set before the step it names, because the last one is how replay() knows where a
  // dead child was. This one must come before load: replay() compares against it to report a death
  // there as a library that did not load (exit 2), not as a module failure (exit 1).
  noteIsolated(loadingLibraryNote);
  auto library = ModuleLibrary::load(request.library, error);
  if (!library) return {"", error, {}};
  noteIsolated("describing itself");
  const ScriptModels models = registeredScriptModels(*library);
  const ScriptRun run = playScript(*library, *script, models, request.trace, [](const std::string& where) {
    noteIsolated(where);
  });
  return {run.failure, run.scriptError, run.trace};
}

const IsolatedOperation<ReplayRequest, ReplayResult> replaying("replay", replayScript);

struct ReplayOptions {
  std::string script, library;
  bool inProcess = false, trace = false;
  // The option's help text in addReplayCommand repeats this default, so change both together. An
  // --in-process run does not use it.
  double timeoutSeconds = 10.0;
};

// Returns the exit code: 0 when the script passes, 1 when the module fails, crashes or hangs while
// it is played or described, and 2 when the script or library cannot be used.
int replay(const ReplayOptions& options) {
  auto fail = [](const std::string& line) {
    std::fprintf(stderr, "modhost: %s\n", printableText(line, 4096).c_str());
    return 2;
  };
  std::ifstream file(options.script, std::ios::binary);
  if (!file) return fail("cannot read the script " + options.script);
  std::string text;
  // One byte over the limit is asked for, to tell a full-size file from a larger one: 16777216
  // bytes pass, while a longer file gives a gcount of 16777217 and is refused without being read
  // further.
  text.resize(static_cast<size_t>(mostScriptBytes) + 1);
  file.read(text.data(), mostScriptBytes + 1);
  text.resize(static_cast<size_t>(file.gcount()));
  if (static_cast<std::streamsize>(text.size()) > mostScriptBytes)
    return fail(options.script + ": larger than 16 MiB (a script is at most " +
                std::to_string(host_script::mostLines) + " lines)");
  // A script that does not parse is said before any library loads.
  std::string error;
  const std::optional<HostScript> script = host_script::parse(text, options.script, error);
  if (!script) return fail(error);
  if (std::string unopenable; !libraryCanBeReopened(options.library, unopenable))
    return fail("cannot load " + options.library + ": " + unopenable);
  if (!libraryReady(options.library)) return 2;

  const ReplayRequest request{options.library, options.script, text, options.trace};
  std::optional<ReplayResult> result;
  std::string ending;
  if (options.inProcess) {
    // No child stands between here and the module, so a crash takes modhost down with it.
    result = replayScript(request);
  } else {
    const auto played = replaying.run(request, {options.timeoutSeconds, false}, {sayModuleOutput, nullptr});
    result = played.result;
    // Without a result, the outcome's last note and its ending are all there is to report.
    if (!result) {
      const IsolatedOutcome& outcome = played.ending;
      if (outcome.note == loadingLibraryNote)
        return fail(ModuleLibrary::shownPathOf(options.library) + ": the library " + endingVerb(outcome.ending) +
                    " while loading: " + outcome.death);
      // A note that starts with "line " already names a place in the script and is used as it is;
      // another, such as "describing itself", gets "while " in front.
      ending = (outcome.note.rfind("line ", 0) == 0 ? outcome.note : "while " + outcome.note) + ": the module " +
               endingVerb(outcome.ending) + ": " + outcome.death;
    }
  }
  if (result) {
    // The trace is printed before the verdict, so the actions leading up to a failure or error
    // still show.
    for (const std::string& line : result->trace) std::printf("%s\n", printableText(line, 4096).c_str());
    if (!result->error.empty()) return fail(result->error);
    ending = result->failure;
  }
  // Empty only when a result came back with no failure, since the text built for a dead child is
  // never empty.
  if (!ending.empty()) {
    std::printf("%s: fails at %s\n", printableText(options.script, 4096).c_str(), printableText(ending, 4096).c_str());
    return 1;
  }
  std::printf("%s: passes (%zu actions)\n", printableText(options.script, 4096).c_str(), script->actions.size());
  return 0;
}

}  // namespace

void addReplayCommand(CLI::App& app, int& exitCode) {
  auto* command = app.add_subcommand("replay", "Run a host script against a library and say where it fails");
  // Shared because parsing happens after this function returns: the options write into this object
  // and the callback's copy of the pointer keeps it alive. exitCode is held by reference, so the
  // caller's variable must outlive the parse.
  auto options = std::make_shared<ReplayOptions>();
  command->add_option("SCRIPT", options->script, "host script (one host action a line)")->required();
  command->add_option("LIB", options->library, "module library (.so or .dll)")->required();
  command->add_flag("--in-process", options->inProcess, "run the script in this process (for debugging)");
  command->add_flag("--trace", options->trace, "print each action with what the module sent and answered");
  command->add_option("--timeout", options->timeoutSeconds, "seconds the script may take before it counts as hung")
      ->check(numberBetween(0.001, 1e6))
      ->option_text("SECONDS (default 10)");
  command->callback([options, &exitCode] { exitCode = replay(*options); });
}
