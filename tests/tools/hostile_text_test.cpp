// What modhost shows of texts it did not write: patterns on its command line, labels a module
// gives, names of files and of the libraries a file imports. On a terminal they are shown, never
// sent (no control byte, no C1 control, nothing that is no UTF-8); in an SVG, JSON or JUnit
// report they leave the file well-formed. Patterns that would make a backtracking engine run
// for hours are answered at once, and names a child cannot open again are refused in one line.
#include <chrono>

#include "tests/tools/modhost_run.h"

namespace {

using namespace modhost_run;

// Why `text` is not safe to hand a terminal, or "" when it is: a control byte other than the
// line ends, a C1 control, or a byte that is no UTF-8.
std::string unsafeForATerminal(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t at = 0; at < text.size();) {
    const unsigned char lead = bytes[at];
    if (lead < 0x80) {
      if ((lead < 0x20 && lead != '\n') || lead == 0x7F) return "control byte " + std::to_string(lead) + " at " + std::to_string(at);
      ++at;
      continue;
    }
    const size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return "no UTF-8 at " + std::to_string(at);
    for (size_t k = 1; k < length; ++k)
      if ((bytes[at + k] & 0xC0) != 0x80) return "no UTF-8 at " + std::to_string(at);
    if (lead == 0xC2 && bytes[at + 1] < 0xA0) return "C1 control at " + std::to_string(at);
    at += length;
  }
  return "";
}

size_t lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

class HostileText : public ModhostRun {
 protected:
  // Runs modhost, timing it: none of these may take long whatever the text.
  Outcome timedRun(const std::vector<std::string>& arguments, const std::string& prefix = "",
                   const std::string& into = ">stdout.txt") const {
    const auto start = std::chrono::steady_clock::now();
    Outcome result = run(arguments, prefix, into);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0) << "took " << seconds << " s";
    EXPECT_EQ(unsafeForATerminal(result.out), "") << result.out;
    EXPECT_EQ(unsafeForATerminal(result.err), "") << result.err;
    return result;
  }
  // Whether python's strict parsers read the file: `xml` (expat) or `json`.
  bool parses(const char* kind, const std::string& name) const {
    const std::string program = std::string(kind) == "xml"
                                    ? "import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])"
                                    : "import sys, json; json.load(open(sys.argv[1], encoding='utf-8'))";
    const std::string command = "python3 -c " + quoted(program) + " " + quoted((dir / name).string()) + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
  }
  void expectOneLineRefusal(const Outcome& result, int exitCode, const std::string& part) const {
    EXPECT_EQ(result.exitCode, exitCode) << result.err;
    EXPECT_EQ(lines(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find(part), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }

  const std::string hostile = HOSTILE_TEXT_LIBRARY_PATH;
};

TEST_F(HostileText, FiltersThatWouldBacktrackForeverAreAnsweredAtOnce) {
  struct Case {
    std::string include;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {"(.*.*.*.*.*.*.*.*.*.*.*.*)*Z", 2, "modhost: no check matches the --include and --exclude given\n"},
      {"((((((((((.*)*)*)*)*)*)*)*)*)*.*)*Z", 2, "modhost: no check matches the --include and --exclude given\n"},
      {"(x+x+)+y", 2, "modhost: no check matches the --include and --exclude given\n"},
      {"(", 2, "modhost: --include: not a regular expression (missing ): (): (\n"},
      {"\x1b[31m(\x07", 2, "modhost: --include: not a regular expression (missing ]: [31m(\\x07): \\x1B[31m(\\x07\n"},
      {"a{1000}{1000}", 2, "modhost: --include: not a regular expression (bad repetition operator: {1000}{1000}): a{1000}{1000}\n"},
      {std::string(201, 'a'), 2, "modhost: --include: a pattern of 201 characters; at most 200 are allowed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.include);
    const Outcome result = timedRun({"validate", library, "--include", c.include});
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(files(), std::vector<std::string>{});
  }
  // The engine's own syntax still chooses as before.
  const Outcome listed = timedRun({"validate", library, "--include", "^multiplier[.]p", "--exclude", "pins$", "--list"});
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_EQ(listed.out.rfind("multiplier.product ", 0), 0u) << listed.out;
  EXPECT_EQ(lines(listed.out), 1u) << listed.out;
}

TEST_F(HostileText, AModulesLabelIsShownOnTheTerminalAndWellFormedInEveryReport) {
  const Outcome info = timedRun({"info", hostile});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("module 0: zb:Hostile\\x1B[31m\\x1B]0;title\\x07\\xC2\\x9B2J"), std::string::npos) << info.out;

  const Outcome validated = timedRun({"validate", hostile, "--include", "^exports[.]properties$", "--json", "report.json",
                                      "--junit", "report.xml"});
  // The label is no readable text, which exports.properties fails.
  EXPECT_EQ(validated.exitCode, 1) << validated.err;
  EXPECT_NE(validated.out.find("zb:Hostile\\x1B[31m"), std::string::npos) << validated.out;
  EXPECT_TRUE(parses("json", "report.json"));
  EXPECT_TRUE(parses("xml", "report.xml"));

  const Outcome listed = timedRun({"validate", hostile, "--all-modules", "--list"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
}

TEST_F(HostileText, FileNamesAndLabelsInAPlotLeaveItWellFormedXml) {
  // Control bytes and a byte that is no UTF-8 in the input's name, the plot's and the output's.
  const std::string input = "in\x1b[2J\x01\xff.wav", plot = "plot\x1b\x07\xfe.svg", output = "out\x1b]0;x\x07\xc0.wav";
  ASSERT_EQ(run({"render", library, "-i", "sine:440", "-o", input, "--seconds", "0.05", "-q"}).exitCode, 0);
  const Outcome rendered = timedRun({"render", hostile, "-i", input, "-i", "const:1", "-o", output, "--plot", plot});
  EXPECT_EQ(rendered.exitCode, 0) << rendered.err;
  EXPECT_NE(rendered.out.find("wrote out\\x1B]0;x\\x07\xEF\xBF\xBD.wav\n"), std::string::npos) << rendered.out;
  EXPECT_TRUE(parses("xml", plot));
  const std::string svg = contents(dir / plot);
  EXPECT_NE(svg.find("in\\x1B[2J\\x01"), std::string::npos);
}

TEST_F(HostileText, AnImportsNameIsShownNotSent) {
  const Outcome result = timedRun({"info", RENAMED_IMPORT_LIBRARY_PATH});
  expectOneLineRefusal(result, 2, "it imports lib\\x1B[31m\\x07\xEF\xBF\xBD" "absent_.so, which is not");
}

TEST_F(HostileText, ALibrarysNameIsShownNotSent) {
  for (const char* command : {"info", "validate", "bench"}) {
    SCOPED_TRACE(command);
    expectOneLineRefusal(timedRun({command, "missing\x1b[2J\n\xff.so"}), 2,
                         "modhost: cannot load missing\\x1B[2J\\x0A\xEF\xBF\xBD.so: ");
  }
}

TEST_F(HostileText, TheCommandLinesOwnWordsAreShownNotSent) {
  expectOneLineRefusal(timedRun({"info", library, "extra\x1b[2J\x07"}), 2, "extra\\x1B[2J\\x07");
  expectOneLineRefusal(timedRun({"in\x1b[2Jfo", library}), 2, "modhost: unknown command 'in\\x1B[2Jfo'");
  expectOneLineRefusal(timedRun({"bench", RENAMED_IMPORT_LIBRARY_PATH}), 2, "it imports lib\\x1B[31m\\x07");
}

TEST_F(HostileText, ASettingsNameWithALineBreakIsOneLine) {
  writeFile("old.wav", "an older render\n");
  const std::string before = snapshot();
  for (const std::string& setting : {std::string("F\nx=1"), std::string("Gain=1\x1b[2J")}) {
    SCOPED_TRACE(setting);
    const Outcome result = timedRun({"render", library, "-i", "const:1", "-o", "old.wav", "--set", setting});
    expectOneLineRefusal(result, 2, "NAME and VALUE hold no control characters");
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(HostileText, ALibraryTheChildCannotOpenAgainIsRefusedInOneLine) {
  // Pipes and devices by their own names are the library file check's, tested with it.
  struct Case {
    std::vector<std::string> arguments;
    std::string prefix, into;
    const char* message;
  };
  const std::string descriptor = "one of modhost's own descriptors, which the process that loads the library cannot open again";
  const Case cases[] = {
      {{"info", "/dev/stdin"}, "", "<" + quoted(library) + " >stdout.txt", descriptor.c_str()},
      {{"info", "/dev/stdin"}, "cat " + quoted(library) + " |", ">stdout.txt", descriptor.c_str()},
      {{"info", "/proc/self/fd/0"}, "", "<" + quoted(library) + " >stdout.txt", descriptor.c_str()},
      {{"validate", "/dev/fd/0"}, "", "<" + quoted(library) + " >stdout.txt", descriptor.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back() + " " + c.prefix + c.into);
    expectOneLineRefusal(timedRun(c.arguments, c.prefix, c.into), 2, c.message);
  }
  EXPECT_EQ(files(), std::vector<std::string>{});
}

}  // namespace
