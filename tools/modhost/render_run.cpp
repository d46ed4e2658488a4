// `modhost render` where libsndfile is at hand: checks every output against what the run reads,
// reads the sources as they play, renders block by block in a guarded child (writing the WAV
// and gathering the plot as it goes), then puts the outputs in place and prints the report.
// Nothing here holds more than a block of samples, so an hour renders in what a second takes.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "reference_host/render.h"
#include "reference_host/signal_source.h"
#include "tools/modhost/guarded_run.h"
#include "tools/modhost/output_files.h"
#include "tools/modhost/printable_text.h"
#include "tools/modhost/render_report.h"
#include "tools/modhost/render_request.h"
#include "tools/modhost/sample_envelope.h"
#include "tools/modhost/sound_files.h"
#include "tools/modhost/svg_plot.h"

namespace {

constexpr int32_t defaultSampleRateHz = 44100;
constexpr double defaultSeconds = 2.0;
// Renders longer than this show their progress on a terminal.
constexpr double progressAfterSeconds = 5.0;

int fail(int code, const std::string& message) {
  std::fprintf(stderr, "modhost: %s\n", message.c_str());
  return code;
}

void warn(const RenderRequest& request, const std::string& message) {
  if (!request.quiet) std::fprintf(stderr, "modhost: warning: %s\n", message.c_str());
}

// Every file the sources name, probed once.
struct SourceFiles {
  std::map<std::string, SoundFileInfo> byPath;

  bool probeAll(const std::vector<SignalSource>& parsedSources, const RenderRequest& request, std::string& error) {
    for (const SignalSource& source : parsedSources)
      for (const SourceElement& element : source.elements) {
        if (element.kind != SourceKind::File || byPath.count(element.path) != 0) continue;
        SoundFileInfo& info = byPath[element.path];
        if (!probeSoundFile(element.path, info, error)) return false;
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
        if (element.kind == SourceKind::File) return byPath.at(element.path).sampleRateHz;
    return std::nullopt;
  }
  // Where the last file ends, counted from its start time.
  std::optional<double> longestSeconds(const std::vector<SignalSource>& parsedSources) const {
    std::optional<double> longest;
    for (const SignalSource& source : parsedSources)
      for (const SourceElement& element : source.elements) {
        if (element.kind != SourceKind::File) continue;
        const SoundFileInfo& file = byPath.at(element.path);
        const double end = element.startSeconds + static_cast<double>(file.frames) / file.sampleRateHz;
        longest = std::max(longest.value_or(0.0), end);
      }
    return longest;
  }
  AudioFileReader reader(int32_t sampleRateHz) const {
    return [this, sampleRateHz](const std::string& path, int32_t channel, std::unique_ptr<Waveform>& waveform,
                                std::string& error) {
      const SoundFileInfo& file = byPath.at(path);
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
      return streamChannel(path, file, channel, waveform, error);
    };
  }
};

// Where each block goes: the WAV, and the envelopes the plot is drawn from.
// Where each block goes: the WAV, and the envelopes the plot is drawn from. Both are set up at
// the first block, when the number of outputs is known.
class RenderedOutput : public RenderSink {
 public:
  RenderedOutput(OutputFiles& files, size_t wavOutput, const RenderSettings& settings, bool plotted)
      : files(files), wavOutput(wavOutput), settings(settings), plotted(plotted) {}

  bool block(int64_t clock, int32_t count, const std::vector<const float*>& inputs, const std::vector<const float*>& outputs,
             std::string& error) override {
    if (clock == 0 && !start(inputs.size(), outputs.size(), error)) return false;
    for (size_t i = 0; i < inputEnvelopes.size(); ++i) inputEnvelopes[i].add(inputs[i], count);
    for (size_t o = 0; o < outputEnvelopes.size(); ++o) outputEnvelopes[o].add(outputs[o], count);
    return wav.write(outputs, count, error);
  }

  WavWriter wav;
  std::vector<SampleEnvelope> inputEnvelopes, outputEnvelopes;

 private:
  bool start(size_t inputs, size_t outputs, std::string& error) {
    if (plotted) {
      inputEnvelopes.assign(inputs, SampleEnvelope(settings.samples, plotColumns));
      outputEnvelopes.assign(outputs, SampleEnvelope(settings.samples, plotColumns));
    }
    return wav.open(files.descriptor(wavOutput), files.path(wavOutput), static_cast<int32_t>(outputs),
                    static_cast<int32_t>(settings.sampleRateHz), settings.samples, error);
  }

  OutputFiles& files;
  size_t wavOutput;
  const RenderSettings& settings;
  bool plotted;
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
    for (const TimelineEvent& event : rendering.timeline.events()) {
      if (event.kind != TimelineKind::InputStatus || event.pin != rendering.inputPositions[i]) continue;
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

// "rendering 12.5 of 3600 s" on a terminal, at most a few times a second.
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

// The part that runs module code: render, write the WAV and the plot, print the report.
int renderAndWrite(const RenderRequest& request, const ModuleLibrary& library, std::vector<InputSignal>& signals,
                   RenderSettings settings, OutputFiles& outputs, size_t wavOutput, std::optional<size_t> plotOutput) {
  std::string error;
  RenderedOutput rendered(outputs, wavOutput, settings, plotOutput.has_value());
  Rendering rendering;
  settings.progress = progressLine(request, settings);
  if (!render(library, signals, settings, rendered, rendering, error)) return fail(1, error);
  if (!rendered.wav.close(error)) return fail(1, error);

  if (plotOutput) {
    std::string moduleLabel = "module " + std::to_string(request.moduleIndex);
    for (const LibraryModule& module : library.listModules())
      if (module.index == request.moduleIndex && module.properties.label != nullptr)
        moduleLabel = printableText(module.properties.label, 64);
    if (!outputs.write(*plotOutput, plotSvg(plotOf(rendering, rendered, settings, request, moduleLabel)), error))
      return fail(1, error);
  }
  if (!request.quiet) {
    // A WAV on standard output leaves the report to standard error.
    std::FILE* report = request.outputPath == "-" || request.plotPath == "-" ? stderr : stdout;
    RenderReport summary{rendering, settings};
    summary.printTimeline(report);
    summary.printSummary(report);
    std::fprintf(report, "%s: %zu channel%s, %lld samples at %d Hz, 32-bit float %s\n", request.outputPath.c_str(),
                 rendering.outputPositions.size(), rendering.outputPositions.size() == 1 ? "" : "s",
                 static_cast<long long>(settings.samples), static_cast<int>(settings.sampleRateHz),
                 rendered.wav.isRf64() ? "RF64" : "WAV");
  }
  return 0;
}

}  // namespace

int runRender(const RenderRequest& request) {
  std::string error;
  std::vector<SignalSource> parsedSources(request.sources.size());
  for (size_t i = 0; i < parsedSources.size(); ++i)
    if (!parseSource(request.sources[i], parsedSources[i], error)) return fail(2, "-i " + request.sources[i] + ": " + error);

  // Nothing the run reads may be one of its outputs, whatever the spelling.
  OutputFiles outputs;
  outputs.reads("the library", request.libraryPath);
  for (const SignalSource& source : parsedSources)
    for (const SourceElement& element : source.elements)
      if (element.kind == SourceKind::File) outputs.reads("the input", element.path);
  size_t wavOutput = 0, plotIndex = 0;
  if (!outputs.add("-o", request.outputPath, wavOutput, error)) return fail(2, error);
  std::optional<size_t> plotOutput;
  if (!request.plotPath.empty()) {
    if (!outputs.add("--plot", request.plotPath, plotIndex, error)) return fail(2, error);
    plotOutput = plotIndex;
  }
  if (request.sources.empty()) warn(request, "no -i given: every input plays its default value");

  auto library = ModuleLibrary::load(request.libraryPath, error);
  if (!library) return fail(2, error);

  SourceFiles files;
  if (!files.probeAll(parsedSources, request, error)) return fail(1, error);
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

  if (!outputs.open(error)) return fail(1, error);
  const GuardedEnding ending =
      runGuarded("the render", [&] { return renderAndWrite(request, *library, signals, settings, outputs, wavOutput, plotOutput); });
  if (ending.died) {
    std::fprintf(stderr, "%s\n", deathMessage("the render", ending.death).c_str());
    return 1;
  }
  if (ending.exitCode != 0) return ending.exitCode;
  if (!outputs.commit(error)) return fail(1, error);
  if (!request.quiet && request.outputPath != "-" && request.plotPath != "-") {
    std::printf("wrote %s\n", request.outputPath.c_str());
    if (plotOutput) std::printf("wrote %s\n", request.plotPath.c_str());
  }
  return 0;
}
