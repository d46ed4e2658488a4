// modhost: inspect, render and validate module libraries of this interface outside the host.
#include <csignal>
#include <cstdio>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "host_kit/child_limits.h"
#include "host_kit/inherited_descriptors.h"
#include "host_kit/isolated_operation.h"
#include "tools/modhost/commands.h"
#include "tools/modhost/printable_text.h"
#include "tools/modhost/exit_signals.h"
#include "tools/modhost/output_files.h"
#include "tools/modhost/windows_handover.h"

namespace {
constexpr const char* commandNames = "info, render, bench, validate, replay, fuzz or compare";

// Every command added so far runs module code in a child, and each child is bounded alike
// (compare, added after, reads only sound files and starts none).
void addMemoryLimit(CLI::App& app) {
  constexpr uint64_t least = uint64_t{16} << 20, most = uint64_t{1} << 40;
  for (CLI::App* command : app.get_subcommands({})) {
    command
        ->add_option_function<std::string>(
            "--memory-limit", [](const std::string& text) { setChildMemoryLimit(parsedByteSize(text)); },
            "the address space the module's process may take; past it an allocation fails, and the run "
            "fails naming the limit")
        ->option_text("BYTES (K, M, G suffixes; default " + bytesText(defaultChildMemoryBytes) + ")")
        ->check(CLI::Validator(
            [=](std::string& text) -> std::string {
              const uint64_t bytes = parsedByteSize(text);
              if (bytes >= least && bytes <= most) return "";
              return "'" + text + "' must be a size from 16M to 1T (such as 512M or 4G)";
            },
            "SIZE"));
  }
}
}  // namespace

#if defined(_WIN32)
#include "host_kit/utf8_paths.h"
#endif

int main(int argc, char** argv) {
  // Before anything opens a file: one given a closed descriptor 1 would receive the report.
  openClosedStandardStreams();
  // What the caller left open is modhost's to read or write by name, never the module's.
  noteInheritedDescriptors();
#if defined(SIGPIPE)
  // A reader that has gone is then an error a write returns, said and cleaned up like any
  // other, rather than an end that leaves temporaries behind.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // Once SIGPIPE is ignored (it stays so), and to the end: a signal that ends modhost ends the
  // isolated child running too, whether or not a temporary is held yet.
  holdExitSignals();
#if defined(_WIN32)
  // Lines end in \n as on every other build, and a WAV on standard output stays intact.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // The arguments as the wide command line has them, in UTF-8, rather than as the code page can
  // spell them: a library or file named in any script must open.
  std::vector<std::string> arguments = utf8CommandLine();
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  if (!arguments.empty()) {
    argc = static_cast<int>(arguments.size());
    argv = pointers.data();
  }
#endif
  // A Windows child started for an isolated operation does that and nothing else.
  if (const std::optional<int> childExit = runIsolatedChildEntry(argc, argv)) return *childExit;
  CLI::App app{"modhost: a reference host for module libraries"};
  // A path such as /home/me/lib.dll is a path, under wine too, never a /option.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string("modhost ") + TANVELLE_VERSION);
  app.require_subcommand(1);
  int exitCode = 0;
  addInfoCommand(app, exitCode);
  addRenderCommand(app, exitCode);
  addBenchCommand(app, exitCode);
  addValidateCommand(app, exitCode);
  addReplayCommand(app, exitCode);
  addFuzzCommand(app, exitCode);
  addMemoryLimit(app);
  // Added after the memory limit: a comparison runs no module, so no child.
  addCompareCommand(app, exitCode);
  rememberCommandLine(argc, argv);
  // Named before parsing, since the parser would only say that a subcommand is required.
  if (argc < 2) {
    std::fprintf(stderr, "modhost: a command is required: %s (--help for more)\n", commandNames);
    return 2;
  }
  const std::string first = argv[1];
  const auto named = app.get_subcommands([&](const CLI::App* command) { return command->get_name() == first; });
  if (first[0] != '-' && named.empty()) {
    std::fprintf(stderr, "modhost: unknown command '%s' (commands: %s)\n", printableText(first, 256).c_str(), commandNames);
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    // The parser quotes what it was given: shown, never sent, so that the message stays one line.
    std::fprintf(stderr, "modhost: %s\n", printableText(error.what(), 4096).c_str());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "modhost: %s\n", printableText(error.what(), 4096).c_str());
    return 1;
  }
  // A run that went well but whose report could not be written did not go well.
  std::string unwritten;
  if (exitCode == 0 && !reportWritten(stdout, unwritten)) {
    std::fprintf(stderr, "modhost: %s\n", unwritten.c_str());
    return 1;
  }
  return exitCode;
}
