// modhost bench: times the process calls of module 0 of any library through its C surface
// alone, with every audio input connected to a varying signal and every fixed input at its
// described default, and reports the time per sample and the share of the real-time budget at
// the given rate. One audio output (--output, else the first) leads the buffers' layout.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "host_interface/pin_description.h"
#include "host_kit/module_instance.h"
#include "host_kit/isolated_call.h"
#include "host_kit/isolated_operation.h"
#include "host_kit/module_library.h"
#include "host_kit/routine_timing.h"
#include "tools/modhost/bench_output.h"
#include "tools/modhost/commands.h"
#include "tools/modhost/module_output.h"
#include "tools/modhost/number_options.h"
#include "tools/modhost/printable_text.h"
#include "tools/modhost/windows_handover.h"

namespace {

struct BenchOptions {
  std::string path;
  int32_t inputs = 2;
  int32_t blockSamples = 1024;
  double rateHz = 48000.0;
  int32_t offsetBytes = 0;  // past a 64-byte boundary, for every buffer
  std::string output;      // the pin --output names; empty for the first audio output
  double timeoutSeconds = 60.0;

  nlohmann::json toJson() const {
    return {{"path", path},         {"inputs", inputs}, {"block", blockSamples}, {"rate", rateHz},
            {"offset", offsetBytes}, {"output", output}, {"timeout", timeoutSeconds}};
  }
  static std::optional<BenchOptions> fromJson(const nlohmann::json& record) {
    BenchOptions options;
    try {
      options.path = record.at("path").get<std::string>();
      options.inputs = record.at("inputs").get<int32_t>();
      options.blockSamples = record.at("block").get<int32_t>();
      options.rateHz = record.at("rate").get<double>();
      options.offsetBytes = record.at("offset").get<int32_t>();
      options.output = record.at("output").get<std::string>();
      options.timeoutSeconds = record.at("timeout").get<double>();
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;
    }
    return options;
  }
};

// What a bench run says, and its exit code: measured in a child, printed by the parent.
struct BenchReply {
  nlohmann::json record;  // {"exitCode", "out", "err"}

  nlohmann::json toJson() const { return record; }
  static std::optional<BenchReply> fromJson(const nlohmann::json& record) {
    if (!record.contains("exitCode") || !record["exitCode"].is_number_integer() || !record.contains("out") ||
        !record["out"].is_string() || !record.contains("err") || !record["err"].is_string())
      return std::nullopt;
    return BenchReply{record};
  }
};

// Rounds long enough that a scheduler tick or two hardly shows in any of them, after a warm-up
// of about two rounds.
constexpr TimingPlan benchPlan{0.04, 9, 0.02};

// The buffers of one bench run, the output's included, stay within this: more only pages
// memory in and out, and --inputs 4096 with --block 1048576 would ask for 17 GB.
constexpr uint64_t largestBufferBytes = uint64_t{1} << 30;
constexpr size_t lineFloats = 64 / sizeof(float);

// One stride per pin, each a cache line longer than its block (see the layout below).
uint64_t strideFloatsFor(const BenchOptions& options) {
  return static_cast<uint64_t>(options.blockSamples) + lineFloats;
}
uint64_t bufferBytesFor(const BenchOptions& options, uint64_t pins) {
  return strideFloatsFor(options) * sizeof(float) * pins;
}
// The fewest pins a run has, known before the module describes its own: the inputs and one
// output.
uint64_t bufferBytesFor(const BenchOptions& options) {
  return bufferBytesFor(options, static_cast<uint64_t>(options.inputs) + 1);
}

nlohmann::json benchResult(int exitCode, const std::string& out, const std::string& err) {
  return {{"exitCode", exitCode}, {"out", out}, {"err", err}};
}

template <typename... Values>
std::string formatted(const char* format, Values... values) {
  char text[1024];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// The child's whole run: the library is loaded here, never in modhost's own process.
nlohmann::json measureInChild(const BenchOptions& options) {
  noteIsolated(loadingLibraryNote);
  std::string error;
  auto library = ModuleLibrary::load(options.path, error);
  if (!library) {
    return benchResult(2, "", formatted("%s", error.c_str()));
  }
  // The smallest host that lets an instance run: one buffer per pin position, fixed clocks.
  // The loop calls the followed routine itself, with nothing around it.
  AnsweringHost host(0);
  ModuleInstance instance(library->makeModule, host);
  if (!instance.created()) {
    return benchResult(1, "", formatted("%s made no module at index 0", options.path.c_str()));
  }
  const auto& described = instance.descriptions();
  if (benchableOutputs(described).empty()) {
    return benchResult(1, "", formatted("module 0 of %s has no audio output to time", options.path.c_str()));
  }
  size_t timedOutput = 0;
  if (!chooseBenchOutput(described, options.output, timedOutput, error)) return benchResult(2, "", error);

  // Every described pin takes its position; a repeating last audio input takes --inputs less
  // the audio inputs described before it.
  const std::vector<HostPin> layout = layOutPins(described, options.inputs);
  const auto pinCount = static_cast<int32_t>(layout.size());
  const uint64_t bufferBytes = bufferBytesFor(options, layout.size());
  if (bufferBytes > largestBufferBytes) {
    return benchResult(2, "", formatted("module 0 holds %d pins, which with --block %d need %llu bytes of buffers, "
                 "more than the %llu allowed", pinCount, options.blockSamples,
                 static_cast<unsigned long long>(bufferBytes), static_cast<unsigned long long>(largestBufferBytes)));
  }
  int32_t audioInputs = 0, outputPosition = 0;
  for (const HostPin& pin : layout) {
    if (described[static_cast<size_t>(pin.description)].isAudioInput()) ++audioInputs;
    if (pin.description == static_cast<int32_t>(timedOutput) && !pin.repeated) outputPosition = pin.position;
  }
  host.pinCount = pinCount;

  // Every pin's buffer starts on a cache line, as a host that aligns its buffers gives them, or
  // that many bytes past one (--offset). The buffers share one arena, each a cache line further
  // along modulo 4 KiB than the one before, the timed output first, so that the layout is the
  // same in every build: left to the allocator, a buffer lands 16 bytes past a line here and 8
  // in a 32-bit Windows process, and where the output falls modulo 4 KiB against the inputs (a
  // store that looks like a pending write to a later load) differs from one allocator to the
  // next. A comparison of two builds would measure their allocators, not the module.
  const auto stride = static_cast<size_t>(strideFloatsFor(options));
  std::vector<float> arena;
  try {
    arena.resize(stride * static_cast<size_t>(pinCount) + 2 * lineFloats);
  } catch (const std::bad_alloc&) {
    return benchResult(1, "", formatted("cannot allocate %llu bytes of buffers for --inputs %d with --block %d",
                 static_cast<unsigned long long>(bufferBytes), options.inputs, options.blockSamples));
  }
  const auto address = reinterpret_cast<uintptr_t>(arena.data());
  float* const firstBuffer = arena.data() + (lineFloats - address % 64 / sizeof(float)) % lineFloats +
                             options.offsetBytes / sizeof(float);
  std::vector<float*> buffers;  // by pin position
  for (int32_t position = 0; position < pinCount; ++position) {
    // The timed output takes the first stride; the others follow in position order.
    const int32_t slot = position == outputPosition ? 0 : position < outputPosition ? position + 1 : position;
    float* buffer = firstBuffer + stride * static_cast<size_t>(slot);
    // Varying values near 1, so that products of many inputs stay ordinary numbers.
    for (int32_t k = 0; k < options.blockSamples; ++k)
      buffer[k] = 0.75f + 0.5f * static_cast<float>((k * 37 + position * 11) % 101) / 101.0f;
    buffers.push_back(buffer);
  }
  host.pinBuffer = [&](int32_t position) {
    return position >= 0 && position < host.pinCount ? buffers[static_cast<size_t>(position)] : nullptr;
  };

  instance.nameBuffers(layout, host.pinBuffer);
  for (int32_t d : valuedFixedInputs(described, layout)) {
    double value = 0;
    describedDefault(described[static_cast<size_t>(d)], value);
    writeFixedValue(described[static_cast<size_t>(d)], value);
  }
  instance.open(static_cast<float>(options.rateHz), options.blockSamples);

  // With a callback, as here, the routine the instance calls is the one its host follows.
  const auto timing = timeFollowedRoutine(host, instance.block()->object, options.blockSamples, benchPlan);
  instance.close();
  if (!timing) {
    return benchResult(1, "", formatted("module 0 of %s gives no process routine", options.path.c_str()));
  }

  // The median round leads: what a run of the module typically meets. The best round follows,
  // the figure the validator's performance checks report.
  const double budgetNsPerSample = 1e9 / options.rateHz;
  const DescribedPin& output = described[timedOutput];
  return benchResult(0, formatted("%s: %d inputs, block %d, %g Hz, output %d '%s': %.3f ns per sample, %.1f ns per call, "
              "%.4f%% of the real-time budget; best round %.3f ns per sample, %.1f ns per call "
              "(buffers %d bytes past a 64-byte boundary)\n",
              options.path.c_str(), audioInputs, options.blockSamples, options.rateHz, output.descriptionIndex,
              printableText(output.name, 64).c_str(), timing->medianNanosecondsPerSample(), timing->medianNanosecondsPerCall,
              100.0 * timing->medianNanosecondsPerSample() / budgetNsPerSample, timing->bestNanosecondsPerSample(),
              timing->bestNanosecondsPerCall, options.offsetBytes), "");
}

BenchReply measured(const BenchOptions& options) { return {measureInChild(options)}; }

const IsolatedOperation<BenchOptions, BenchReply> benching("bench", measured);

int runBench(const BenchOptions& options) {
  const uint64_t bufferBytes = bufferBytesFor(options);
  if (bufferBytes > largestBufferBytes) {
    std::fprintf(stderr, "modhost: --inputs %d with --block %d needs %llu bytes of buffers, more than the %llu allowed\n",
                 options.inputs, options.blockSamples, static_cast<unsigned long long>(bufferBytes),
                 static_cast<unsigned long long>(largestBufferBytes));
    return 2;
  }
  if (!libraryReady(options.path)) return 2;
  const auto outcome = benching.run(options, {options.timeoutSeconds, false}, {sayModuleOutput, nullptr});
  if (!outcome.result) {
    std::fprintf(stderr, "%s\n", endingMessage("the bench run", outcome.ending).c_str());
    return 1;
  }
  const nlohmann::json& record = outcome.result->record;
  std::fputs(record["out"].get<std::string>().c_str(), stdout);
  // The line may name the library and what it imports: shown, never sent to the terminal.
  if (!record["err"].get<std::string>().empty())
    std::fprintf(stderr, "modhost: %s\n", printableText(record["err"].get<std::string>(), 4096).c_str());
  return exitCodeFromChild(record["exitCode"].get<int>());
}

}  // namespace

void addBenchCommand(CLI::App& app, int& exitCode) {
  auto* command = app.add_subcommand(
      "bench", "Time the process calls of module 0 in a library (ns per sample, real-time share)");
  auto options = std::make_shared<BenchOptions>();
  command->add_option("LIB", options->path, "module library (.so or .dll)")->required();
  command->add_option("--inputs", options->inputs,
                      "audio inputs connected, each varying: the positions of a repeating last input")
      ->check(wholeBetween(0, 4096))
      ->capture_default_str();
  command->add_option("--block", options->blockSamples, "samples per process call")
      ->check(wholeBetween(1, 1 << 20))
      ->capture_default_str();
  command->add_option("--rate", options->rateHz, "sample rate in Hz, for the real-time budget")
      ->check(numberBetween(1.0, 1e7))
      ->capture_default_str();
  command->add_option("--offset", options->offsetBytes,
                      "bytes past a 64-byte boundary where every buffer starts (a multiple of 4)")
      ->check(wholeBetween(0, 60))
      ->check(CLI::Validator([](std::string& text) { return std::atoi(text.c_str()) % 4 == 0 ? "" : "not a multiple of 4"; },
                             "MULTIPLE OF 4"))
      ->capture_default_str();
  CLI::Option* output = command->add_option("--output", options->output,
                                             "the audio output to time, by pin name or description index "
                                             "(default: the first)")
                            ->option_text("NAME|INDEX");
  command->add_option("--timeout", options->timeoutSeconds, "seconds the run may take, loading included")
      ->check(numberBetween(0.001, 1e6))
      ->option_text("SECONDS (default 60)");
  command->callback([options, output, &exitCode] {
    if (output->count() > 0 && options->output.empty()) {
      std::fprintf(stderr, "modhost: --output: names no pin (give its name or description index)\n");
      exitCode = 2;
      return;
    }
    exitCode = runBench(*options);
  });
}
