#include <cstdio>
#include <memory>
#include <string>

#include "reference_host/hosted_instance.h"
#include "host_kit/module_library.h"
#include "tools/modhost/commands.h"

namespace {

const char* textOr(const char* text, const char* missing) { return text != nullptr ? text : missing; }

void printPins(const ModuleLibrary& library, int32_t moduleIndex) {
  std::string error;
  auto instance = HostedInstance::create(library, moduleIndex, error);
  if (!instance) {
    std::printf("  pins: none described (%s)\n", error.c_str());
    return;
  }
  std::printf("  pins:\n");
  std::printf("    %-3s %-12s %-9s %-12s %-9s %s\n", "#", "name", "direction", "data type", "default", "flags");
  for (const DescribedPin& pin : instance->descriptions()) {
    const int32_t direction = pin.record.direction;
    const std::string directionName = direction == numberOf(PinDirection::Input)    ? "input"
                                      : direction == numberOf(PinDirection::Output) ? "output"
                                                                        : "dir " + std::to_string(direction);
    std::printf("    %-3d %-12s %-9s %-12s %-9s %s%s\n", pin.descriptionIndex, pin.name.c_str(),
                directionName.c_str(), dataTypeName(pin.record.dataType).c_str(),
                ("\"" + pin.defaultValue + "\"").c_str(), flagNames(pin.record.flags).c_str(),
                pin.record.variable != nullptr ? "  (names a variable)" : "");
  }
  if (instance->descriptions().empty()) std::printf("    (DescribePin 0 answers 0)\n");
}

}  // namespace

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
    const std::vector<LibraryModule> modules = library->listModules();
    if (modules.empty()) {
      std::fprintf(stderr, "modhost: %s describes no module at index 0\n", path->c_str());
      exitCode = 1;
      return;
    }
    std::printf("%s: %zu module%s\n", path->c_str(), modules.size(), modules.size() == 1 ? "" : "s");
    for (const LibraryModule& module : modules) {
      const ModuleProperties& properties = module.properties;
      std::printf("module %d: %s\n", module.index, textOr(properties.label, "(no label)"));
      std::printf("  identifier   %s\n", textOr(properties.identifier, "(none)"));
      std::printf("  description  %s\n", textOr(properties.description, "(none)"));
      std::printf("  interface    %d\n", properties.interfaceVersion);
      printPins(*library, module.index);
    }
    exitCode = 0;
  });
}
