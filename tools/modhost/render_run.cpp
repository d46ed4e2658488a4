// `modhost render` where libsndfile is at hand: reads the sources, renders, writes the WAV and
// the plot under temporary names, then renames them into place and prints the report.
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "reference_host/render.h"
#include "reference_host/signal_source.h"
#include "tools/modhost/render_report.h"
#include "tools/modhost/render_request.h"
#include "tools/modhost/sound_files.h"
#include "tools/modhost/staged_file.h"
#include "tools/modhost/svg_plot.h"

namespace {

constexpr int32_t defaultSampleRateHz = 44100;
constexpr double defaultSeconds = 2.0;

int fail(int code, const std::string& message) {
  std::fprintf(stderr, "modhost: %s\n", message.c_str());
  return code;
}

// Every file the sources name, read once.
struct SourceFiles {
  std::map<std::string, SoundFile> byPath;

  bool readAll(const std::vector<SignalSource>& parsedSources, std::string& error) {
    for (const SignalSource& source : parsedSources)
      for (const SourceElement& element : source.elements) {
        if (element.kind != SourceKind::File || byPath.count(element.path) != 0) continue;
        if (!readSoundFile(element.path, byPath[element.path], error)) return false;
      }
    return true;
  }
  // The rate of the first file named, if any.
  std::optional<int32_t> firstRate(const std::vector<SignalSource>& parsedSources) const {
    for (const SignalSource& source : parsedSources)
      for (const SourceElement& element : source.elements)
        if (element.kind == SourceKind::File) return byPath.at(element.path).sampleRateHz;
    return std::nullopt;
  }
  // Where the last file ends, counted from its start time.
  std::optional<double> longestSeconds(const std::vector<SignalSource>& parsedSources) const {
    std::optional<double> longest;
    for (const SignalSource& source : parsedSources)
      for (const SourceElement& element : source.elements) {
        if (element.kind != SourceKind::File) continue;
        const SoundFile& file = byPath.at(element.path);
        const double end = element.startSeconds + static_cast<double>(file.frames) / file.sampleRateHz;
        longest = std::max(longest.value_or(0.0), end);
      }
    return longest;
  }
  AudioFileReader reader(int32_t sampleRateHz) const {
    return [this, sampleRateHz](const std::string& path, int32_t channel, std::vector<float>& samples,
                                std::string& error) {
      const SoundFile& file = byPath.at(path);
      if (file.sampleRateHz != sampleRateHz) {
        error = path + " is at " + std::to_string(file.sampleRateHz) + " Hz, the render at " +
                std::to_string(sampleRateHz) + " Hz (--rate)";
        return false;
      }
      if (channel > file.channels) {
        error = path + " has " + std::to_string(file.channels) + " channel" + (file.channels == 1 ? "" : "s") +
                ", not " + std::to_string(channel);
        return false;
      }
      samples = file.channel(channel);
      return true;
    };
  }
};

Plot plotOf(const Rendering& rendering, const RenderSettings& settings, const RenderRequest& request,
            const std::string& moduleLabel) {
  static const char* inputColours[] = {"#1f5fa8", "#2c8a3c", "#7a4fb0", "#b0751f"};
  Plot plot;
  plot.title = moduleLabel + ": " + std::to_string(rendering.inputs.size()) + " input" +
               (rendering.inputs.size() == 1 ? "" : "s") + ", " + std::to_string(settings.blockSizeSamples) +
               "-sample blocks at " + std::to_string(static_cast<int>(settings.sampleRateHz)) +
               " Hz; values in host units (10 × sample value)";
  plot.sampleRateHz = settings.sampleRateHz;
  plot.samples = settings.samples;
  for (size_t i = 0; i < rendering.inputs.size(); ++i) {
    PlotPanel panel;
    panel.title = "input " + std::to_string(i + 1) + ": " + request.sources[i];
    panel.samples = &rendering.inputs[i];
    // An input's status is what the host sent for it.
    for (const TimelineEvent& event : rendering.timeline.events()) {
      if (event.kind != TimelineKind::InputStatus || event.pin != rendering.inputPositions[i]) continue;
      if (!panel.status.empty()) panel.status.back().to = event.clock;
      panel.status.push_back({event.clock, settings.samples, event.status});
      panel.statusEvents.push_back(event.clock);
    }
    panel.colour = inputColours[i % std::size(inputColours)];
    plot.panels.push_back(panel);
  }
  for (size_t o = 0; o < rendering.outputs.size(); ++o) {
    PlotPanel panel;
    panel.title = "output: " + rendering.outputNames[o] + " (status as the module reports it)";
    panel.samples = &rendering.outputs[o];
    panel.status = rendering.timeline.reportedStatus(rendering.outputPositions[o], settings.samples);
    panel.idle = rendering.timeline.idleSpans(settings.samples);
    for (const TimelineEvent& event : rendering.timeline.events())
      if (event.kind == TimelineKind::StatusReport && event.pin == rendering.outputPositions[o])
        panel.statusEvents.push_back(event.clock);
    panel.colour = "#b3261e";
    plot.panels.push_back(panel);
  }
  return plot;
}

}  // namespace

int runRender(const RenderRequest& request) {
  std::string error;
  std::vector<SignalSource> parsedSources(request.sources.size());
  for (size_t i = 0; i < parsedSources.size(); ++i)
    if (!parseSource(request.sources[i], parsedSources[i], error)) return fail(2, "-i " + request.sources[i] + ": " + error);

  if (request.plotPath == request.outputPath) return fail(2, "-o and --plot name the same file");

  auto library = ModuleLibrary::load(request.libraryPath, error);
  if (!library) return fail(2, error);

  SourceFiles files;
  if (!files.readAll(parsedSources, error)) return fail(1, error);
  RenderSettings settings;
  settings.moduleIndex = request.moduleIndex;
  const int32_t rate = request.sampleRateHz.value_or(files.firstRate(parsedSources).value_or(defaultSampleRateHz));
  settings.sampleRateHz = rate;
  settings.blockSizeSamples = request.blockSizeSamples;
  const double seconds = request.seconds.value_or(files.longestSeconds(parsedSources).value_or(defaultSeconds));
  settings.samples = std::max<int64_t>(1, std::llround(seconds * rate));

  std::vector<InputSignal> signals(parsedSources.size());
  for (size_t i = 0; i < parsedSources.size(); ++i)
    if (!buildSignal(parsedSources[i], rate, settings.samples, files.reader(rate), signals[i], error))
      return fail(1, error);

  StagedFile wav, svg;
  if (!wav.create(request.outputPath, error)) return fail(1, error);
  if (!request.plotPath.empty() && !svg.create(request.plotPath, error)) return fail(1, error);

  Rendering rendering;
  if (!render(*library, signals, settings, rendering, error)) return fail(1, error);

  std::string moduleLabel = "module " + std::to_string(request.moduleIndex);
  for (const LibraryModule& module : library->listModules())
    if (module.index == request.moduleIndex && module.properties.label != nullptr) moduleLabel = module.properties.label;

  if (!writeFloatWav(wav.descriptor(), request.outputPath, rendering.outputs, rate, error)) return fail(1, error);
  if (!request.plotPath.empty() &&
      !svg.write(plotSvg(plotOf(rendering, settings, request, moduleLabel)), error))
    return fail(1, error);
  if (!wav.commit(error)) return fail(1, error);
  if (!request.plotPath.empty() && !svg.commit(error)) return fail(1, error);

  RenderReport report{rendering, settings};
  report.printTimeline(stdout);
  report.printSummary(stdout);
  std::printf("wrote %s: %zu channel%s, %lld samples at %d Hz, 32-bit float\n", request.outputPath.c_str(),
              rendering.outputs.size(), rendering.outputs.size() == 1 ? "" : "s",
              static_cast<long long>(settings.samples), rate);
  if (!request.plotPath.empty()) std::printf("wrote %s\n", request.plotPath.c_str());
  return 0;
}
