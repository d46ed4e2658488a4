// modhost: inspect, render and validate module libraries of this interface outside the host.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/modhost/commands.h"

#if defined(_WIN32)
#include "host_kit/utf8_paths.h"
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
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
  CLI::App app{"modhost: a reference host for module libraries"};
  app.require_subcommand(1);
  int exitCode = 0;
  addInfoCommand(app, exitCode);
  addRenderCommand(app, exitCode);
  addBenchCommand(app, exitCode);
  addValidateCommand(app, exitCode);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "modhost: %s\n", error.what());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "modhost: %s\n", error.what());
    return 1;
  }
  return exitCode;
}
