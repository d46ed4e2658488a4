// modhost info: the properties and pin descriptions of every module in a library. Everything
// that calls the library (loading it included) runs isolated, so a library that crashes or
// hangs while describing itself is a reported result, not modhost's end.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "host_kit/isolated_call.h"
#include "host_kit/isolated_operation.h"
#include "host_kit/module_library.h"
#include "reference_host/hosted_instance.h"
#include "tools/modhost/commands.h"
#include "tools/modhost/module_output.h"
#include "tools/modhost/number_options.h"
#include "tools/modhost/printable_text.h"
#include "tools/modhost/reopenable_library.h"
#include "tools/modhost/windows_handover.h"

namespace {

std::string textOr(const char* text, const char* missing) {
  return text != nullptr ? printableText(text) : missing;
}

// The text goes through a C variadic call, so strings must be passed as c_str() and each value
// must match its format. snprintf cuts the result at 1023 bytes.
std::string formatted(const char* format, auto... values) {
  char line[1024];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

// Pins are read from a live instance of the module, which ends with this function, so all that is
// kept of it is copied into the text. A module that cannot be created yields a line with the
// reason instead of an error, and the modules after it are still listed.
std::string pinsOf(const ModuleLibrary& library, int32_t moduleIndex) {
  std::string error;
  auto instance = HostedInstance::create(library, moduleIndex, error);
  if (!instance) return "  pins: none described (" + error + ")\n";
  std::string out = "  pins:\n";
  out += formatted("    %-3s %-12s %-9s %-12s %-9s %s\n", "#", "name", "direction", "data type", "default", "flags");
  for (const DescribedPin& pin : instance->descriptions()) {
    const int32_t direction = pin.record.direction;
    // A direction that is neither input nor output is shown by its number, so 7 reads "dir 7".
    const std::string directionName = direction == numberOf(PinDirection::Input)    ? "input"
                                      : direction == numberOf(PinDirection::Output) ? "output"
                                                                                     : "dir " + std::to_string(direction);
    // The widths pad but do not cut: a name longer than 12 characters shifts the rest of its row.
    // The temporary strings behind each c_str() live until this whole statement ends.
    out += formatted("    %-3d %-12s %-9s %-12s %-9s %s%s\n", pin.descriptionIndex, printableText(pin.name, 64).c_str(),
                     directionName.c_str(), dataTypeName(pin.record.dataType).c_str(),
                     ("\"" + printableText(pin.defaultValue, 64) + "\"").c_str(), flagNames(pin.record.flags).c_str(),
                     pin.record.variable != nullptr ? "  (names a variable)" : "");
  }
  if (instance->descriptions().empty()) out += "    (DescribePin 0 answers 0)\n";
  return out;
}

// What info prints, and how it ends: the exit code, the standard output and the one line for
// standard error. It crosses back from the child as a record.
struct InfoResult {
  int exitCode = 0;
  std::string out, err;

  nlohmann::json toJson() const { return {{"exitCode", exitCode}, {"out", out}, {"err", err}}; }
  static std::optional<InfoResult> fromJson(const nlohmann::json& record) {
    const auto code = record.find("exitCode"), out = record.find("out"), err = record.find("err");
    if (code == record.end() || !code->is_number_integer() || out == record.end() || !out->is_string() ||
        err == record.end() || !err->is_string())
      return std::nullopt;
    return InfoResult{exitCodeFromChild(code->get<int>()), out->get<std::string>(), err->get<std::string>()};
  }
};

// The library to describe.
struct InfoRequest {
  std::string path;

  nlohmann::json toJson() const { return {{"path", path}}; }
  static std::optional<InfoRequest> fromJson(const nlohmann::json& record) {
    const auto path = record.find("path");
    if (path == record.end() || !path->is_string()) return std::nullopt;
    return InfoRequest{path->get<std::string>()};
  }
};

InfoResult describeLibrary(const InfoRequest& request) {
  const std::string& path = request.path;
  noteIsolated(loadingLibraryNote);
  std::string error;
  auto library = ModuleLibrary::load(path, error);
  if (!library) return {2, "", error};
  noteIsolated("describing itself");
  const std::vector<LibraryModule> modules = library->listModules();
  if (modules.empty()) return {1, "", path + " describes no module at index 0"};
  InfoResult result;
  result.out = formatted("%s: %zu module%s\n", printableText(library->path(), 4096).c_str(), modules.size(),
                         modules.size() == 1 ? "" : "s");
  if (modules.size() == static_cast<size_t>(ModuleLibrary::maxListedModules))
    result.out += formatted("(listing stops at %d modules; the library may describe more)\n",
                            ModuleLibrary::maxListedModules);
  for (const LibraryModule& module : modules) {
    const ModuleProperties& properties = module.properties;
    result.out += formatted("module %d: %s\n", module.index, textOr(properties.label, "(no label)").c_str());
    result.out += "  identifier   " + textOr(properties.identifier, "(none)") + "\n";
    result.out += "  description  " + textOr(properties.description, "(none)") + "\n";
    result.out += formatted("  interface    %d\n", properties.interfaceVersion);
    result.out += pinsOf(*library, module.index);
  }
  return result;
}

const IsolatedOperation<InfoRequest, InfoResult> describing("info", describeLibrary);

}  // namespace

void addInfoCommand(CLI::App& app, int& exitCode) {
  auto* command = app.add_subcommand("info", "Show the properties and pins of every module in a library");
  auto path = std::make_shared<std::string>();
  auto timeoutSeconds = std::make_shared<double>(30.0);
  command->add_option("LIB", *path, "module library (.so or .dll)")->required();
  command->add_option("--timeout", *timeoutSeconds, "seconds the library may take to describe itself")
      ->check(numberBetween(0.001, 1e6))
      ->option_text("SECONDS (default 30)");
  command->callback([path, timeoutSeconds, &exitCode] {
    std::string unopenable;
    if (!libraryCanBeReopened(*path, unopenable)) {
      std::fprintf(stderr, "modhost: cannot load %s: %s\n", printableText(*path, 4096).c_str(), unopenable.c_str());
      exitCode = 2;
      return;
    }
    if (!libraryReady(*path)) {
      exitCode = 2;
      return;
    }
    const auto described = describing.run({*path}, {*timeoutSeconds, false}, {sayModuleOutput, nullptr});
    const IsolatedOutcome& outcome = described.ending;
    std::optional<InfoResult> result = described.result;
    if (!result) {
      const bool loading = outcome.note == loadingLibraryNote;
      result = InfoResult{1, "", printableText(ModuleLibrary::shownPathOf(*path), 4096) + ": the library " +
                                     endingVerb(outcome.ending) + (loading ? " while loading: " : " while describing itself: ") +
                                     outcome.death};
    }
    std::fputs(result->out.c_str(), stdout);
    // The line names the library and what it imports: shown, never sent to the terminal.
    if (!result->err.empty()) std::fprintf(stderr, "modhost: %s\n", printableText(result->err, 4096).c_str());
    exitCode = result->exitCode;
  });
}
