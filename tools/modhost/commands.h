// modhost's commands. Each one adds itself to the command line as a subcommand; when it runs,
// its callback stores the process exit code (0 success, 1 runtime error, 2 usage or load error).
#pragma once

#include <CLI/CLI.hpp>

void addInfoCommand(CLI::App& app, int& exitCode);
void addRenderCommand(CLI::App& app, int& exitCode);
void addBenchCommand(CLI::App& app, int& exitCode);
void addValidateCommand(CLI::App& app, int& exitCode);
void addCompareCommand(CLI::App& app, int& exitCode);
void addReplayCommand(CLI::App& app, int& exitCode);
void addFuzzCommand(CLI::App& app, int& exitCode);
