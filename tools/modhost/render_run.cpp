// `modhost render` where libsndfile is at hand: checks every output against what the run reads,
// reads the sources as they play, renders block by block in a guarded child (writing the WAV
// and gathering the plot as it goes), then puts the outputs in place and prints the report.
// Nothing here holds more than a block of samples, so an hour renders in what a second takes.
#include <sys/stat.h>
#include <unistd.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "reference_host/patch/patch_file.h"
#include "reference_host/patch_render.h"
#include "reference_host/render.h"
#include "reference_host/signal_source.h"
#include "host_kit/file_descriptors.h"
#include "host_kit/isolated_call.h"
#include "host_kit/isolated_operation.h"
#include "tools/modhost/exit_signals.h"
#include "tools/modhost/module_output.h"
#include "tools/modhost/output_files.h"
#include "tools/modhost/patch_modules.h"
#include "tools/modhost/printable_text.h"
#include "tools/modhost/render_report.h"
#include "tools/modhost/render_request.h"
#include "tools/modhost/sample_envelope.h"
#include "tools/modhost/sound_files.h"
#include "tools/modhost/svg_plot.h"
#include "tools/modhost/windows_handover.h"

namespace {

constexpr int32_t defaultSampleRateHz = 44100;
constexpr double defaultSeconds = 2.0;
// Renders longer than this show their progress on a terminal.
constexpr double progressAfterSeconds = 5.0;

// A message names what the user gave and what a file or the module holds: any control byte in
// them is shown, never sent, so that it stays one line.
int fail(int code, const std::string& message) {
  std::fprintf(stderr, "modhost: %s\n", printableText(message, 4096).c_str());
  return code;
}

void warn(const RenderRequest& request, const std::string& message) {
  if (!request.quiet) std::fprintf(stderr, "modhost: warning: %s\n", printableText(message, 4096).c_str());
}

// Every file the sources name, each opened once: the layout probed is the layout streamed.
struct SourceFiles {
  SoundFileSet opened;
  std::map<std::string, std::shared_ptr<SoundFile>> byPath;

  bool openAll(const std::vector<SignalSource>& parsedSources, const RenderRequest& request, std::string& error) {
    for (const SignalSource& source : parsedSources)
      for (const SourceElement& element : source.elements) {
        if (element.kind != SourceKind::File || byPath.count(element.path) != 0) continue;
        std::shared_ptr<SoundFile> file = opened.open(element.path, error);
        if (!file) return false;
        byPath[element.path] = file;
        const SoundFileInfo& info = file->info();
        if (info.frames < info.headerFrames)
          warn(request, element.path + " ends after " + std::to_string(info.frames) + " of the " +
                            std::to_string(info.headerFrames) + " frames its header gives");
      }
    return true;
  }
  // The rate of the first file named, if any.
  std::optional<int32_t> firstRate(const std::vector<SignalSource>& parsedSources) const {
    for (const SignalSource& source : parsedSources)
      for (const SourceElement& element : source.elements)
        if (element.kind == SourceKind::File) return byPath.at(element.path)->info().sampleRateHz;
    return std::nullopt;
  }
  // Where the last file ends, counted from its start time.
  std::optional<double> longestSeconds(const std::vector<SignalSource>& parsedSources) const {
    std::optional<double> longest;
    for (const SignalSource& source : parsedSources)
      for (const SourceElement& element : source.elements) {
        if (element.kind != SourceKind::File) continue;
        const SoundFileInfo& file = byPath.at(element.path)->info();
        const double end = element.startSeconds + static_cast<double>(file.frames) / file.sampleRateHz;
        longest = std::max(longest.value_or(0.0), end);
      }
    return longest;
  }
  AudioFileReader reader(int32_t sampleRateHz) const {
    return [this, sampleRateHz](const std::string& path, int32_t channel, std::unique_ptr<Waveform>& waveform,
                                std::string& error) {
      const SoundFile& file = *byPath.at(path);
      if (file.info().sampleRateHz != sampleRateHz) {
        error = path + " is at " + std::to_string(file.info().sampleRateHz) + " Hz, the render at " +
                std::to_string(sampleRateHz) + " Hz (--rate)";
        return false;
      }
      return file.streamChannel(channel, waveform, error);
    };
  }
};

// One WAV the render writes, and the plot drawn beside it.
struct WavTarget {
  size_t output = 0;  // in the run's outputs
  std::optional<size_t> plot;
  // A patch's taps, as indices into its taps, in channel order; empty for one module's WAV,
  // which takes every output the render gives.
  std::vector<size_t> taps;
};

// Where each block goes: the WAVs, and the envelopes the plots are drawn from. All are set up
// at the first block, when the number of outputs is known; the render's outputs are the WAVs'
// channels in turn.
class RenderedOutput : public RenderSink {
 public:
  RenderedOutput(const std::vector<WavTarget>& targets, const std::vector<int>& descriptors, const OutputFiles& files,
                 const RenderSettings& settings)
      : targets(targets), descriptors(descriptors), files(files), settings(settings) {
    for (const WavTarget& target : targets) plotted = plotted || target.plot.has_value();
  }

  bool block(int64_t clock, int32_t count, const std::vector<const float*>& inputs, const std::vector<const float*>& outputs,
             std::string& error) override {
    if (clock == 0 && !start(inputs.size(), outputs.size(), error)) return false;
    for (size_t i = 0; i < inputEnvelopes.size(); ++i) inputEnvelopes[i].add(inputs[i], count);
    for (size_t o = 0; o < outputEnvelopes.size(); ++o) outputEnvelopes[o].add(outputs[o], count);
    for (size_t w = 0, first = 0; w < wavs.size(); first += channels[w].size(), ++w) {
      std::copy_n(outputs.begin() + static_cast<long>(first), channels[w].size(), channels[w].begin());
      if (!wavs[w]->write(channels[w], count, error)) return false;
    }
    return true;
  }
  bool close(std::string& error) {
    for (const auto& wav : wavs)
      if (!wav->close(error)) return false;
    return true;
  }

  // The channels of WAV `w`: its taps, or every output of a one-module render.
  size_t channelsOf(size_t w) const { return channels[w].size(); }

  std::vector<std::unique_ptr<WavWriter>> wavs;  // as the targets
  std::vector<SampleEnvelope> inputEnvelopes, outputEnvelopes;

 private:
  bool start(size_t inputs, size_t outputs, std::string& error) {
    if (plotted) {
      inputEnvelopes.assign(inputs, SampleEnvelope(settings.samples, plotColumns));
      outputEnvelopes.assign(outputs, SampleEnvelope(settings.samples, plotColumns));
    }
    for (const WavTarget& target : targets) {
      const size_t taken = target.taps.empty() ? outputs : target.taps.size();
      channels.emplace_back(taken, nullptr);
      wavs.push_back(std::make_unique<WavWriter>());
      if (!wavs.back()->open(descriptors[target.output], files.path(target.output), static_cast<int32_t>(taken),
                             static_cast<int32_t>(settings.sampleRateHz), settings.samples, error))
        return false;
    }
    return true;
  }

  const std::vector<WavTarget>& targets;
  const std::vector<int>& descriptors;
  const OutputFiles& files;
  const RenderSettings& settings;
  bool plotted = false;
  std::vector<std::vector<const float*>> channels;  // each WAV's, filled block by block
};

Plot plotOf(const Rendering& rendering, const RenderedOutput& rendered, const RenderSettings& settings,
            const RenderRequest& request, const std::string& moduleLabel) {
  static const char* inputColours[] = {"#1f5fa8", "#2c8a3c", "#7a4fb0", "#b0751f"};
  const size_t inputs = rendering.inputPositions.size();
  Plot plot;
  plot.title = moduleLabel + ": " + std::to_string(inputs) + " input" + (inputs == 1 ? "" : "s") + ", " +
               std::to_string(settings.blockSizeSamples) + "-sample blocks at " +
               std::to_string(static_cast<int>(settings.sampleRateHz)) + " Hz; values in host units (10 × sample value)";
  plot.sampleRateHz = settings.sampleRateHz;
  plot.samples = settings.samples;
  for (size_t i = 0; i < inputs; ++i) {
    PlotPanel panel;
    panel.title = "input " + std::to_string(i + 1) + ": " + request.sources[i];
    panel.samples = &rendered.inputEnvelopes[i];
    // An input's status is what the host sent for it.
    for (const TimelineEvent& event : rendering.timeline.inputStatuses()) {
      if (event.pin != rendering.inputPositions[i]) continue;
      if (!panel.status.empty()) panel.status.back().to = event.clock;
      panel.status.push_back({event.clock, settings.samples, event.status});
      panel.statusEvents.push_back(event.clock);
    }
    panel.colour = inputColours[i % std::size(inputColours)];
    plot.panels.push_back(panel);
  }
  for (size_t o = 0; o < rendering.outputPositions.size(); ++o) {
    PlotPanel panel;
    panel.title = "output: " + printableText(rendering.outputNames[o], 64) + " (status as the module reports it)";
    panel.samples = &rendered.outputEnvelopes[o];
    // A status changed every call is shaded per stretch of the render, not drawn segment by
    // segment: the plot stays as large as its pixels whatever the render's length.
    panel.status = rendering.timeline.reportedStatusShading(rendering.outputPositions[o], settings.samples);
    panel.idle = rendering.timeline.idleSpans(settings.samples);
    panel.statusEvents = rendering.timeline.reportClocks(rendering.outputPositions[o]);
    panel.colour = "#b3261e";
    plot.panels.push_back(panel);
  }
  return plot;
}

// "rendering 12.5 of 3600 s" on a terminal, at most a few times a second, from the child's
// progress records.
std::function<void(int64_t)> progressLine(const RenderRequest& request, const RenderSettings& settings) {
  const double seconds = static_cast<double>(settings.samples) / settings.sampleRateHz;
  if (request.quiet || seconds <= progressAfterSeconds || !isatty(STDERR_FILENO)) return nullptr;
  auto shown = std::make_shared<std::chrono::steady_clock::time_point>();
  return [settings, seconds, shown](int64_t clock) {
    const auto now = std::chrono::steady_clock::now();
    const bool done = clock >= settings.samples;
    if (!done && now - *shown < std::chrono::milliseconds(250)) return;
    *shown = now;
    std::fprintf(stderr, "\rmodhost: rendering %.1f of %.1f s%s", static_cast<double>(clock) / settings.sampleRateHz,
                 seconds, done ? "\r\033[K" : "");
    std::fflush(stderr);
  };
}

// The child's progress, sent now and then: often enough for the watchdog and the progress
// line, seldom enough to cost nothing.
std::function<void(int64_t)> progressRecords(const RenderSettings& settings) {
  auto sent = std::make_shared<std::chrono::steady_clock::time_point>();
  return [samples = settings.samples, sent](int64_t clock) {
    const auto now = std::chrono::steady_clock::now();
    if (clock < samples && now - *sent < std::chrono::milliseconds(50)) return;
    *sent = now;
    reportIsolatedProgress(clock);
  };
}

int64_t bytesIn(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}

// One line for every fixed input that started at 0 for want of a default its type reads.
std::string zeroedDefaultsWarning(const std::vector<DescribedPin>& pins) {
  constexpr size_t named = 3;
  std::string list;
  for (size_t k = 0; k < pins.size() && k < named; ++k)
    list += std::string(k == 0 ? "" : ", ") + "pin " + std::to_string(pins[k].descriptionIndex) + " " +
            printableText(pins[k].name, 32) + " (" + dataTypeName(pins[k].record.dataType) + ", \"" +
            printableText(pins[k].defaultValue, 32) + "\")";
  if (pins.size() > named) list += " and " + std::to_string(pins.size() - named) + " more";
  return list + (pins.size() == 1 ? " starts at 0: its default is" : " start at 0: their defaults are") +
         " no value of the type (--set gives one)";
}

// Everything a render is, from its parsed sources (a patch's or the command line's) to its
// opened files and built signals: made by the parent, and made again by a Windows child from
// the same request.
struct PreparedRender {
  std::optional<PatchFile> patch;
  std::vector<SignalSource> parsedSources;
  OutputFiles outputs;
  std::vector<WavTarget> wavs;
  SourceFiles files;
  RenderSettings settings;
  std::vector<InputSignal> signals;
  std::vector<int> descriptors;  // the outputs this process writes into, in order

  size_t outputCount() const {
    size_t count = 0;
    for (const WavTarget& wav : wavs) count += wav.plot ? 2 : 1;
    return count;
  }
};

// The module's label as its library gives it, else "module N".
std::string labelIn(const ModuleLibrary& library, int32_t moduleIndex) {
  for (const LibraryModule& module : library.listModules())
    if (module.index == moduleIndex && module.properties.label != nullptr) return printableText(module.properties.label, 64);
  return "module " + std::to_string(moduleIndex);
}

// A patch's plot: one panel per tap of the WAV beside it, shaded by the status its module
// reports for that output, idle stretches hatched.
Plot plotOfTaps(const PatchFile& patch, const PatchRendering& rendering, const RenderedOutput& rendered,
                const WavTarget& wav, size_t firstChannel, const RenderSettings& settings) {
  Plot plot;
  plot.title = printableText(patch.path, 64) + ": " + std::to_string(patch.modules.size()) + " module" +
               (patch.modules.size() == 1 ? "" : "s") + ", " + std::to_string(settings.blockSizeSamples) +
               "-sample blocks at " + std::to_string(static_cast<int>(settings.sampleRateHz)) +
               " Hz; values in host units (10 × sample value)";
  plot.sampleRateHz = settings.sampleRateHz;
  plot.samples = settings.samples;
  for (size_t c = 0; c < wav.taps.size(); ++c) {
    const PatchFileTap& tap = patch.taps[wav.taps[c]];
    const Timeline& timeline = rendering.modules[*tap.from.module].rendering.timeline;
    const int32_t position = rendering.tapPositions[firstChannel + c];
    PlotPanel panel;
    panel.title = printableText(tap.from.text, 64) + " (status as the module reports it)";
    panel.samples = &rendered.outputEnvelopes[firstChannel + c];
    panel.status = timeline.reportedStatusShading(position, settings.samples);
    panel.idle = timeline.idleSpans(settings.samples);
    panel.statusEvents = timeline.reportClocks(position);
    panel.colour = "#b3261e";
    plot.panels.push_back(panel);
  }
  return plot;
}

// A patch's report: each module's timeline and summary under its name, the lines shared among
// them, then one line per module with its idle share and the time its calls took.
std::string patchReport(const PatchFile& patch, const LoadedPatch& loaded, const PatchRendering& rendering,
                        const RenderSettings& settings) {
  const size_t lines = std::max<size_t>(40, RenderReport::longestTimeline / std::max<size_t>(1, patch.modules.size()));
  std::string text;
  for (size_t m = 0; m < patch.modules.size(); ++m) {
    text += "module " + printableText(patch.modules[m].name, 64) + ": " + loaded.labels[m] + " from " +
            printableText(patch.modules[m].libraryPath, 256) + "\n";
    RenderReport report{rendering.modules[m].rendering, settings, lines};
    text += report.timelineText() + report.summaryText();
  }
  text += "modules (idle share, time in the module's calls):\n";
  for (size_t m = 0; m < patch.modules.size(); ++m) {
    const PatchModuleRendering& part = rendering.modules[m];
    const double idle = 100.0 * static_cast<double>(part.rendering.timeline.samplesIdled()) /
                        static_cast<double>(std::max<int64_t>(1, settings.samples));
    char line[256];
    std::snprintf(line, sizeof line, "  %s: idle %.1f %%, %lld process calls, %.3f ms (%.0f ns a call)\n",
                  printableText(patch.modules[m].name, 64).c_str(), idle, static_cast<long long>(part.processCalls),
                  part.secondsInModule * 1e3,
                  part.processCalls > 0 ? part.secondsInModule * 1e9 / static_cast<double>(part.processCalls) : 0.0);
    text += line;
  }
  return text;
}

// The child's work: load the libraries, render, write the WAVs and the plots, and say in its
// record what it wrote. The report is the parent's to print, once it has seen the record.
nlohmann::json renderAndWrite(const RenderRequest& request, PreparedRender& prepared) {
  const auto failed = [](int code, const std::string& error) { return nlohmann::json{{"exitCode", code}, {"error", error}}; };
  RenderSettings settings = prepared.settings;
  settings.progress = progressRecords(settings);
  RenderedOutput rendered(prepared.wavs, prepared.descriptors, prepared.outputs, settings);
  std::string error, report, warning;
  std::vector<std::string> plots;  // as the WAVs
  noteIsolated(loadingLibraryNote);
  if (prepared.patch) {
    const PatchFile& patch = *prepared.patch;
    LoadedPatch loaded;
    if (!loadPatchModules(patch, loaded, error)) return failed(2, error);
    noteIsolated("rendering");
    std::vector<size_t> tapOrder;
    for (const WavTarget& wav : prepared.wavs) tapOrder.insert(tapOrder.end(), wav.taps.begin(), wav.taps.end());
    PatchSettings patchSettings{settings.sampleRateHz, settings.blockSizeSamples, settings.samples, settings.progress};
    PatchRendering rendering;
    if (!renderPatch(loaded.modules, prepared.signals, patchWiring(patch, tapOrder), patchSettings, rendered, rendering,
                     error))
      return rendering.refusedModule >= 0
                 ? failed(2, placeText(patch, patch.modules[static_cast<size_t>(rendering.refusedModule)].place) +
                                 patch.modules[static_cast<size_t>(rendering.refusedModule)].name + ": " + error)
                 : failed(rendering.wiringRefused ? 2 : 1, error);
    if (!rendered.close(error)) return failed(1, error);
    for (size_t w = 0, first = 0; w < prepared.wavs.size(); first += prepared.wavs[w].taps.size(), ++w)
      plots.push_back(prepared.wavs[w].plot ? plotSvg(plotOfTaps(patch, rendering, rendered, prepared.wavs[w], first, settings))
                                            : "");
    report = patchReport(patch, loaded, rendering, settings);
    for (size_t m = 0; m < rendering.modules.size(); ++m)
      if (!rendering.modules[m].rendering.zeroedDefaults.empty())
        warning += (warning.empty() ? "" : "; ") + printableText(patch.modules[m].name, 64) + ": " +
                   zeroedDefaultsWarning(rendering.modules[m].rendering.zeroedDefaults);
  } else {
    auto library = ModuleLibrary::load(request.libraryPath, error);
    if (!library) return failed(2, error);
    noteIsolated("rendering");
    Rendering rendering;
    if (!render(*library, prepared.signals, settings, rendered, rendering, error))
      return rendering.settingRefused ? failed(2, "--set " + error) : failed(1, error);
    if (!rendered.close(error)) return failed(1, error);
    plots.push_back(prepared.wavs[0].plot
                        ? plotSvg(plotOf(rendering, rendered, settings, request, labelIn(*library, request.moduleIndex)))
                        : "");
    RenderReport summary{rendering, settings};
    report = summary.timelineText() + summary.summaryText();
    if (!rendering.zeroedDefaults.empty()) warning = zeroedDefaultsWarning(rendering.zeroedDefaults);
  }

  nlohmann::json wavs = nlohmann::json::array();
  for (size_t w = 0; w < prepared.wavs.size(); ++w) {
    const WavTarget& target = prepared.wavs[w];
    nlohmann::json wav = {{"bytes", bytesIn(prepared.descriptors[target.output])},
                          {"channels", rendered.channelsOf(w)},
                          {"rf64", rendered.wavs[w]->isRf64()}};
    if (target.plot) {
      if (!writeAll(prepared.descriptors[*target.plot], plots[w]))
        return failed(1, "cannot write " + prepared.outputs.path(*target.plot));
      wav["plotBytes"] = static_cast<int64_t>(plots[w].size());
    }
    wavs.push_back(wav);
  }
  nlohmann::json written = {{"exitCode", 0}, {"frames", settings.samples}, {"wavs", wavs}, {"report", report}};
  if (!warning.empty()) written["warning"] = warning;
  return written;
}

// The record is what the render did; nothing the child did counts without it.
bool believable(const nlohmann::json& record, size_t wavCount, std::string& why) {
  const auto code = record.find("exitCode");
  if (code == record.end() || !code->is_number_integer()) {
    why = "a record without an exit code";
    return false;
  }
  if (code->get<int>() != 0) {
    const auto error = record.find("error");
    if (error == record.end() || !error->is_string()) {
      why = "a failure without its reason";
      return false;
    }
    return true;
  }
  if (!record.contains("frames") || !record["frames"].is_number_integer()) {
    why = "a record without frames";
    return false;
  }
  const auto wavs = record.find("wavs");
  if (wavs == record.end() || !wavs->is_array() || wavs->size() != wavCount) {
    why = "a record without its " + std::to_string(wavCount) + " WAV" + (wavCount == 1 ? "" : "s");
    return false;
  }
  for (const nlohmann::json& wav : *wavs)
    for (const char* field : {"bytes", "channels"})
      if (!wav.is_object() || !wav.contains(field) || !wav[field].is_number_integer() || !wav.contains("rf64") ||
          !wav["rf64"].is_boolean() || (wav.contains("plotBytes") && !wav["plotBytes"].is_number_integer())) {
        why = std::string("a record without a WAV's ") + field;
        return false;
      }
  if (!record.contains("report") || !record["report"].is_string()) {
    why = "a record without its report";
    return false;
  }
  return true;
}

// What the child says it wrote must be what the files hold.
bool sameAsWritten(int fd, const nlohmann::json& wav, const char* field, std::string& why) {
  if (!wav.contains(field)) return true;
  const int64_t said = wav[field].get<int64_t>(), held = bytesIn(fd);
  if (held < 0 || said == held) return true;  // a stream cannot say how much it holds
  why = "the render said it wrote " + std::to_string(said) + " bytes, but " + std::to_string(held) + " are there";
  return false;
}

// The plot as the child says it wrote it: that many bytes, one SVG document to its end. Read
// as a stream, keeping only its first and last bytes, whatever size the record claims.
bool plotComplete(int fd, const nlohmann::json& record, std::string& why) {
  const int64_t said = record.contains("plotBytes") && record["plotBytes"].is_number_integer()
                           ? record["plotBytes"].get<int64_t>() : -1;
  const std::string end = "</svg>\n";
  std::string head, tail;
  int64_t size = 0;
  char chunk[1 << 16];
  for (int64_t got; (got = readSome(fd, chunk, sizeof chunk)) > 0;) {
    const auto bytes = static_cast<size_t>(got);
    if (head.size() < 5) head.append(chunk, std::min(bytes, 5 - head.size()));
    tail.append(chunk, bytes);
    if (tail.size() > end.size()) tail.erase(0, tail.size() - end.size());
    size += got;
    if (size > said) break;
  }
  if (said < 0 || size != said) {
    why = "it is " + std::to_string(size) + " bytes, not " + std::to_string(said);
    return false;
  }
  if (head.compare(0, 5, "<?xml") != 0 && head.compare(0, 4, "<svg") != 0) {
    why = "it does not start as an SVG document";
    return false;
  }
  if (tail != end) {
    why = "it does not end as an SVG document";
    return false;
  }
  return true;
}

// Nothing the run reads may be one of its outputs, whatever the spelling: the files are
// declared before any output is.
void declareSourceFiles(const std::vector<SignalSource>& parsedSources, OutputFiles& outputs) {
  for (const SignalSource& source : parsedSources)
    for (const SourceElement& element : source.elements)
      if (element.kind == SourceKind::File) outputs.reads("the input", element.path);
}

// The sources, outputs and timing of a patch file: its WAVs are its taps' files, each tap a
// channel in the file's order, -o and --plot standing in for the one WAV and plot of a patch
// that writes one.
int preparePatch(const RenderRequest& request, PreparedRender& prepared, std::string& message) {
  if (!request.sources.empty() || !request.pinValues.empty() || request.moduleIndex != 0) {
    message = std::string(!request.sources.empty() ? "-i" : !request.pinValues.empty() ? "--set" : "--module") +
              ": a patch gives its own sources, modules and values (" + request.libraryPath + ")";
    return 2;
  }
  PatchFile& patch = prepared.patch.emplace();
  // A rate or length the command line gives places the keyframes, once it is known.
  if (!readPatch(request.libraryPath, request.libraryFolders, patch, message,
                 !request.sampleRateHz && !request.seconds))
    return 2;
  for (const PatchFileSource& source : patch.sources) prepared.parsedSources.push_back(source.signal);
  OutputFiles& outputs = prepared.outputs;
  outputs.reads("the patch", request.libraryPath);
  for (const PatchFileModule& module : patch.modules) outputs.reads("the library", module.libraryPath);
  declareSourceFiles(prepared.parsedSources, outputs);

  // The WAVs in the order the taps first name them; a plot is the one its WAV's taps name.
  std::vector<std::string> files, plots;
  std::vector<const PatchFileTap*> firstTaps;
  for (size_t t = 0; t < patch.taps.size(); ++t) {
    const PatchFileTap& tap = patch.taps[t];
    const size_t w = static_cast<size_t>(std::find(files.begin(), files.end(), tap.file) - files.begin());
    if (w == files.size()) {
      files.push_back(tap.file);
      plots.push_back(tap.plot);
      firstTaps.push_back(&tap);
      prepared.wavs.emplace_back();
    } else if (!tap.plot.empty() && plots[w] != tap.plot) {
      if (!plots[w].empty()) {
        message = placeText(patch, tap.place) + "plot " + tap.plot + ": the taps of " + tap.file +
                  " name two plots (one plot for each WAV)";
        return 2;
      }
      plots[w] = tap.plot;
    }
    prepared.wavs[w].taps.push_back(t);
  }
  const bool replaced = !request.outputPath.empty() || !request.plotPath.empty();
  if (replaced && files.size() != 1) {
    message = std::string(!request.outputPath.empty() ? "-o" : "--plot") + ": " + request.libraryPath + " writes " +
              std::to_string(files.size()) + " WAVs; -o and --plot stand in for the one of a patch that writes one";
    return 2;
  }
  for (size_t w = 0; w < files.size(); ++w) {
    const std::string where = placeText(patch, firstTaps[w]->place);
    const bool own = request.outputPath.empty();
    if (!outputs.add(own ? where + "file" : "-o", own ? files[w] : request.outputPath, prepared.wavs[w].output, message))
      return 2;
    // A render held to its golden file goes to a temporary of its own, and draws only the plot
    // --plot asks for: the patch's would land beside the patch, in a source tree as likely as not.
    const std::string plot = !request.plotPath.empty() ? request.plotPath : request.temporaryOutput ? "" : plots[w];
    if (plot.empty()) continue;
    size_t index = 0;
    if (!outputs.add(request.plotPath.empty() ? where + "plot" : "--plot", plot, index, message)) return 2;
    prepared.wavs[w].plot = index;
  }
  return 0;
}

// The sources and outputs the command line gives for one module: a source per input, the WAV
// of -o and the plot of --plot.
int prepareOneModule(const RenderRequest& request, PreparedRender& prepared, std::string& message) {
  std::string error;
  prepared.parsedSources.assign(request.sources.size(), {});
  for (size_t i = 0; i < request.sources.size(); ++i)
    if (!parseSource(request.sources[i], prepared.parsedSources[i], error)) {
      message = "-i " + request.sources[i] + ": " + error;
      return 2;
    }
  OutputFiles& outputs = prepared.outputs;
  outputs.reads("the library", request.libraryPath);
  declareSourceFiles(prepared.parsedSources, outputs);
  WavTarget& wav = prepared.wavs.emplace_back();
  if (!outputs.add("-o", request.outputPath, wav.output, message)) return 2;
  if (!request.plotPath.empty()) {
    size_t plotIndex = 0;
    if (!outputs.add("--plot", request.plotPath, plotIndex, message)) return 2;
    wav.plot = plotIndex;
  }
  return 0;
}

// The message for a source's fault: the option and text it was given as, or its place in the patch.
std::string sourceFault(const RenderRequest& request, const PreparedRender& prepared, size_t i, const std::string& error) {
  if (prepared.patch) {
    const PatchFileSource& source = prepared.patch->sources[i];
    return placeText(*prepared.patch, source.place) + source.name + " = " + source.text + ": " + error;
  }
  return "-i " + request.sources[i] + ": " + error;
}

// 0 once `prepared` is ready; else the exit code, with `message` the one line to say. The
// checks are the parent's; a Windows child repeats them on what it was asked, quietly.
int prepare(const RenderRequest& request, bool child, PreparedRender& prepared, std::string& message) {
  std::string error;
  if (const int code = request.isPatch() ? preparePatch(request, prepared, message)
                                         : prepareOneModule(request, prepared, message);
      code != 0)
    return code;
  const std::vector<SignalSource>& parsedSources = prepared.parsedSources;
  if (!child) {
    if (prepared.patch) {
      // A patch of DLLs goes to modhost.exe whole, at its first library.
      for (const PatchFileModule& module : prepared.patch->modules)
        if (!libraryReady(module.libraryPath)) return 2;  // its line is said
    } else if (!libraryReady(request.libraryPath)) {
      return 2;
    }
  }
  if (!prepared.patch && request.sources.empty()) warn(request, "no -i given: every input plays its default value");

  if (!prepared.files.openAll(parsedSources, request, message)) return 1;
  RenderSettings& settings = prepared.settings;
  settings.moduleIndex = request.moduleIndex;
  for (const std::string& given : request.pinValues) {
    const size_t split = given.rfind('=');
    settings.fixedInputs.push_back({given.substr(0, split), given.substr(split + 1)});
  }
  const std::optional<int32_t> patchRate = prepared.patch ? prepared.patch->sampleRateHz : std::nullopt;
  const int32_t rate = request.sampleRateHz.value_or(
      patchRate.value_or(prepared.files.firstRate(parsedSources).value_or(defaultSampleRateHz)));
  settings.sampleRateHz = rate;
  settings.blockSizeSamples =
      prepared.patch && !request.blockGiven ? prepared.patch->blockSizeSamples : request.blockSizeSamples;
  const std::optional<double> longest = prepared.files.longestSeconds(parsedSources);
  if (request.seconds || !prepared.patch)
    settings.samples = std::max<int64_t>(1, std::llround(request.seconds.value_or(longest.value_or(defaultSeconds)) * rate));
  else
    settings.samples = patchSamples(*prepared.patch, rate, longest);

  // A switch or keyframe past the end is the patch's or the source's fault (2), known before
  // any file is streamed.
  if (prepared.patch && !placeInTime(*prepared.patch, rate, settings.samples, message)) return 2;
  for (size_t i = 0; i < parsedSources.size(); ++i)
    if (!switchesWithinRender(parsedSources[i], rate, settings.samples, error)) {
      message = sourceFault(request, prepared, i, error);
      return 2;
    }
  prepared.signals.resize(parsedSources.size());
  for (size_t i = 0; i < parsedSources.size(); ++i)
    if (!buildSignal(parsedSources[i], rate, settings.samples, prepared.files.reader(rate), prepared.signals[i],
                     message))
      return 1;
  return 0;
}

// What the render's child is asked: the render as the command line gave it, and on Windows the
// handles it inherits of the outputs it writes into and of the input files, by the names the
// sources give them, so that it writes into exactly the files the parent opened, standard
// output included, and reads exactly those it checked, whatever is put in their place since. A
// forked child has the parent's own prepared render at hand.
struct RenderChildRequest {
  RenderRequest render;
  std::vector<uint64_t> outputHandles;
  std::map<std::string, uint64_t> inputHandles;
  PreparedRender* prepared = nullptr;

  nlohmann::json toJson() const {
    const RenderRequest& r = render;
    return {{"library", r.libraryPath},
            {"libraryFolders", r.libraryFolders},
            {"blockGiven", r.blockGiven},
            {"sources", r.sources},
            {"output", r.outputPath},
            {"plot", r.plotPath},
            {"rate", r.sampleRateHz ? nlohmann::json(*r.sampleRateHz) : nlohmann::json()},
            {"block", r.blockSizeSamples},
            {"seconds", r.seconds ? nlohmann::json(*r.seconds) : nlohmann::json()},
            {"module", r.moduleIndex},
            {"set", r.pinValues},
            {"outputHandles", outputHandles},
            {"inputHandles", inputHandles}};
  }
  static std::optional<RenderChildRequest> fromJson(const nlohmann::json& record) {
    const auto texts = [&](const char* field) {
      const auto found = record.find(field);
      if (found == record.end() || !found->is_array()) return false;
      for (const nlohmann::json& entry : *found)
        if (!entry.is_string()) return false;
      return true;
    };
    const auto is = [&](const char* field, auto test) {
      const auto found = record.find(field);
      return found != record.end() && test(*found);
    };
    const auto text = [](const nlohmann::json& value) { return value.is_string(); };
    const auto whole = [](const nlohmann::json& value) { return value.is_number_integer(); };
    const auto wholeOrNone = [](const nlohmann::json& value) { return value.is_null() || value.is_number_integer(); };
    const auto numberOrNone = [](const nlohmann::json& value) { return value.is_null() || value.is_number(); };
    const auto handles = [](const nlohmann::json& value) {
      if (!value.is_array()) return false;
      for (const nlohmann::json& entry : value)
        if (!entry.is_number_unsigned()) return false;
      return true;
    };
    const auto namedHandles = [](const nlohmann::json& value) {
      if (!value.is_object()) return false;
      for (const auto& [path, handle] : value.items())
        if (!handle.is_number_unsigned()) return false;
      return true;
    };
    const auto flag = [](const nlohmann::json& value) { return value.is_boolean(); };
    if (!is("library", text) || !texts("libraryFolders") || !is("blockGiven", flag) || !texts("sources") || !is("output", text) || !is("plot", text) ||
        !is("rate", wholeOrNone) || !is("block", whole) || !is("seconds", numberOrNone) || !is("module", whole) ||
        !texts("set") || !is("outputHandles", handles) || !is("inputHandles", namedHandles))
      return std::nullopt;
    RenderChildRequest request;
    RenderRequest& r = request.render;
    r.libraryPath = record["library"].get<std::string>();
    r.libraryFolders = record["libraryFolders"].get<std::vector<std::string>>();
    r.blockGiven = record["blockGiven"].get<bool>();
    r.sources = record["sources"].get<std::vector<std::string>>();
    r.outputPath = record["output"].get<std::string>();
    r.plotPath = record["plot"].get<std::string>();
    if (!record["rate"].is_null()) r.sampleRateHz = record["rate"].get<int32_t>();
    r.blockSizeSamples = record["block"].get<int32_t>();
    if (!record["seconds"].is_null()) r.seconds = record["seconds"].get<double>();
    r.moduleIndex = record["module"].get<int32_t>();
    r.pinValues = record["set"].get<std::vector<std::string>>();
    r.quiet = true;  // the parent says what there is to say
    request.outputHandles = record["outputHandles"].get<std::vector<uint64_t>>();
    for (const auto& [path, handle] : record["inputHandles"].items()) request.inputHandles[path] = handle.get<uint64_t>();
    return request;
  }
};

// What the render did, as the child's record says it; believable() judges it in the parent,
// which names what is missing.
struct RenderChildResult {
  nlohmann::json record;

  nlohmann::json toJson() const { return record; }
  static std::optional<RenderChildResult> fromJson(const nlohmann::json& record) { return RenderChildResult{record}; }
};

#if defined(_WIN32)
uint64_t handedOver(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return reinterpret_cast<uintptr_t>(handle);
}
int takenOver(uint64_t handle, int mode) { return _open_osfhandle(static_cast<intptr_t>(handle), _O_BINARY | mode); }
#endif

// The child's side: a forked child renders what the parent prepared; a Windows child prepares
// the render again from the request and writes into the handles it was given.
RenderChildResult renderInChild(const RenderChildRequest& request) {
  PreparedRender* prepared = request.prepared;
  PreparedRender own;
  if (prepared == nullptr) {
    prepared = &own;
#if defined(_WIN32)
    std::map<uint64_t, int> taken;  // a file named in two ways is one handle, taken over once
    for (const auto& [path, handle] : request.inputHandles) {
      if (taken.count(handle) == 0) taken[handle] = takenOver(handle, _O_RDONLY);
      own.files.opened.handedOver(path, taken[handle]);
    }
#endif
    std::string message;
    if (const int code = prepare(request.render, true, own, message); code != 0)
      return {{{"exitCode", code}, {"error", message}}};
#if defined(_WIN32)
    for (uint64_t handle : request.outputHandles) own.descriptors.push_back(takenOver(handle, _O_WRONLY));
#endif
    if (own.descriptors.size() != own.outputCount())
      return {{{"exitCode", 2}, {"error", "the render's child was given no handle for each output"}}};
  }
  return {renderAndWrite(request.render, *prepared)};
}

const IsolatedOperation<RenderChildRequest, RenderChildResult> rendering("render", renderInChild);

}  // namespace

int runRender(const RenderRequest& request) {
  PreparedRender prepared;
  std::string error;
  if (const int code = prepare(request, false, prepared, error); code != 0)
    return error.empty() ? code : fail(code, error);
  OutputFiles& outputs = prepared.outputs;
  const RenderSettings& settings = prepared.settings;
  const int32_t rate = static_cast<int32_t>(settings.sampleRateHz);

  if (!outputs.open(error)) return fail(1, error);
  // The child writes scratch files of the parent's, never the targets themselves: what reaches
  // a target is what the parent checked.
  for (size_t k = 0; k < prepared.outputCount(); ++k) prepared.descriptors.push_back(outputs.descriptor(k));
  RenderChildRequest childRequest{request, {}, {}, &prepared};
#if defined(_WIN32)
  for (int fd : prepared.descriptors) childRequest.outputHandles.push_back(handedOver(fd));
  for (const auto& [path, file] : prepared.files.byPath) childRequest.inputHandles[path] = handedOver(file->descriptor());
#endif
  IsolationHooks hooks{sayModuleOutput, progressLine(request, settings)};
  // A signal that ends modhost while the child runs ends the child too (exit_signals.cpp).
  const auto rendered = rendering.run(childRequest, {request.timeoutSeconds, true}, hooks);
  if (!rendered.result) {
    std::fprintf(stderr, "%s\n", endingMessage("the render", rendered.ending).c_str());
    return 1;
  }
  const nlohmann::json& record = rendered.result->record;
  std::string why;
  if (!believable(record, prepared.wavs.size(), why)) return fail(1, "the render's child gave " + why);
  if (const int code = record["exitCode"].get<int>(); code != 0)
    return fail(exitCodeFromChild(code), record["error"].get<std::string>());
  // The parent's own look at what the child wrote: the samples of a render of this length, in
  // as many channels as the record says, and the whole plot.
  std::vector<int64_t> channels;
  for (size_t w = 0; w < prepared.wavs.size(); ++w) {
    const WavTarget& target = prepared.wavs[w];
    const nlohmann::json& wav = record["wavs"][w];
    if (!sameAsWritten(outputs.descriptor(target.output), wav, "bytes", why) ||
        (target.plot && !sameAsWritten(outputs.descriptor(*target.plot), wav, "plotBytes", why)))
      return fail(1, why);
    channels.push_back(wav["channels"].get<int64_t>());
    const int64_t expected = target.taps.empty() ? channels.back() : static_cast<int64_t>(target.taps.size());
    if (channels.back() < 1 || channels.back() > 65535 || channels.back() != expected)
      return fail(1, "the render's child gave a record of " + std::to_string(channels.back()) + " channels");
    outputs.checkBeforeCommit(target.output, [&settings, rate, count = channels.back()](int fd, std::string& problem) {
      if (wavHolds(fd, settings.samples, static_cast<int32_t>(count), rate, problem)) return true;
      problem = "the render's WAV is not what the render says it wrote: " + problem;
      return false;
    });
    if (target.plot)
      outputs.checkBeforeCommit(*target.plot, [wav](int fd, std::string& problem) {
        if (plotComplete(fd, wav, problem)) return true;
        problem = "the render's plot is not what the render says it wrote: " + problem;
        return false;
      });
  }
  if (!outputs.commit(error)) return fail(1, error);
  if (const auto warning = record.find("warning"); warning != record.end() && warning->is_string())
    warn(request, warning->get<std::string>());
  if (!request.quiet) {
    // A WAV on standard output leaves the report to standard error.
    std::FILE* report = outputs.anyOnStandardOutput() ? stderr : stdout;
    std::fputs(record["report"].get<std::string>().c_str(), report);
    for (size_t w = 0; w < prepared.wavs.size(); ++w) {
      const WavTarget& target = prepared.wavs[w];
      // A WAV of the run's own, gone at its end, is no file to name.
      const std::string wavName = request.temporaryOutput ? "the render" : printableText(outputs.path(target.output), 4096);
      std::fprintf(report, "%s: %lld channel%s, %lld samples at %d Hz, 32-bit float %s\n", wavName.c_str(),
                   static_cast<long long>(channels[w]), channels[w] == 1 ? "" : "s",
                   static_cast<long long>(record["frames"].get<int64_t>()), static_cast<int>(settings.sampleRateHz),
                   record["wavs"][w]["rf64"].get<bool>() ? "RF64" : "WAV");
    }
    if (!outputs.anyOnStandardOutput())
      for (const WavTarget& target : prepared.wavs) {
        if (!request.temporaryOutput) std::printf("wrote %s\n", printableText(outputs.path(target.output), 4096).c_str());
        if (target.plot) std::printf("wrote %s\n", printableText(outputs.path(*target.plot), 4096).c_str());
      }
  }
  return 0;
}
