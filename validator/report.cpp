/*
 * Counts check runs by their result and renders them as console lines or as one JSON document. The
 * totals are built up by adding runs one at a time, and both outputs take them as given instead of
 * recounting the runs.
 */
#include "validator/report.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>


void ValidationTotals::add(const CheckRun& run) {
  if (run.result == CheckResult::Passed) ++passed;
  else if (run.result == CheckResult::Skipped) ++skipped;
  else if (run.result == CheckResult::Warning) ++warnings;
  else ++failed;
}

void printRun(const CheckRun& run, bool withSeed) {
  std::printf("%-8s %-32s %8.3f s", resultWord(run.result), run.name.c_str(), run.seconds);
  if (withSeed) std::printf("  (seed %u)", static_cast<unsigned>(run.seed));
  std::printf("\n");
  size_t begin = 0;
  // Indents the message line by line: "a\n\nb" prints three lines, the middle one blank, while a
  // final newline adds none and an empty message prints nothing.
  while (begin < run.message.size()) {
    size_t end = run.message.find('\n', begin);
    if (end == std::string::npos) end = run.message.size();
    std::printf("         %s\n", run.message.substr(begin, end - begin).c_str());
    begin = end + 1;
  }
  // Output to a pipe or file is buffered, so without the flush a finished check's line could be
  // lost if the process ended abruptly.
  std::fflush(stdout);
}

void printTotals(const ValidationTotals& totals, const std::string& prefix) {
  std::printf("%s%d passed, %d failed", prefix.c_str(), totals.passed, totals.failed);
  if (totals.warnings > 0) std::printf(", %d warning%s", totals.warnings, totals.warnings == 1 ? "" : "s");
  if (totals.skipped > 0) std::printf(", %d skipped", totals.skipped);
  std::printf("\n");
}

std::string jsonReport(const std::string& libraryPath, const std::vector<ReportedModule>& modules, uint32_t seed,
                       bool strict, const std::vector<CheckRun>& runs, const ValidationTotals& totals) {
  // Made an array explicitly, since a default json value is null and an empty list should still
  // read as [].
  nlohmann::json listed = nlohmann::json::array();
  for (const ReportedModule& module : modules) listed.push_back({{"index", module.index}, {"label", module.label}});
  nlohmann::json checks = nlohmann::json::array();
  for (const CheckRun& run : runs) {
    std::string result = resultWord(run.result);
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF.
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An object whatever the check, so that a reader (a later run's --baseline) finds one.
    nlohmann::json measurements = nlohmann::json::object();
    for (const auto& [figure, value] : run.measurements) measurements[figure] = value;
    checks.push_back({{"name", run.name},       {"module", run.moduleIndex}, {"kind", kindWord(run.kind)},
                      {"profile", run.profile}, {"result", result},          {"seconds", run.seconds},
                      {"message", run.message}, {"seed", run.seed},          {"measurements", measurements}});
  }
  // The library's default object sorts its keys, so the order written here is not the order in the
  // output.
  const nlohmann::json report = {{"library", libraryPath},   {"seed", seed},
                                 {"strict", strict},         {"modules", listed},
                                 {"checks", checks},
                                 {"passed", totals.passed},  {"failed", totals.failed},
                                 {"warnings", totals.warnings}, {"skipped", totals.skipped}};
  // Texts a module handed over may be any bytes; invalid UTF-8 is replaced, not fatal.
  return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
