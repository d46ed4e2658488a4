#include "validator/baseline_report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "host_kit/bounded_json.h"
#include "host_kit/utf8_paths.h"

namespace {

// A report of every check of many modules is a few hundred KiB; a file past this is no report
// (and /dev/zero, or a pipe nobody closes, would otherwise be read until memory runs out).
constexpr size_t largestBaselineBytes = size_t{8} << 20;
// A report nests four deep (the report, its checks, a check, its measurements).
constexpr JsonBounds baselineBounds{largestBaselineBytes, 16};

bool readWholeFile(const std::string& path, std::string& text, std::string& error) {
  FILE* file = openUtf8File(path, "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  char chunk[1 << 14];
  size_t n;
  while (text.size() <= largestBaselineBytes && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    text.append(chunk, n);
  const bool failed = std::ferror(file) != 0;
  if (failed) error = std::strerror(errno);
  std::fclose(file);
  if (!failed && text.size() > largestBaselineBytes) {
    error = "larger than " + std::to_string(largestBaselineBytes >> 20) + " MiB, which no report is";
    return false;
  }
  return !failed;
}

// The figures of one entry of "checks", folded into `baseline`; false with what is wrong.
bool takeCheck(const nlohmann::json& check, size_t index, Baseline& baseline, std::string& error) {
  const std::string entry = "check " + std::to_string(index + 1);
  // The order matters: indexing a const JSON object with a key it lacks is undefined, so
  // contains() has to come first.
  if (!check.is_object() || !check.contains("name") || !check["name"].is_string()) {
    error = entry + " has no name";
    return false;
  }
  const std::string name = check["name"].get<std::string>();
  // Creates the entry even when the check has no measurements, so the baseline still knows its
  // name.
  Figures& figures = baseline[name];
  if (!check.contains("measurements")) return true;
  const nlohmann::json& measurements = check["measurements"];
  if (!measurements.is_object()) {
    error = entry + " (" + name + "): \"measurements\" is not an object";
    return false;
  }
  for (const auto& [figure, value] : measurements.items()) {
    if (!value.is_number() || !std::isfinite(value.get<double>())) {
      error = entry + " (" + name + "): " + figure + " is not a finite number";
      return false;
    }
    const double number = value.get<double>();
    const auto [kept, inserted] = figures.emplace(figure, number);
    // emplace leaves an existing figure alone, so a repeat is merged here: 12.5 followed by 11.8
    // keeps 11.8.
    if (!inserted) kept->second = std::min(kept->second, number);
  }
  return true;
}

}  // namespace

bool readBaseline(const std::string& path, Baseline& baseline, std::string& error) {
  const std::string named = "--baseline " + path + ": ";
  std::string text, why;
  if (!readWholeFile(path, text, why)) {
    error = named + "cannot read it: " + why;
    return false;
  }
  const nlohmann::json report = parseBoundedJson(text, baselineBounds, &why);
  if (report.is_discarded()) {
    error = named + (why.empty() ? "not JSON" : "not a validate report: " + why);
    return false;
  }
  if (!report.is_object() || !report.contains("checks") || !report["checks"].is_array()) {
    error = named + "not a validate report (it has no \"checks\" list)";
    return false;
  }
  baseline.clear();
  const nlohmann::json& checks = report["checks"];
  for (size_t index = 0; index < checks.size(); ++index)
    if (!takeCheck(checks[index], index, baseline, why)) {
      error = named + why;
      return false;
    }
  return true;
}
