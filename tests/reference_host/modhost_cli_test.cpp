// The built modhost binary, run as a user would: bad command lines and files give one line on
// stderr and the documented exit code, and leave no file behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Checks the modhost binary from outside, through a shell command, and judges it by exit code, the
// two output streams and the files it leaves. The fixture gives each test an empty directory;
// run() works inside it, gathers an Outcome and deletes its own capture files, so that files()
// then lists just what the test and modhost put there. Tests write their input files first, then
// run, then compare. An exit code of -1 means the command did not end by a normal exit.
struct Outcome {
  int exitCode;
  std::string out, err;
};

// Single quotes keep the shell from reading anything inside them, so just the quote itself needs
// care: it closes the text, adds an escaped quote and opens it again. it's becomes 'it'\''s', and
// an empty argument becomes '' and still counts as one.
std::string quoted(const std::string& argument) {
  std::string text = "'";
  for (char c : argument) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// A file that is missing or empty gives an empty text, not an error.
std::string contents(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ModhostCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's
    // directories.
    dir = fs::temp_directory_path() / ("modhost-cli-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, so a directory left by an interrupted run is cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  Outcome run(const std::vector<std::string>& arguments) const {
    // The cd lets relative names such as out.wav resolve in the test's directory, so the binary
    // and library paths must not depend on the directory the test was started in.
    std::string command = "cd " + quoted(dir.string()) + " && " + quoted(MODHOST_PATH);
    for (const std::string& argument : arguments) command += " " + quoted(argument);
    command += " >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    // Both captures are read here, before the removals below.
    Outcome result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents(dir / "stdout.txt"), contents(dir / "stderr.txt")};
    fs::remove(dir / "stdout.txt");
    fs::remove(dir / "stderr.txt");
    return result;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Directory iteration has no promised order; sorting lets callers compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir;
  const std::string library = TANVELLE_LIBRARY_PATH;
};

TEST_F(ModhostCli, BadInputGivesOneLineAndTheExitCode) {
  {
    // The inner scope closes the stream, so the text is on disk before modhost runs.
    std::ofstream text(dir / "notes.txt");
    text << "not audio\n";
  }
  // Later cases read this mono 44100 Hz file, so the test stops here if it cannot be made.
  ASSERT_EQ(run({"render", library, "-i", "sine:3", "-o", "mono.wav", "--seconds", "0.1"}).exitCode, 0);
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;  // a part of the one line on stderr
  };
  // Code 2 covers bad arguments and libraries that cannot be used; code 1 covers audio files,
  // outputs and module numbers that fail once the command line is accepted.
  const std::vector<Case> cases = {
      {{}, 2, "subcommand"},
      {{"play", library}, 2, "subcommand"},
      {{"info"}, 2, "LIB is required"},
      {{"info", "missing.so"}, 2, "cannot load missing.so"},
      {{"info", "notes.txt"}, 2, "cannot load notes.txt"},
      {{"info", NO_EXPORTS_LIBRARY_PATH}, 2, "lacks getModuleProperties"},
      {{"render", library, "-i", "sine:3"}, 2, "--output is required"},
      {{"render", NO_EXPORTS_LIBRARY_PATH, "-i", "sine:3", "-o", "out.wav"}, 2, "is not a module library"},
      {{"render", "missing.so", "-i", "sine:3", "-o", "out.wav"}, 2, "cannot load missing.so"},
      {{"render", library, "-i", "sin:3", "-o", "out.wav"}, 2, "-i sin:3: unknown source 'sin'"},
      {{"render", library, "-i", "sine:abc", "-o", "out.wav"}, 2, "bad frequency 'abc'"},
      {{"render", library, "-i", "sine:3@0,const:0", "-o", "out.wav"}, 2, "needs a start time"},
      {{"render", library, "-i", "sine:3", "-o", "out.wav", "--block", "0"}, 2, "--block"},
      {{"render", library, "-i", "sine:3", "-o", "out.wav", "--block", "many"}, 2, "--block"},
      {{"render", library, "-i", "sine:3", "-o", "out.wav", "--rate", "-44100"}, 2, "--rate"},
      {{"render", library, "-i", "sine:3", "-o", "out.wav", "--seconds", "0"}, 2, "--seconds"},
      {{"render", library, "-i", "sine:3", "-o", "out.wav", "--plot", "out.wav"}, 2, "name the same file"},
      {{"render", library, "-i", "missing.wav", "-o", "out.wav"}, 1, "cannot read missing.wav"},
      {{"render", library, "-i", "notes.txt", "-o", "out.wav"}, 1, "cannot read notes.txt"},
      {{"render", library, "-i", "mono.wav@2", "-o", "out.wav"}, 1, "mono.wav has 1 channel, not 2"},
      {{"render", library, "-i", "mono.wav", "-o", "out.wav", "--rate", "48000"}, 1, "mono.wav is at 44100 Hz"},
      {{"render", library, "-i", "sine:3", "-o", "no/such/dir/out.wav"}, 1, "cannot write no/such/dir/out.wav"},
      {{"render", library, "-i", "sine:3", "-o", "."}, 1, "cannot write .: it is a directory"},
      {{"render", library, "-i", "sine:3", "-o", "out.wav", "--plot", "no/such/plot.svg"}, 1, "cannot write no/such/plot.svg"},
      {{"render", library, "-i", "sine:3", "-o", "out.wav", "--module", "1"}, 1, "creates no instance of module 1"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& argument : c.arguments) line += argument + " ";
    SCOPED_TRACE(line);
    const Outcome result = run(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    // Searching backwards from position 0 can match just at the start, so this tests the prefix.
    EXPECT_EQ(result.err.rfind("modhost: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    // The cases share one directory, so a file left by one also fails those after it.
    EXPECT_EQ(files(), (std::vector<std::string>{"mono.wav", "notes.txt"}));
  }
}

TEST_F(ModhostCli, ARenderThatFailsLeavesTheOldOutputAlone) {
  {
    std::ofstream old(dir / "out.wav");
    old << "an older render\n";
  }
  // The first input is good and the second missing, so the failure comes from a later input.
  const Outcome result = run({"render", library, "-i", "sine:3", "-i", "missing.wav", "-o", "out.wav"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(contents(dir / "out.wav"), "an older render\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"out.wav"}));
}

TEST_F(ModhostCli, RenderWritesTheWavAndPlotAndPrintsTheTimeline) {
  const Outcome result = run({"render", library, "-i", "sine:440:0.3", "-i", "sine:30:0.3@0,const:0@1", "-o", "ring.wav",
                          "--seconds", "2", "--plot", "ring.svg"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(files(), (std::vector<std::string>{"ring.svg", "ring.wav"}));
  // 44 bytes of header (with the fact chunk of a float WAV, more) and 88200 floats.
  EXPECT_GE(fs::file_size(dir / "ring.wav"), 88200u * 4u + 44u);
  EXPECT_NE(result.out.find("host: input 2 (pin 2) is ChangedOnce (1)"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("module asked to idle"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("ChangedOnce (1) 1.000-2.000 s"), std::string::npos) << result.out;
  const std::string svg = contents(dir / "ring.svg");
  EXPECT_NE(svg.find("input 2: sine:30:0.3@0,const:0@1"), std::string::npos);
  // The switch to zero is at 1 s; idling follows about 45 ms later.
  EXPECT_NE(svg.find("idle from 1.0449 s"), std::string::npos);
  // The closing tag and its newline are 7 characters, so this holds when the file ends with them
  // and was not cut short.
  EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
}

TEST_F(ModhostCli, InfoListsThePins) {
  const Outcome result = run({"info", library});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("module 0: zb:Tanvelle"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Zimbrovak Tanvelle v1.2"), std::string::npos);
  // The spaces are part of the match, so a change of column width fails here too.
  EXPECT_NE(result.out.find("Output       output    AudioStream"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Input        input     AudioStream  \"0\"       Repeat | 0x40"), std::string::npos);
}

}  // namespace
