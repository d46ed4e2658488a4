// The render's outputs against names that hide what they are and modules that fight back: two
// names of one file (a link, a hard link, a bind mount), standard output appended to, the
// descriptors of pipes by name, a folder removed while the run goes on, a result forged by the
// module and a process of its own that outlives the run. Each ends soundly: one line and exit 1
// or 2 with every file as it was, or the output whole where it was asked for.
#include <sys/mount.h>

#include <chrono>
#include <thread>

#include "tests/tools/modhost_run.h"

namespace {

using namespace modhost_run;

class OutputIdentity : public ModhostRun {
 protected:
  void TearDown() override {
    if (mounted) umount2((dir / "b").c_str(), MNT_DETACH);
    ModhostRun::TearDown();
  }
  // The WAV a plain render of `seconds` of a sine makes, for comparing outputs with.
  std::string referenceWav(const std::string& seconds = "0.1") {
    const Outcome made = run({"render", library, "-i", "sine:3", "--seconds", seconds, "-q", "-o", "reference.wav"});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    std::string wav = contents(dir / "reference.wav");
    fs::remove(dir / "reference.wav");
    return wav;
  }
  // A line for bash in the scratch folder, for what needs process substitution or pipes on
  // descriptors other than standard output; its exit status.
  int shell(const std::string& line) const {
    const std::string command = "cd " + quoted(dir.string()) + " && bash -c " + quoted(line);
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string modhost() const { return quoted(MODHOST_PATH); }

  const std::string misdeeds = OUTPUT_MISDEED_LIBRARY_PATH;
  bool mounted = false;
};

// Two names of one file are one output, found by device and inode (of the file, or of the
// folder a new one goes in), never by spelling.
TEST_F(OutputIdentity, TwoNamesOfOneFileAreRefusedBeforeAnythingRuns) {
  fs::create_directories(dir / "d");
  fs::create_symlink("d", dir / "s");
  writeFile("d/old.wav", "an older render\n");
  fs::create_hard_link(dir / "d" / "old.wav", dir / "hard.wav");
  fs::copy_file(library, dir / "lib.so");
  fs::create_hard_link(dir / "lib.so", dir / "lib-again.so");
  mounted = ::mount((dir / "d").c_str(), (fs::create_directories(dir / "b"), (dir / "b").c_str()), nullptr, MS_BIND,
                    nullptr) == 0;
  struct Case {
    std::vector<std::string> outputs;
    const char* message;
    bool needsMount;
  };
  const Case cases[] = {
      {{"-o", "d/n.wav", "--plot", "s/n.wav"}, "--plot s/n.wav is the same file as -o d/n.wav", false},
      {{"-o", "d/n.wav", "--plot", "b/n.wav"}, "--plot b/n.wav is the same file as -o d/n.wav", true},
      {{"-o", "d/old.wav", "--plot", "b/old.wav"}, "--plot b/old.wav is the same file as -o d/old.wav", true},
      {{"-o", "hard.wav", "--plot", "d/old.wav"}, "--plot d/old.wav is the same file as -o hard.wav", false},
      {{"-o", "lib-again.so"}, "-o lib-again.so is the same file as the library lib.so", false},
  };
  const std::string before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputs[1] + " " + (c.outputs.size() > 2 ? c.outputs[3] : ""));
    if (c.needsMount && !mounted) continue;  // a bind mount needs root in a namespace that allows it
    std::vector<std::string> arguments = {"render", "lib.so", "-i", "sine:3", "--seconds", "0.1"};
    arguments.insert(arguments.end(), c.outputs.begin(), c.outputs.end());
    const Outcome result = run(arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, "modhost: " + std::string(c.message) + "\n");
    EXPECT_EQ(snapshot(), before);
  }
  if (!mounted) GTEST_SKIP() << "no bind mount could be made; the other rows passed";
}

// Standard output appended to, or past its start, gets the WAV as a stream after what it holds;
// the file it appends to named as an output too is refused.
TEST_F(OutputIdentity, StandardOutputAppendedToGetsTheWholeWavAfterWhatItHolds) {
  const std::string wav = referenceWav();
  writeFile("notes.txt", "kept\n");
  writeFile("x.wav", "an older render\n");
  struct Case {
    const char* output;
    const char* into;
    const char* file;
    std::string expected;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {"-", ">>new.wav", "new.wav", wav, 0, ""},
      {"-", ">>notes.txt", "notes.txt", "kept\n" + wav, 0, ""},
      {"x.wav", ">>x.wav", "x.wav", "an older render\n", 2,
       "modhost: -o x.wav is the same file as standard output, which appends to it: name one or the other\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " " + c.into);
    const Outcome result =
        run({"render", library, "-i", "sine:3", "--seconds", "0.1", "-q", "-o", c.output}, "", c.into);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(contents(dir / c.file), c.expected);
  }
  // Past its start without appending: after the bytes before it.
  ASSERT_EQ(shell("{ echo head; " + modhost() + " render " + quoted(library) +
                  " -i sine:3 --seconds 0.1 -q -o -; } >shared.bin"),
            0);
  EXPECT_EQ(contents(dir / "shared.bin"), "head\n" + wav);
  EXPECT_EQ(files(), (std::vector<std::string>{"new.wav", "notes.txt", "shared.bin", "x.wav"}));
}

// /dev/fd/N and /dev/stdout of pipes are written through, as process substitution
// and shell pipelines give them.
TEST_F(OutputIdentity, DescriptorsOfPipesByNameAreWrittenThrough) {
  const std::string wav = referenceWav();
  const std::string render = modhost() + " render " + quoted(library) + " -i sine:3 --seconds 0.1 -q -o ";
  const std::string lines[] = {
      render + ">(cat >got.wav); wait $!",
      render + "/dev/fd/3 3>&1 >/dev/null | cat >got.wav",
      render + "/dev/stdout | cat >got.wav",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    fs::remove(dir / "got.wav");
    EXPECT_EQ(shell("set -o pipefail; " + line), 0);
    // A process substitution's reader may finish just after the shell.
    for (int wait = 0; wait < 50 && contents(dir / "got.wav").size() < wav.size(); ++wait) usleep(20000);
    EXPECT_EQ(contents(dir / "got.wav"), wav);
  }
  EXPECT_EQ(shell(render + "/dev/fd/7 2>err.txt"), 1);
  EXPECT_EQ(contents(dir / "err.txt"), "modhost: cannot write /dev/fd/7: no such descriptor is open\n");
}

// Standard error, by its name or as the very file or pipe it is, would mix modhost's messages
// into the WAV: refused before anything runs. Standard output joined to it stays an output.
TEST_F(OutputIdentity, StandardErrorIsRefusedAsAnOutput) {
  const std::string render = modhost() + " render " + quoted(library) + " -i sine:3 --seconds 0.1 -q -o ";
  struct Case {
    std::string line;
    const char* output;
  };
  const Case cases[] = {
      {render + "/dev/stderr 2>err.txt", "/dev/stderr"},
      {render + "/proc/self/fd/2 2>err.txt", "/proc/self/fd/2"},
      {render + "err.txt 2>err.txt", "err.txt"},
      {render + "/dev/fd/5 2>err.txt 5>&2", "/dev/fd/5"},
      {"{ " + render + "/dev/fd/5 5>&2; } 2>&1 | cat >err.txt", "/dev/fd/5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fs::remove(dir / "err.txt");
    EXPECT_EQ(shell("set -o pipefail; " + c.line), 2);
    EXPECT_EQ(contents(dir / "err.txt"), "modhost: -o " + std::string(c.output) +
                                             " is standard error, which modhost's messages go to: name another file\n");
  }
  const std::string wav = referenceWav();
  fs::remove(dir / "err.txt");
  EXPECT_EQ(shell(render + "- >both.bin 2>&1"), 0);
  EXPECT_EQ(contents(dir / "both.bin"), wav);
  EXPECT_EQ(files(), (std::vector<std::string>{"both.bin"}));
}

// Two files rewritten in place (each a hard link), the second taken away while the render
// runs: its rewrite fails, and the first, already rewritten, gets its old bytes back under
// every name it has.
TEST_F(OutputIdentity, AFailedRewriteInPlaceUndoesTheOneBefore) {
  writeFile("old.wav", "an older render\n");
  writeFile("old.svg", "an older plot\n");
  fs::create_hard_link(dir / "old.wav", dir / "other.wav");
  fs::create_hard_link(dir / "old.svg", dir / "other.svg");
  const Outcome result = run({"render", misdeeds, "-i", "sine:3", "--seconds", "2", "-o", "old.wav", "--plot", "old.svg"},
                             "OUTPUT_MISDEED=remove-file REMOVE_FILE=" + quoted((dir / "old.svg").string()));
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(result.err, "modhost: cannot write old.svg: No such file or directory\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(contents(dir / "old.wav"), "an older render\n");
  EXPECT_TRUE(fs::equivalent(dir / "old.wav", dir / "other.wav"));
  EXPECT_EQ(contents(dir / "other.svg"), "an older plot\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"old.wav", "other.svg", "other.wav"}));
}

// A module that ends the render early, forging the record that says all went well, or takes
// away the plot's folder: the parent's own look at the outputs fails the run, and nothing is
// replaced.
TEST_F(OutputIdentity, OutputsAreCommittedOnlyWhenTheParentSeesEveryOneComplete) {
  fs::create_directories(dir / "plots");
  writeFile("old.wav", "an older render\n");
  writeFile("plots/old.svg", "an older plot\n");
  struct Case {
    const char* misdeed;
    std::vector<std::string> outputs;
    const char* message;  // a part of the one line
  };
  const Case cases[] = {
      {"forge-result", {"-o", "old.wav"}, "the render"},
      {"forge-result", {"-o", "old.wav", "--plot", "plots/old.svg"}, "the render"},
      {"remove-folder", {"-o", "old.wav", "--plot", "gone/new.svg"}, "cannot write gone/new.svg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.misdeed);
    const std::string before = snapshot();
    fs::create_directories(dir / "gone");
    std::vector<std::string> arguments = {"render", misdeeds, "-i", "sine:3", "--seconds", "2", "--timeout", "5"};
    arguments.insert(arguments.end(), c.outputs.begin(), c.outputs.end());
    const Outcome result =
        run(arguments, "OUTPUT_MISDEED=" + std::string(c.misdeed) + " REMOVE_FOLDER=" + quoted((dir / "gone").string()));
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
    if (fs::exists(dir / "gone")) {
      EXPECT_TRUE(fs::is_empty(dir / "gone"));
      fs::remove(dir / "gone");
    }
    EXPECT_EQ(snapshot(), before) << "an old file replaced, or a temporary left";
  }
}

// A process the module started, still holding the descriptors it inherited, cannot reach the
// committed outputs: what it writes later lands in nothing anyone reads.
TEST_F(OutputIdentity, AProcessTheModuleLeftBehindCannotRewriteACommittedOutput) {
  const Outcome reference = run({"render", library, "-i", "sine:3", "--seconds", "2", "-q", "-o", "reference.wav",
                                 "--plot", "reference.svg"});
  ASSERT_EQ(reference.exitCode, 0) << reference.err;
  const Outcome result = run({"render", misdeeds, "-i", "sine:3", "--seconds", "2", "-q", "-o", "out.wav", "--plot",
                              "out.svg"},
                             "OUTPUT_MISDEED=daemon DAEMON_DONE=" + quoted((dir / "daemon.done").string()));
  // Ended with the render, or left to do its worst: either way it has had its chance by now.
  for (int wait = 0; wait < 100 && !fs::exists(dir / "daemon.done"); ++wait) usleep(20000);
  if (result.exitCode == 0) {
    EXPECT_EQ(contents(dir / "out.wav"), contents(dir / "reference.wav"));
    EXPECT_NE(contents(dir / "out.svg").find("</svg>"), std::string::npos);
  } else {
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
  }
  for (const std::string& name : files()) EXPECT_EQ(name.rfind(".mh-", 0), std::string::npos) << name;
}

}  // namespace
