// What `modhost render` was asked to do, as the command line gave it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/modhost/sample_difference.h"

struct RenderRequest {
  std::string libraryPath;           // the library, or a patch file (PATCH.toml)
  std::vector<std::string> libraryFolders;  // --library-path: where a patch's libraries are looked for
  std::vector<std::string> sources;  // one per input, in order
  std::string outputPath;            // the WAV; with --expect, empty for a temporary of its own
  bool temporaryOutput = false;      // outputPath is that temporary, which the report does not name
  std::string plotPath;              // the SVG; empty for none
  std::optional<int32_t> sampleRateHz;  // else the files' rate, else 44100
  int32_t blockSizeSamples = 1024;
  bool blockGiven = false;  // --block given: it overrides a patch's
  std::optional<double> seconds;  // else as long as the longest file, else 2
  int32_t moduleIndex = 0;
  std::vector<std::string> pinValues;  // --set NAME=VALUE, in order; checked against the pins in the child
  bool quiet = false;  // errors only
  double timeoutSeconds = 60.0;  // without progress, before the render counts as hung
  std::string expectPath;        // --expect: the golden render the WAV is compared with; empty for none
  SampleTolerance tolerance;     // how far from it the WAV may be

  // A patch file in place of one library: its name ends in .toml.
  bool isPatch() const;
};

// Runs a render; the process exit code (0, 1 runtime error, 2 usage or load error). Every
// failure is one line on stderr, and no output file is left half written or replaced.
int runRender(const RenderRequest& request);

// A render held against its golden file (`expectPath`), which it never replaces: 0 within the
// tolerance, 1 beyond it (or the render's own failure), 2 for what cannot be compared.
int runRenderExpecting(const RenderRequest& request);
