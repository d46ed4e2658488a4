// A module that says too much: the same status report every process call, its output flooded
// with lines, records past their bounds forged into the records' channel; and a --baseline
// past its bounds. Whatever it says, modhost's report, its standard error and its memory stay
// bounded, and what fails is one line with exit 1 or 2 and nothing left behind.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_kit/child_records.h"
#include "tests/tools/modhost_run.h"

using namespace modhost_run;

namespace {

constexpr const char* floodingLibrary = FLOODING_LIBRARY_PATH;
// The memory modhost and its child may reach together on a forged record or a --baseline: the
// bounds keep them at tens of MiB, where an unbounded parser took gigabytes.
constexpr long peakKiBAllowed = 256 * 1024;

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class FloodBounds : public ModhostRun {
 protected:
  // run(), in a process of its own, so that the largest resident size of any process it started
  // (modhost and its child) is this row's alone.
  Outcome runMeasured(const std::vector<std::string>& arguments, const std::string& prefix, long& peakKiB) const {
    // Closed in modhost: a module that writes into every pipe it holds must not find this one.
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) return {-1, "", "no pipe"};
    const pid_t measurer = fork();
    if (measurer == 0) {
      close(channel[0]);
      const Outcome outcome = run(arguments, prefix);
      rusage usage{};
      getrusage(RUSAGE_CHILDREN, &usage);
      const std::string said = std::to_string(outcome.exitCode) + " " + std::to_string(usage.ru_maxrss) + " " + outcome.err;
      for (size_t sent = 0; sent < said.size();) {
        const ssize_t n = write(channel[1], said.data() + sent, said.size() - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      _exit(0);
    }
    close(channel[1]);
    std::string heard;
    char chunk[4096];
    for (ssize_t n; (n = read(channel[0], chunk, sizeof chunk)) > 0;) heard.append(chunk, static_cast<size_t>(n));
    close(channel[0]);
    waitpid(measurer, nullptr, 0);
    const size_t first = heard.find(' '), second = heard.find(' ', first + 1);
    if (second == std::string::npos) return {-1, "", "the measuring process said nothing"};
    peakKiB = std::stol(heard.substr(first + 1, second - first - 1));
    return {std::stoi(heard.substr(0, first)), "", heard.substr(second + 1)};
  }
};

// 441000 process calls, each with the same report: one row with a count, however long the
// render, where a row each made the report grow past any record.
TEST_F(FloodBounds, AReportRepeatedEveryCallIsOneTimelineRow) {
  struct Case {
    const char* flood;
    std::vector<std::string> rows;  // each found exactly once
    size_t largestReport;
  };
  const std::vector<Case> cases = {
      {"status", {"module: output (pin 0) is Varying (2), and 440999 times more up to clock 440999\n"}, 4096},
      {"refused",
       {"refused: pin 1 is an input, and 440999 times more up to clock 440999\n",
        "module faults: 441000 status reports refused, the first at 0.0000 s: pin 1 is an input\n"},
       4096},
      // A status that changes every call cannot fold: the timeline is cut, the summary counts.
      {"alternate", {"more entries not shown (the summary counts them all)\n", "changes more\n"}, 512 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flood);
    const Outcome result = run({"render", floodingLibrary, "-i", "sine:440", "-o", "out.wav", "--seconds", "10",
                                "--block", "1"},
                               std::string("FLOOD=") + c.flood);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    for (const std::string& row : c.rows) EXPECT_EQ(countOf(result.out, row), 1u) << result.out.substr(0, 4096);
    EXPECT_NE(result.out.find("process calls: 441000 made, 0 skipped\n"), std::string::npos);
    EXPECT_LT(result.out.size(), c.largestReport);
    EXPECT_EQ(files(), std::vector<std::string>{"out.wav"});
    fs::remove(dir / "out.wav");
  }
}

// A status changed every call, for 1000 s in blocks of 64 (689063 calls): modhost and its child
// stay within the memory of a short render, where a timeline entry for each change took
// 280 MiB, and the plot is shaded per stretch rather than drawn change by change.
TEST_F(FloodBounds, AStatusChangedEveryCallTakesNoMoreMemoryForALongerRender) {
  // Against a render of 10 s, so that what a sanitizer's runtime adds counts on both sides.
  long shortKiB = 0, peakKiB = 0;
  const Outcome brief = runMeasured({"render", floodingLibrary, "-i", "sine:440", "-o", "out.wav", "--plot", "out.svg",
                                     "--seconds", "10", "--block", "64"},
                                    "FLOOD=alternate", shortKiB);
  ASSERT_EQ(brief.exitCode, 0) << brief.err;
  const Outcome result = runMeasured({"render", floodingLibrary, "-i", "sine:440", "-o", "out.wav", "--plot", "out.svg",
                                      "--seconds", "1000", "--block", "64"},
                                     "FLOOD=alternate", peakKiB);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // A sanitizer's allocator holds what is freed in quarantine, so there a longer render's churn
  // shows as memory that is not the render's.
  if (!sanitized) {
    EXPECT_LT(peakKiB, shortKiB + 8 * 1024) << "a render 100 times as long took " << peakKiB << " KiB, a short one "
                                            << shortKiB << " KiB";
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"out.svg", "out.wav"}));
  EXPECT_LT(fs::file_size(dir / "out.svg"), size_t{1} << 20);
  EXPECT_EQ(contents(dir / "out.svg").rfind("</svg>\n"), fs::file_size(dir / "out.svg") - 7);
}

// 20 MiB of 2-byte lines: a run of one line is said once with its count; lines that differ are
// said until modhost's standard error would pass 64 KiB plus 4 bytes for each the module wrote,
// and then counted. A module that says little is relayed whole.
TEST_F(FloodBounds, TheModulesOutputIsRelayedWithinAMultipleOfItsBytes) {
  const std::string mark = "modhost: module output: ";
  const std::vector<std::string> render = {"render", floodingLibrary, "-i", "sine:440", "-o", "out.wav"};

  Outcome result = run(render, "FLOOD=same-lines");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, mark + "a\n" + mark + "(the line \"a\" 10485759 more times)\n");

  result = run(render, "FLOOD=mixed-lines");
  ASSERT_EQ(result.exitCode, 0) << result.err.substr(0, 4096);
  EXPECT_LT(result.err.size(), size_t{96} << 10);
  const size_t shown = countOf(result.err, mark + "a\n") + countOf(result.err, mark + "b\n");
  const std::string tail = " more lines (";
  const size_t counted = result.err.rfind(tail);
  ASSERT_NE(counted, std::string::npos) << result.err.substr(result.err.size() - 512);
  const size_t hidden = std::stoull(result.err.substr(result.err.rfind(mark, counted) + mark.size()));
  EXPECT_EQ(shown + hidden, size_t{10} << 20);
  EXPECT_NE(result.err.find("bytes) not shown: more than 4 times what the module wrote\n", counted), std::string::npos);

  result = run(render, "FLOOD=mixed-lines FLOOD_BYTES=2000");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(countOf(result.err, mark + "a\n"), 500u);
  EXPECT_EQ(countOf(result.err, mark + "b\n"), 500u);
  EXPECT_EQ(countOf(result.err, "\n"), 1000u);
}

// Nested brackets written into the records' channel: a line within the records' length is
// refused for its depth before anything is built from it, a longer one for its length.
TEST_F(FloodBounds, AForgedRecordPastItsBoundsIsOneLineInBoundedMemory) {
  struct Case {
    const char* bytes;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"1000000", "a record nested deeper than 32 levels"},
      {"62914560", "a record longer than 4194304 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    long peakKiB = 0;
    const Outcome result = runMeasured({"render", floodingLibrary, "-i", "sine:440", "-o", "out.wav"},
                                       std::string("FLOOD=brackets FLOOD_BYTES=") + c.bytes, peakKiB);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, std::string("modhost: the render gave a garbled record (") + c.why + ")\n");
    EXPECT_LT(peakKiB, peakKiBAllowed);
    EXPECT_EQ(files(), std::vector<std::string>{});
  }
}

// The records' stream holds a bounded total of notes and results, whatever the run's length;
// progress records, which come as long as the run goes on, are not counted.
TEST(RecordStreamBounds, NotesAndResultsAreBoundedInAllAndProgressIsNot) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  ChildRecordReader reader(key);
  const std::string progress = encodeProgress(key, 1);
  size_t fed = 0, records = 0;
  for (; fed <= ChildRecordReader::maxStreamBytes; fed += progress.size()) {
    reader.feed(progress.data(), progress.size());
    while (reader.next()) ++records;
  }
  EXPECT_EQ(reader.problem(), "");
  EXPECT_EQ(records * progress.size(), fed);

  const std::string note = encodeNote(key, std::string(size_t{1} << 20, 'n'));
  for (size_t fed = 0; reader.problem().empty() && fed <= ChildRecordReader::maxStreamBytes; fed += note.size()) {
    reader.feed(note.data(), note.size());
    while (reader.next()) {
    }
  }
  EXPECT_EQ(reader.problem(), "notes and results of more than " + std::to_string(ChildRecordReader::maxStreamBytes) +
                                  " bytes in all");
}

TEST_F(FloodBounds, ABaselinePastItsBoundsIsOneLineInBoundedMemory) {
  struct Case {
    size_t brackets;
    const char* why;
  };
  const std::vector<Case> cases = {
      {size_t{4} << 20, "not a validate report: nested deeper than 16 levels"},
      {size_t{40} << 20, "cannot read it: larger than 8 MiB, which no report is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    writeFile("baseline.json", std::string(c.brackets, '['));
    long peakKiB = 0;
    const Outcome result = runMeasured({"validate", library, "--baseline", "baseline.json"}, "", peakKiB);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, std::string("modhost: --baseline baseline.json: ") + c.why + "\n");
    EXPECT_LT(peakKiB, peakKiBAllowed);
    EXPECT_EQ(files(), std::vector<std::string>{"baseline.json"});
  }
}

}  // namespace
