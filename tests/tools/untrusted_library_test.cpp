// Module code modhost cannot trust, run as a user would run it: a library that exits, aborts,
// hangs or stops itself, at load or in a process call, or prints where modhost's own output
// goes. Each is a reported result: one line, exit 1, and every file as it was.
#include "tests/tools/modhost_run.h"

namespace {

using namespace modhost_run;

// A sanitizer would catch the crash itself and report it; here it must end the process.
const std::string sanitizersAside = "ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0 TSAN_OPTIONS=handle_segv=0 ";

class UntrustedLibrary : public ModhostRun {
 protected:
  const std::string misdeeds = MISDEED_LIBRARY_PATH;
};

TEST_F(UntrustedLibrary, AModuleThatEndsOrStopsTheRenderIsAReportedResult) {
  writeFile("old.wav", "an older render\n");
  const std::string before = snapshot();
  struct Case {
    const char* misdeed;
    const char* message;  // a part of the one line on stderr
  };
  const Case cases[] = {
      {"exit", "the render ended with exit status 0 before it was done: the module ended the process"},
      {"exit-3", "the render ended with exit status 3 before it was done: the module ended the process"},
      {"abort", "the render ended with signal 6 (Aborted): the module crashed"},
      {"hang", "the render made no progress for 2 s: the module hung"},
      {"stop", "the render made no progress for 2 s: the module hung"},
      // The records' channel lies far above the descriptors a module closes: the child still
      // tells that its outputs went with them.
      {"close-all", "cannot write old.wav"},
      {"exit-at-load", "the render ended with exit status 0 before it was done"},
      {"crash-at-load", "the render ended with signal 11 (Segmentation fault): the module crashed"},
      {"hang-at-load", "the render made no progress for 2 s: the module hung"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.misdeed);
    const Outcome result = run({"render", misdeeds, "-i", "sine:3", "-o", "old.wav", "--plot", "new.svg",
                                "--seconds", "3", "--timeout", "2"},
                               sanitizersAside + "MISDEED=" + c.misdeed);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(snapshot(), before) << "the old WAV replaced, or a temporary left";
  }
}

TEST_F(UntrustedLibrary, LoadingALibraryRunsItsCodeOnlyInAChild) {
  struct Case {
    std::vector<std::string> command;
    const char* misdeed;
    const char* message;
  };
  const Case cases[] = {
      {{"info"}, "exit-at-load", "the library ended the process while loading: exit status 0"},
      {{"info"}, "crash-at-load", "the library crashed while loading: signal 11"},
      {{"info", "--timeout", "1"}, "hang-at-load", "the library hung while loading: no result within 1 s"},
      {{"validate"}, "exit-at-load", "loading the library ended the process: exit status 0"},
      {{"validate"}, "crash-at-load", "loading the library crashed: signal 11"},
      {{"validate", "--timeout", "1"}, "hang-at-load", "loading the library hung: no result within 1 s"},
      {{"bench"}, "exit-at-load", "the bench run ended with exit status 0 before it was done"},
      {{"bench", "--timeout", "1"}, "hang-at-load", "the bench run gave no result within 1 s: the module hung"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {c.command[0], misdeeds};
    arguments.insert(arguments.end(), c.command.begin() + 1, c.command.end());
    SCOPED_TRACE(std::string(c.misdeed) + " " + c.command[0]);
    const Outcome result = run(arguments, sanitizersAside + "MISDEED=" + c.misdeed);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

// The library's header is read before any child loads it: a file no loader should be given is
// one line, exit 2, from every command, and nothing hangs or crashes on the way.
TEST_F(UntrustedLibrary, AFileThatIsNoLoadableLibraryIsNamedBeforeAnythingLoadsIt) {
  const std::string whole = contents(library);
  writeFile("truncated.so", whole.substr(0, whole.size() / 3));
  std::string otherMachine = whole;
  otherMachine[18] = '\xb7';  // e_machine: AArch64
  otherMachine[19] = '\0';
  writeFile("aarch64.so", otherMachine);
  writeFile("notes.txt", "not a library\n");
  ASSERT_EQ(mkfifo((dir / "fifo.so").c_str(), 0644), 0);
  fs::create_directory(dir / "folder.so");
  const struct {
    const char* file;
    const char* problem;
  } files[] = {
      {"truncated.so", "it is truncated: "},
      {"aarch64.so", "it is an ELF library for another machine (ARM aarch64)"},
      {"notes.txt", "it is not a library (no ELF or PE header)"},
      {"fifo.so", "it is a FIFO, not a library file"},
      {"folder.so", "it is a directory, not a library file"},
      {"missing.so", "No such file or directory"},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"info"}, {"validate"}, {"bench"}, {"render", "-i", "sine:3", "-o", "out.wav", "--seconds", "0.1"}};
  const std::string before = snapshot();
  for (const auto& file : files)
    for (const auto& command : commands) {
      SCOPED_TRACE(std::string(file.file) + " " + command[0]);
      std::vector<std::string> arguments = {command[0], file.file};
      arguments.insert(arguments.end(), command.begin() + 1, command.end());
      const Outcome result = run(arguments, "timeout 20");
      EXPECT_EQ(result.exitCode, 2);
      EXPECT_EQ(result.err.rfind(std::string("modhost: cannot load ") + file.file + ": " + file.problem, 0), 0u)
          << result.err;
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
  EXPECT_EQ(snapshot(), before);
}

// What a module prints is marked as its own on standard error, and never lands in a WAV or a
// report written to standard output.
TEST_F(UntrustedLibrary, WhatAModulePrintsNeverReachesModhostsOutputs) {
  const Outcome wav = run({"render", misdeeds, "-i", "sine:3", "-o", "-", "--seconds", "1.1", "-q"}, "MISDEED=print");
  EXPECT_EQ(wav.exitCode, 0) << wav.err;
  EXPECT_EQ(wav.out.rfind("RIFF", 0), 0u);
  EXPECT_EQ(wav.out.find("misdeed library on"), std::string::npos) << "module output in the WAV";
  EXPECT_NE(wav.err.find("modhost: module output: misdeed library on standard output in a process call"),
            std::string::npos);
  EXPECT_NE(wav.err.find("modhost: module output: misdeed library on standard error in a process call"),
            std::string::npos);

  const Outcome report = run({"validate", misdeeds, "--include", "^exports", "--json", "-"}, "MISDEED=print-at-load");
  EXPECT_EQ(report.out.rfind("{", 0), 0u) << report.out;
  EXPECT_EQ(report.out.find("misdeed library on"), std::string::npos) << "module output in the report";
  EXPECT_NE(report.err.find("modhost: module output: misdeed library on standard output at load"), std::string::npos);

  const Outcome info = run({"info", misdeeds}, "MISDEED=print-at-load");
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_EQ(info.out.find("misdeed library on"), std::string::npos);
  EXPECT_NE(info.err.find("modhost: module output: misdeed library on standard error at load"), std::string::npos);
}

}  // namespace
