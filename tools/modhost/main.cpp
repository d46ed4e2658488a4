// modhost: inspect, render and validate module libraries of this interface outside the host.
#include <cstdio>
#include <exception>

#include "tools/modhost/commands.h"

int main(int argc, char** argv) {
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
