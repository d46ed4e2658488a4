// modhost fuzz: generated host scripts run against a library in children, each failure shrunk
// to a short script that fails the same way and written where a developer can replay it.
#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "host_kit/isolated_call.h"
#include "host_kit/module_library.h"
#include "host_kit/utf8_paths.h"
#include "tools/modhost/commands.h"
#include "tools/modhost/fuzz_batch.h"
#include "tools/modhost/module_output.h"
#include "tools/modhost/number_options.h"
#include "tools/modhost/printable_text.h"
#include "tools/modhost/reopenable_library.h"
#include "tools/modhost/windows_handover.h"
#include "validator/host_script.h"
#include "validator/script_generator.h"
#include "validator/script_shrinker.h"

namespace {

using Clock = std::chrono::steady_clock;

// A batch grows while its round ends this soon, so that a child's start (a process of its own:
// under wine, over a tenth of a second) is paid for by many scripts, and the run still ends
// close to --seconds.
constexpr double batchSeconds = 1.0;
constexpr uint64_t mostBatch = 4096;

struct FuzzOptions {
  std::string library, corpus = ".";
  double seconds = 60.0, timeoutSeconds = 5.0;
  double shrinkSeconds = 10.0;  // how long one failure's shrinking may take
  uint64_t seed = 1;
  uint64_t scripts = 0;  // the seed's first this many scripts, then the run ends; 0: no bound
  int jobs = 1;
  int module = 0;
};

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class Fuzzer {
 public:
  explicit Fuzzer(const FuzzOptions& options) : options(options) {}

  int run() {
    const Clock::time_point start = Clock::now();
    if (const std::optional<int> ended = describeModule()) return *ended;
    Clock::time_point lastProgress = start;
    while (since(start) < options.seconds && !everyScriptPlayed()) {
      const Clock::time_point roundStart = Clock::now();
      if (const std::optional<int> ended = playRound()) return *ended;
      if (since(roundStart) < batchSeconds && batch < mostBatch) batch *= 2;
      if (since(lastProgress) >= 1.0) {
        lastProgress = Clock::now();
        progress(since(start));
      }
    }
    progress(since(start));
    return summary(since(start));
  }

 private:
  using FuzzOutcome = decltype(fuzzBatch)::Outcome;

  // Scripts first to first + count - 1 of the seed, for one child.
  struct Range {
    uint64_t first = 0, count = 0;
    bool counted = false;  // played again for the failures a death took: its scripts are counted
  };

  IsolationLimits limits() const { return {options.timeoutSeconds, true}; }

  // The module as a child finds it described, once: every batch draws its scripts for that
  // shape, and so does this process when it draws a failing script again.
  std::optional<int> describeModule() {
    const FuzzBatchRequest request{options.library, options.module, options.seed, 0, 0, "", {}};
    const auto described = fuzzBatch.run(request, limits(), {sayModuleOutput, nullptr});
    if (!described.result)
      return usage(ModuleLibrary::shownPathOf(options.library) + ": the library " +
                   endingVerb(described.ending.ending) + " while " + described.ending.note + ": " +
                   described.ending.death);
    if (!described.result->error.empty()) return usage(described.result->error);
    shape = described.result->shape;
    return std::nullopt;
  }

  bool everyScriptPlayed() const { return options.scripts != 0 && next >= options.scripts && unplayed.empty(); }

  // One batch for each job at once, on scripts no other batch holds: first those a death left
  // unplayed, then the seed's next ones. Their outcomes are taken in the scripts' order, so that
  // failures are confirmed and shrunk in the same order whatever the jobs. Gives the exit code
  // when the run cannot go on.
  std::optional<int> playRound() {
    std::vector<Range> ranges;
    std::vector<FuzzBatchRequest> requests;
    while (ranges.size() < static_cast<size_t>(options.jobs)) {
      Range range{next, batch, false};
      if (!unplayed.empty()) {
        range = unplayed.front();
        unplayed.pop_front();
      } else {
        if (options.scripts != 0) range.count = std::min(batch, options.scripts - std::min(next, options.scripts));
        if (range.count == 0) break;
        next += range.count;
      }
      ranges.push_back(range);
      requests.push_back({options.library, options.module, options.seed, range.first, range.count, "", shape});
    }
    if (ranges.empty()) return std::nullopt;
    std::vector<int64_t> done(ranges.size(), 0);
    std::vector<std::optional<FuzzOutcome>> outcomes(ranges.size());
    fuzzBatch.runAtOnce(
        requests, limits(),
        [&done](size_t k) { return IsolationHooks{sayModuleOutput, [&done, k](int64_t now) { done[k] = now; }}; },
        static_cast<size_t>(options.jobs),
        [&outcomes](size_t k, FuzzOutcome outcome, double) { outcomes[k] = std::move(outcome); });
    for (size_t k = 0; k < ranges.size(); ++k)
      if (const std::optional<int> ended = take(ranges[k], *outcomes[k], static_cast<uint64_t>(done[k]))) return ended;
    return std::nullopt;
  }

  std::optional<int> take(const Range& range, const FuzzOutcome& played, uint64_t done) {
    if (played.result) {
      const FuzzBatchResult& result = *played.result;
      if (!result.error.empty()) return usage(result.error);
      if (!range.counted) ran += result.ran;
      unplayable += result.unplayable;
      failing += result.failed;
      for (const FailedScript& each : result.failures) foundUnlessKnown(each.index, each.failure);
      return std::nullopt;
    }
    const IsolatedOutcome& ending = played.ending;
    if (ending.note == loadingLibraryNote)
      return usage(ModuleLibrary::shownPathOf(options.library) + ": the library " + endingVerb(ending.ending) +
                   " while loading: " + ending.death);
    const bool failuresLost = ending.note == fuzzPlayingAfterFailureNote;
    if (!failuresLost && ending.note != fuzzPlayingNote)
      return usage("the fuzzing child " + std::string(endingVerb(ending.ending)) + " " + ending.note + ": " +
                   ending.death);
    // The child died in the script after the last one it had done. The failures before it that
    // the death took are found by playing those scripts again; the scripts after it, by a later
    // batch.
    const uint64_t died = range.first + std::min(done, range.count - 1);
    if (!range.counted) ran += died - range.first + 1;
    ++failing;
    if (died + 1 < range.first + range.count)
      unplayed.push_front({died + 1, range.first + range.count - died - 1, range.counted});
    if (failuresLost && died > range.first) unplayed.push_front({range.first, died - range.first, true});
    // Where in the script it died is for the script alone to say: it is played again to be
    // confirmed anyway.
    foundUnlessKnown(died, std::string("the module ") + endingVerb(ending.ending) + ": " + ending.death);
    return std::nullopt;
  }

  // A failure of a kind already shrunk is counted, not shrunk again.
  void foundUnlessKnown(uint64_t index, const std::string& failure) {
    if (kinds.count(script_shrinker::failureKind(failure)) == 0) found(index);
  }

  // One script alone in a child: "" when it passes, else its failure as replay says it.
  std::string playAlone(const HostScript& script) {
    const FuzzBatchRequest request{options.library, options.module, 0, 0, 0, host_script::print(script), {}};
    const auto played = fuzzBatch.run(request, limits(), {sayModuleOutput, nullptr});
    if (played.result) return played.result->unplayable != 0 ? "" : played.result->failure;
    return endingText(played.ending);
  }

  // A child that gave no result, as replay says it: "line 4 (status ...): the module crashed: ...".
  static std::string endingText(const IsolatedOutcome& ending) {
    const std::string& where = ending.note;
    return (where.rfind("line ", 0) == 0 ? where : "while " + where) + ": the module " + endingVerb(ending.ending) +
           ": " + ending.death;
  }

  void found(uint64_t index) {
    const HostScript script =
        script_generator::generate(script_generator::scriptSeed(options.seed, index), options.module, shape);
    // A batch's child may have died of what an earlier script left behind: only a script that
    // fails alone is reported.
    const std::string failure = playAlone(script);
    if (failure.empty()) return;
    const std::string kind = script_shrinker::failureKind(failure);
    if (!kinds.insert(kind).second) return;
    std::fprintf(stderr, "modhost fuzz: script %llu fails at %s; shrinking its %zu actions\n",
                 static_cast<unsigned long long>(index), printableText(failure, 4096).c_str(), script.actions.size());
    const script_shrinker::Shrunk shrunk = script_shrinker::shrink(
        script, failure, [this](const HostScript& candidate) { return playAlone(candidate); }, options.shrinkSeconds);
    // The header's lines come before the actions, so the failure is said with the lines the
    // written file has.
    HostScript kept = shrunk.script;
    kept.header = headerOf(shrunk.failure, index, script.actions.size(), kept.actions.size());
    std::string error;
    if (const auto numbered = host_script::parse(host_script::print(kept), "kept", error)) {
      const std::string renumbered = playAlone(*numbered);
      if (!renumbered.empty()) kept.header = headerOf(renumbered, index, script.actions.size(), kept.actions.size());
      kept.actions = numbered->actions;
    }
    std::fprintf(stderr, "modhost fuzz: shrunk to %zu actions in %d runs\n", kept.actions.size(), shrunk.runs);
    const std::string path = write(kept);
    failures.push_back((path.empty() ? "(not written)" : path) + ": fails at " + kept.header.front().substr(9) + " (" +
                       std::to_string(kept.actions.size()) + " actions, shrunk from " +
                       std::to_string(script.actions.size()) + ")");
  }

  std::vector<std::string> headerOf(const std::string& failure, uint64_t index, size_t from, size_t to) const {
    return {"fails at " + failure,
            "found by modhost fuzz --seed " + std::to_string(options.seed) + " (script " + std::to_string(index) +
                ", " + std::to_string(from) + " actions shrunk to " + std::to_string(to) + ")"};
  }

  // A fresh file in the corpus folder, never one that exists: created only where no name is
  // (a symbolic link left there, dangling or not, is a name), so that no file of the user's and
  // nothing a link points at is written. "" when none could be written.
  std::string write(const HostScript& script) {
    const std::string text = host_script::print(script);
    for (int number = 1; number < 100000; ++number) {
      const std::string path =
          (std::filesystem::path(options.corpus) / ("fuzz-failure-" + std::to_string(number) + ".txt")).generic_string();
#if defined(_WIN32)
      const int fd = _wopen(wideFromUtf8(path).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
#else
      const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
#endif
      if (fd < 0 && errno == EEXIST) continue;
      bool written = fd >= 0;
      for (size_t done = 0; written && done < text.size();) {
        const auto wrote = ::write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
        written = wrote > 0;
        if (written) done += static_cast<size_t>(wrote);
      }
      if (fd >= 0 && ::close(fd) != 0) written = false;
      if (written) return path;
      std::fprintf(stderr, "modhost fuzz: cannot write %s: %s\n", printableText(path, 4096).c_str(), std::strerror(errno));
      std::error_code ignored;
      if (fd >= 0) std::filesystem::remove(pathFromUtf8(path), ignored);
      return "";
    }
    return "";
  }


  void progress(double seconds) const {
    std::fprintf(stderr, "modhost fuzz: %llu script%s in %.0f s (%.0f/s), %zu distinct failure%s\n",
                 static_cast<unsigned long long>(ran), ran == 1 ? "" : "s", seconds, seconds > 0 ? static_cast<double>(ran) / seconds : 0.0,
                 kinds.size(), kinds.size() == 1 ? "" : "s");
  }

  int summary(double seconds) const {
    for (const std::string& line : failures) std::printf("%s\n", printableText(line, 4096).c_str());
    std::printf("%llu script%s in %.1f s (%.0f/s), %zu distinct failure%s", static_cast<unsigned long long>(ran),
                ran == 1 ? "" : "s", seconds, seconds > 0 ? static_cast<double>(ran) / seconds : 0.0, kinds.size(),
                kinds.size() == 1 ? "" : "s");
    if (failing != 0) std::printf(", %llu of them failing", static_cast<unsigned long long>(failing));
    if (unplayable != 0) std::printf(", %llu the library could not play", static_cast<unsigned long long>(unplayable));
    std::printf("\n");
    return kinds.empty() ? 0 : 1;
  }

  static int usage(const std::string& line) {
    std::fprintf(stderr, "modhost: %s\n", printableText(line, 4096).c_str());
    return 2;
  }

  const FuzzOptions& options;
  ModuleShape shape;
  uint64_t batch = 16, next = 0;  // scripts per child, and the first no batch has held yet
  std::deque<Range> unplayed;
  uint64_t ran = 0, unplayable = 0, failing = 0;
  std::set<std::string> kinds;
  std::vector<std::string> failures;
};

int fuzz(const FuzzOptions& options) {
  std::error_code error;
  if (!std::filesystem::is_directory(options.corpus, error))
    return std::fprintf(stderr, "modhost: --corpus %s is no folder\n", printableText(options.corpus, 4096).c_str()), 2;
  if (std::string unopenable; !libraryCanBeReopened(options.library, unopenable)) {
    std::fprintf(stderr, "modhost: cannot load %s: %s\n", printableText(options.library, 4096).c_str(),
                 printableText(unopenable, 4096).c_str());
    return 2;
  }
  if (!libraryReady(options.library)) return 2;
  return Fuzzer(options).run();
}

}  // namespace

void addFuzzCommand(CLI::App& app, int& exitCode) {
  auto* command = app.add_subcommand("fuzz", "Run generated host scripts against a library and shrink what fails");
  auto options = std::make_shared<FuzzOptions>();
  command->add_option("LIB", options->library, "module library (.so or .dll)")->required();
  command->add_option("--seconds", options->seconds, "how long to fuzz")
      ->check(numberBetween(0.0, 1e7))
      ->option_text("S (default 60)");
  command->add_option("--scripts", options->scripts, "the seed's first N scripts, then stop, however soon")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1000000000000}))
      ->option_text("N (default: as many as --seconds gives)");
  command->add_option("--shrink-seconds", options->shrinkSeconds, "how long shrinking one failure may take")
      ->check(numberBetween(0.0, 1e6))
      ->option_text("S (default 10)");
  command->add_option("--seed", options->seed, "the seed the scripts are drawn from")->option_text("N (default 1)");
  command->add_option("--jobs", options->jobs, "children at once, each on scripts of its own")
      ->check(CLI::Range(1, static_cast<int>(mostIsolatedAtOnce)))
      ->option_text("J (default 1)");
  command->add_option("--corpus", options->corpus, "folder the shrunk failing scripts are written to")
      ->option_text("DIR (default .)");
  command->add_option("--module", options->module, "module of the library the scripts make")
      ->check(CLI::Range(0, 255))
      ->option_text("INDEX (default 0)");
  command->add_option("--timeout", options->timeoutSeconds, "seconds a script may take before it counts as hung")
      ->check(numberBetween(0.001, 1e6))
      ->option_text("SECONDS (default 5)");
  command->callback([options, &exitCode] { exitCode = fuzz(*options); });
}
