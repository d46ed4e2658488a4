// The report of a patch as a user reads it, on the gated chain of examples/patches: the status
// its gate reports reaches every module after it on that very sample, each of them idles from
// the same sample on, and the summaries and the modules table say so.
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/modhost_run.h"

namespace {

using namespace modhost_run;

struct TimelineEntry {
  long long clock;
  std::string text;
};

// One module's section: `module NAME: LABEL from PATH`, its timeline and its summary.
struct ModuleSection {
  std::string name;
  std::vector<TimelineEntry> timeline;
  std::vector<std::string> summary;

  // The first entry matching `pattern`, or -1 for its clock when there is none.
  long long firstClock(const std::string& pattern) const {
    const std::regex wanted(pattern);
    for (const TimelineEntry& entry : timeline)
      if (std::regex_search(entry.text, wanted)) return entry.clock;
    return -1;
  }
  bool reports(long long clock, const std::string& pattern) const {
    const std::regex wanted(pattern);
    for (const TimelineEntry& entry : timeline)
      if (entry.clock == clock && std::regex_search(entry.text, wanted)) return true;
    return false;
  }
};

struct PatchReport {
  std::vector<ModuleSection> modules;
  std::vector<std::string> table;  // the rows after `modules (idle share, ...)`
};

PatchReport parseReport(const std::string& out) {
  static const std::regex sectionStart(R"(^module ([^:]+): .* from .*$)");
  static const std::regex timelineLine(R"(^ +([0-9]+) +[0-9.]+ s  (.*)$)");
  PatchReport report;
  enum class Part { None, Timeline, Summary, Table } part = Part::None;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, sectionStart)) {
      report.modules.push_back({match[1], {}, {}});
      part = Part::None;
    } else if (line.rfind("timeline (", 0) == 0) {
      part = Part::Timeline;
    } else if (line == "summary:") {
      part = Part::Summary;
    } else if (line.rfind("modules (", 0) == 0) {
      part = Part::Table;
    } else if (line.rfind("  ", 0) != 0) {
      part = Part::None;  // the lines about the files written
    } else if (part == Part::Timeline && std::regex_match(line, match, timelineLine)) {
      report.modules.back().timeline.push_back({std::stoll(match[1]), match[2]});
    } else if (part == Part::Summary) {
      report.modules.back().summary.push_back(line.substr(2));
    } else if (part == Part::Table) {
      report.table.push_back(line.substr(2));
    }
  }
  return report;
}

bool holds(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& line : lines)
    if (line.rfind(start, 0) == 0) return true;
  return false;
}

TEST(PatchReport, TheGatesStatusReachesEveryLaterModuleOnItsSampleAndAllIdleFromOneSample) {
  const std::string dir = ::testing::TempDir() + "patch-report-" + std::to_string(::getpid());
  fs::create_directories(dir);
  const std::string command = "cd " + quoted(dir) + " && " + quoted(MODHOST_PATH) + " render " +
                              quoted(GATED_CHAIN_PATCH) + " --library-path " + quoted(LIBRARY_FOLDER) +
                              " -o out.wav >report.txt 2>errors.txt";
  const int status = std::system(command.c_str());
  const std::string out = contents(fs::path(dir) / "report.txt");
  const std::string err = contents(fs::path(dir) / "errors.txt");
  fs::remove_all(dir);
  ASSERT_EQ(status, 0) << err;

  const PatchReport report = parseReport(out);
  std::vector<std::string> names;
  for (const ModuleSection& module : report.modules) names.push_back(module.name);
  ASSERT_EQ(names, (std::vector<std::string>{"gate", "level", "bus", "swap"})) << out;

  // The gate shuts at 0.15 s, sample 1200 at 8000 Hz: part way through the block of 1152-1215,
  // so the sample says the block was split for it.
  const long long shut = report.modules[0].firstClock(R"(^module: output \(pin 0\) is ChangedOnce \(1\)$)");
  EXPECT_EQ(shut, 1200) << out;
  const long long idleFrom = report.modules[0].firstClock("^module asked to idle");
  EXPECT_GT(idleFrom, shut) << out;
  const long long renderSamples = 2400;  // 0.3 s

  char share[32];
  std::snprintf(share, sizeof share, "idle %.1f %%", 100.0 * static_cast<double>(renderSamples - idleFrom) /
                                                         static_cast<double>(renderSamples));
  for (size_t m = 0; m < report.modules.size(); ++m) {
    const ModuleSection& module = report.modules[m];
    SCOPED_TRACE(module.name);
    if (m > 0) {
      // What the module before it reported is, on the same sample, this one's input status.
      EXPECT_EQ(module.firstClock(R"(^host: pin [0-9]+ is ChangedOnce \(1\)$)"), shut) << out;
      EXPECT_TRUE(module.reports(shut, R"(^module: output [0-9 ]*\(pin [0-9]+\) is ChangedOnce \(1\)$)")) << out;
    }
    EXPECT_EQ(module.firstClock("^module asked to idle"), idleFrom) << out;
    EXPECT_TRUE(holds(module.summary, "idle: " + std::to_string(renderSamples - idleFrom) + " samples")) << out;
    EXPECT_TRUE(holds(report.table, module.name + ": " + share)) << out;
  }
  EXPECT_EQ(report.table.size(), report.modules.size()) << out;
}

}  // namespace
