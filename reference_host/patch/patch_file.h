// A patch as its file gives it (docs/patch-format.md): the render's rate, block and length,
// named sources, module instances from libraries, the connections between them, automation of
// fixed inputs and the taps that go to WAV files. Reading it runs no module code: what needs a
// module's pin descriptions is checked later (patch_pins.h).
//
// Every message is one line that starts with where the fault is, `patch.toml:12:3: `, and names
// the value and what is allowed. Texts from the file go into messages as the file holds them: the
// caller prints them escaped, as every text from a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_kit/library_file.h"
#include "reference_host/hosted_instance.h"
#include "reference_host/signal_source.h"

// Bounds on what one patch may hold; a file past one is refused with the bound in the message.
constexpr size_t maxPatchFileBytes = 4 * 1024 * 1024;
constexpr size_t maxPatchModules = 256;
constexpr size_t maxPatchSources = 1024;
constexpr size_t maxPatchConnections = 4096;
constexpr size_t maxPatchTaps = 256;
constexpr size_t maxPatchAutomations = 64;
constexpr size_t maxPatchKeyframes = 100000;  // in all automations together

// What a patch that gives no rate or length, and names no sound file, renders at: render's defaults.
constexpr int32_t defaultPatchRateHz = 44100;
constexpr double defaultPatchSeconds = 2.0;

// Where in the file a value stands, from 1; 0 for a default the file did not give.
struct PatchFilePlace {
  uint32_t line = 0;
  uint32_t column = 0;
};

struct PatchFileSource {
  std::string name;
  std::string text;     // as the file gives it
  SignalSource signal;  // its files' paths taken from the patch's folder
  PatchFilePlace place;
};

struct PatchFileModule {
  std::string name;
  std::string library;      // as the file gives it
  std::string libraryPath;  // the file it was found as (UTF-8), relative to the working directory
                            // when the folder it was found in was
  LibraryFormat libraryFormat = LibraryFormat::Elf;  // by the file's first bytes
  int32_t moduleIndex = 0;  // the module in the library, when not given by label
  std::string moduleLabel;  // the module's label, when given so: the engine finds its index
  // Fixed-input values as `--set` takes them: the pin by name or description index, the value as
  // text (a TOML number as the shortest text that reads back as the same double).
  std::vector<FixedInputSetting> settings;
  std::vector<PatchFilePlace> settingPlaces;  // where each setting's value stands
  PatchFilePlace place;
};

// One end of a connection, an automation or a tap: a source, or a pin of a module.
struct PatchFileEndpoint {
  std::optional<size_t> source;  // index into PatchFile::sources
  std::optional<size_t> module;  // index into PatchFile::modules, with `pin`
  std::string pin;               // a name as described, or a description index in decimal
  std::string text;              // as the file gives it
  PatchFilePlace place;
};

struct PatchFileConnection {
  PatchFileEndpoint from;  // a source or a module's output
  PatchFileEndpoint to;    // a module's input
};

enum class KeyframeRamp {
  Hold,   // the value jumps to this keyframe's on its sample
  Linear  // the segment that ends at this keyframe goes there in a straight line
};

struct PatchFileKeyframe {
  std::optional<double> atSeconds;  // as given: `at`
  std::optional<int64_t> atSample;  // as given: `at_sample`
  int64_t sample = -1;              // where it falls, once the render's rate and length are known
  std::string value;                // as `--set` takes it, like PatchFileModule::settings
  KeyframeRamp ramp = KeyframeRamp::Hold;
  PatchFilePlace place;
  PatchFilePlace valuePlace;
};

struct PatchFileAutomation {
  PatchFileEndpoint to;  // a module's fixed input
  std::vector<PatchFileKeyframe> keyframes;  // in time order
  std::optional<int32_t> everySamples;   // during a linear segment; else every block
  PatchFilePlace place;
};

struct PatchFileTap {
  PatchFileEndpoint from;  // a module's output
  std::string file;    // the WAV, from the patch's folder; the taps naming one file are its channels
  std::string plot;    // the SVG, likewise; empty for none
  PatchFilePlace place;
};

struct PatchFile {
  std::string path;    // as the caller gave it: messages start with it
  std::string folder;  // what relative paths in the patch start from
  std::optional<int32_t> sampleRateHz;  // else the first sound file's, else 44100
  int32_t blockSizeSamples = 1024;
  std::optional<double> seconds;   // the length, when given in seconds
  std::optional<int64_t> samples;  // or in samples; neither: the longest file's, else 2 s
  std::vector<PatchFileSource> sources;
  std::vector<PatchFileModule> modules;
  std::vector<PatchFileConnection> connections;
  std::vector<PatchFileAutomation> automations;
  std::vector<PatchFileTap> taps;
  // Set once the keyframes have their samples and the sources' switch times are checked.
  bool placedInTime = false;

  // Whether the render's rate, or its length, waits for the sound files the sources name.
  bool timingNeedsFiles() const;
};

// Reads the patch at `path` (UTF-8) and checks all that needs no module: at most
// maxPatchFileBytes, read before any parsing. Libraries given by bare name are looked for in
// `libraryFolders` in order, then in the patch's folder. When no sound file decides the rate or
// the length, the keyframes are placed in time as well (placeInTime), unless `placeNow` is false:
// a caller whose command line gives the rate or the length places them itself. False with one
// line.
bool readPatch(const std::string& path, const std::vector<std::string>& libraryFolders, PatchFile& patch,
               std::string& error, bool placeNow = true);
// The same for a patch's text, as if read from `path`.
bool parsePatch(const std::string& text, const std::string& path, const std::vector<std::string>& libraryFolders,
                PatchFile& patch, std::string& error, bool placeNow = true);

// The samples the render lasts at `sampleRateHz`: as the patch gives it, else `longestFileSeconds`
// (the sound files' end, when they have one), else 2 s; at least 1, as render counts.
int64_t patchSamples(const PatchFile& patch, double sampleRateHz, std::optional<double> longestFileSeconds);

// Places every keyframe on its sample, by the rule a sequence switches by, and checks that each
// falls within [0, renderSamples) after the one before it, and that every source switches within
// the render. False with one line.
bool placeInTime(PatchFile& patch, int32_t sampleRateHz, int64_t renderSamples, std::string& error);

// The patch's libraries are Windows DLLs (all of them: a patch never mixes the two).
bool patchIsOfDlls(const PatchFile& patch);

// "patch.toml:12:3: " for a place, "patch.toml: " for none.
std::string placeText(const PatchFile& patch, const PatchFilePlace& place);
