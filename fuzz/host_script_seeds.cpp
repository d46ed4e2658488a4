// Writes host scripts as host_script_fuzzer inputs: each script file given, and the first
// scripts modhost fuzz draws from a seed, each as the bytes that decode to it. The committed
// seed corpus (fuzz/corpus/host_script_fuzzer) is written by
//   host_script_seeds fuzz/corpus/host_script_fuzzer tests/replay/*.txt --generated 200
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/script_decoder.h"
#include "validator/host_script.h"
#include "validator/script_generator.h"

namespace {

// An existing file is replaced whole. A file that could not be opened makes the write a no-op and
// leaves the stream failed, so the one test at the end covers both cases.
bool write(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

// Given scripts come first, then generated ones. Exit status 2 means a script could not be read or
// parsed, 1 that a file could not be written; either stops the run at once and keeps the files
// already written.
int main(int argc, char** argv) {
  CLI::App app("Write host scripts as host_script_fuzzer inputs");
  std::string folder;
  std::vector<std::string> scripts;
  uint64_t generated = 0, seed = 1;
  app.add_option("FOLDER", folder, "where the inputs go, one file a script")->required();
  app.add_option("SCRIPTS", scripts, "host script files, each written as replay-NAME");
  app.add_option("--generated", generated, "how many of the scripts modhost fuzz draws to write, as generated-N")
      ->check(CLI::Range(uint64_t{0}, uint64_t{100000}));
  app.add_option("--seed", seed, "the seed they are drawn from (default 1)");
  CLI11_PARSE(app, argc, argv);

  // The error is not examined here: if the folder cannot be made, the first write into it fails
  // and ends the run.
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  int written = 0, left = 0;
  for (const std::string& name : scripts) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string why;
    // A file that did not open skips the parser and leaves `why` empty, which selects the "cannot
    // read it" message below.
    const std::optional<HostScript> script = in ? host_script::parse(text.str(), name, why) : std::nullopt;
    if (!script) {
      std::cerr << "host_script_seeds: " << (why.empty() ? name + ": cannot read it" : why) << "\n";
      return 2;
    }
    const auto bytes = script_decoder::encode(*script);
    // Only the stem is kept: tests/replay/a.txt becomes replay-a, and a later script with the same
    // stem overwrites it.
    const std::filesystem::path file = std::filesystem::path(folder) / ("replay-" + std::filesystem::path(name).stem().string());
    if (!bytes) {
      std::cerr << "host_script_seeds: " << name << " is past what an input holds (" << script_decoder::mostActions
                << " actions, " << script_decoder::mostInstances << " instances, module 0): left out\n";
      // A script with no encoding is counted and passed over, and does not change the exit status.
      ++left;
    } else if (!write(file, *bytes)) {
      std::cerr << "host_script_seeds: cannot write " << file.string() << "\n";
      return 1;
    } else {
      ++written;
    }
  }
  for (uint64_t index = 0; index < generated; ++index) {
    const HostScript script = script_generator::generate(script_generator::scriptSeed(seed, index), 0);
    const auto bytes = script_decoder::encode(script);
    // The index still advances, so names can have gaps: if script 3 is left out, generated-2 is
    // followed by generated-4.
    if (!bytes) {
      ++left;
      continue;
    }
    const std::filesystem::path file = std::filesystem::path(folder) / ("generated-" + std::to_string(index));
    if (!write(file, *bytes)) {
      std::cerr << "host_script_seeds: cannot write " << file.string() << "\n";
      return 1;
    }
    ++written;
  }
  std::printf("%d inputs written to %s, %d scripts left out\n", written, folder.c_str(), left);
  return 0;
}
