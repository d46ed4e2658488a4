/*
 * Declares the render subcommand and chooses which of two runs carries it out. Parsing writes
 * straight into one shared RenderRequest and checks ranges and the NAME=VALUE form on the way. The
 * callback then settles what depends on several options at once, and puts the result of runRender
 * or runRenderExpecting into exitCode.
 */
#include <memory>

#include "tools/modhost/commands.h"
#include "tools/modhost/number_options.h"
#include "tools/modhost/printable_text.h"
#include "tools/modhost/render_request.h"
#include "tools/modhost/tolerance_options.h"

void addRenderCommand(CLI::App& app, int& exitCode) {
  auto* command = app.add_subcommand(
      "render", "Render a patch: one module instance with a source on each input, to a WAV file");
  // The options bind to this object's fields and are filled in after this function has returned,
  // so the callback's copy of the shared_ptr keeps it alive until then. exitCode is held by
  // reference and must last as long.
  auto request = std::make_shared<RenderRequest>();
  command->add_option("LIB", request->libraryPath, "module library (.so or .dll), or a patch of modules (.toml)")
      ->required();
  // allow_extra_args(false) makes each use take one value; otherwise a list option would go on to
  // swallow the arguments after it, LIB included. -i and --set need it for the same reason.
  command->add_option("--library-path", request->libraryFolders,
                      "a folder where a patch's libraries named without a path are looked for, before the "
                      "patch's own folder (repeatable, in order)")
      ->allow_extra_args(false);
  command
      ->add_option("-i,--input", request->sources,
                   "a source per input, in order: an audio file (FILE[@CHANNEL]), sine:HZ[:AMP], "
                   "square:HZ[:AMP], noise[:AMP[:SEED]], const:VALUE, or a sequence such as "
                   "sine:220@0,const:0@1.5")
      ->allow_extra_args(false);
  // Not marked required, because whether it is needed depends on --expect and on LIB; the callback
  // decides.
  auto* output = command->add_option("-o,--output", request->outputPath,
                      "the 32-bit float WAV to write (required unless --expect is given)");
  command->add_option("--rate", request->sampleRateHz, "sample rate in Hz (default: the files', else 44100)")
      ->check(wholeBetween(1, 1000000));
  auto* block = command->add_option("--block", request->blockSizeSamples, "block size in samples")
      ->capture_default_str()
      ->check(wholeBetween(1, 1048576));
  command->add_option("--seconds", request->seconds, "length (default: the longest file, else 2)")
      ->check(numberBetween(1e-6, 3600.0));
  command->add_option("--plot", request->plotPath, "also draw the inputs and output to this SVG");
  command->add_option("--module", request->moduleIndex, "the library's module index")
      ->capture_default_str()
      ->check(wholeBetween(0, INT32_MAX));
  command
      ->add_option("--set", request->pinValues,
                   "give a fixed input (Float32, Int32, Int16, Int8) this value in place of its default; NAME is "
                   "the pin's name or its description index")
      ->allow_extra_args(false)
      ->option_text("NAME=VALUE ...")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // The last '=' splits, so a pin whose name holds one can still be named.
            const size_t split = text.rfind('=');
            // "a=b=2" splits into "a=b" and "2", and "=2" is refused for its empty name. "a="
            // passes here, as only the name is checked for being empty.
            if (split == std::string::npos || split == 0) return "'" + printableText(text) + "' is not NAME=VALUE";
            // No pin name or value holds a control character; the message shows them, so that
            // it stays one line.
            for (char c : text)
              if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return "'" + printableText(text) + "': NAME and VALUE hold no control characters";
            // An empty string tells CLI11 that the value is accepted.
            return std::string();
          },
          "NAME=VALUE"));
  command->add_flag("-q,--quiet", request->quiet, "print errors only");
  command->add_option("--timeout", request->timeoutSeconds,
                      "seconds the render may go without progress before it counts as hung")
      ->check(numberBetween(0.001, 1e6))
      ->option_text("SECONDS (default 60)");
  command->add_option("--expect", request->expectPath,
                      "compare the render with this golden WAV (never written): exit 0 within the tolerance, 1 "
                      "beyond it; without -o the render goes to a temporary file");
  addToleranceOptions(*command, request->tolerance);
  command->callback([request, output, block, &exitCode] {
    // The field holds a block size either way, so only the option's count tells a given size from
    // the default.
    request->blockGiven = block->count() > 0;
    // A patch names its WAVs itself; -o stands in for the one a patch writes.
    if (request->expectPath.empty() && output->count() == 0 && !request->isPatch())
      throw CLI::RequiredError("--output");
    // An -o that names no file is refused by the render's own check of its outputs, --expect or not.
    const bool emptyOutput = output->count() > 0 && request->outputPath.empty();
    // runRenderExpecting takes an empty outputPath to mean no -o and would render to a temporary
    // file, so an -o given as "" goes to runRender even with --expect.
    exitCode = request->expectPath.empty() || emptyOutput ? runRender(*request) : runRenderExpecting(*request);
  });
}

bool RenderRequest::isPatch() const {
  const std::string ending = ".toml";
  // The size test keeps the subtraction from wrapping and leaves out a bare ".toml". The match is
  // case-sensitive: "a.toml" is a patch, "a.TOML" a library.
  return libraryPath.size() > ending.size() &&
         libraryPath.compare(libraryPath.size() - ending.size(), ending.size(), ending) == 0;
}
