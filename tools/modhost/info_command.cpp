#include <cstdio>
#include <memory>
#include <string>

#include "reference_host/module_library.h"
#include "tools/modhost/commands.h"

void addInfoCommand(CLI::App& app, int& exitCode) {
  auto* command = app.add_subcommand("info", "Show the properties and pins of every module in a library");
  auto path = std::make_shared<std::string>();
  command->add_option("LIB", *path, "module library (.so or .dll)")->required();
  command->callback([path, &exitCode] {
    std::string error;
    auto library = ModuleLibrary::load(*path, error);
    if (!library) {
      std::fprintf(stderr, "modhost: %s\n", error.c_str());
      exitCode = 2;
      return;
    }
    ModuleProperties properties{};
    if (library->getModuleProperties(0, &properties) != 1) {
      std::fprintf(stderr, "modhost: %s describes no module at index 0\n", path->c_str());
      exitCode = 1;
      return;
    }
    std::printf("module 0: %s (%s) - %s, interface %d\n", properties.label, properties.identifier,
                properties.description, properties.interfaceVersion);
    exitCode = 0;
  });
}
