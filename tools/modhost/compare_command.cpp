#include <memory>

#include "tools/modhost/commands.h"
#include "tools/modhost/sound_comparison.h"
#include "tools/modhost/tolerance_options.h"

void addCompareCommand(CLI::App& app, int& exitCode) {
  auto* command = app.add_subcommand(
      "compare", "Compare two audio files channel by channel: exit 0 within the tolerance (by default, the same "
                 "bits), 1 beyond it, 2 when they cannot be compared");
  struct Request {
    std::string reference, other;
    SampleTolerance tolerance;
  };
  auto request = std::make_shared<Request>();
  command->add_option("A", request->reference, "the reference audio file (its power is the signal)")->required();
  command->add_option("B", request->other, "the audio file held against it")->required();
  addToleranceOptions(*command, request->tolerance);
  command->callback([request, &exitCode] { exitCode = runCompare(request->reference, request->other, request->tolerance); });
}
