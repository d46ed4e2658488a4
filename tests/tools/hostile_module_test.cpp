// A module that fights its host: it forges records, repeats stale progress, starts processes
// that would outlive modhost, takes memory without end, meets the system's limits, and modhost
// is ended by signals while it runs. Each row has the sound result: one line and exit 1 or 2
// (or the signal's own status), every file as it was, no temporary and no process left, and
// a bounded time.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/tools/modhost_run.h"

namespace {

using namespace modhost_run;
using Clock = std::chrono::steady_clock;

// A sanitizer would catch the crash itself and report it; here it must end the process.
const std::string sanitizersAside = "ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0 TSAN_OPTIONS=handle_segv=0 ";

// A process that is gone, or gone but for its entry in the table.
bool ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

class HostileModule : public ModhostRun {
 protected:
  void SetUp() override {
    ModhostRun::SetUp();
    pidFile = dir.string() + ".pids";
    fs::remove(pidFile);
    writeFile("old.wav", "an older render\n");
  }
  void TearDown() override {
    for (int pid : pids()) kill(pid, SIGKILL);
    fs::remove(pidFile);
    ModhostRun::TearDown();
  }

  std::vector<int> pids() const {
    std::vector<int> found;
    std::ifstream in(pidFile);
    for (int pid; in >> pid;) found.push_back(pid);
    return found;
  }
  // Every process the module's side started, the child itself included, ended within a second
  // of modhost's end.
  void expectNoProcessLeft() const {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    for (int pid : pids()) {
      while (!ended(pid) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(ended(pid)) << "process " << pid << " outlived modhost";
    }
  }
  std::string environment(const std::string& hostile) const {
    return sanitizersAside + "HOSTILE=" + hostile + " HOSTILE_PIDS=" + quoted(pidFile) + " ";
  }

  const std::string hostile = HOSTILE_LIBRARY_PATH;
  const std::string misdeeds = MISDEED_LIBRARY_PATH;
  std::string pidFile;
};

struct Row {
  const char* name;
  std::string prefix;               // before modhost on the shell's line, before the environment
  std::vector<std::string> extra;   // after the render's own options
  int exitCode;
  const char* message;              // a part of the one line on stderr; nullptr: none asked
  double mostSeconds;
};

TEST_F(HostileModule, ARenderAgainstAModuleThatFightsBackEndsSoundly) {
  const std::string before = snapshot();
  std::vector<Row> rows = {
      {"forge-result", "", {"--seconds", "3"}, 1, "the render gave a garbled record (a record without this run's key)", 5},
      // Repeated progress keeps nothing alive: the forged record spoils the stream anyway, and
      // the hang is a hang.
      {"stale-progress", "", {"--seconds", "3", "--timeout", "2"}, 1, "the render made no progress for 2 s: the module hung", 5},
      {"hang", "", {"--seconds", "3", "--timeout", "1"}, 1, "the render made no progress for 1 s: the module hung", 4},
      {"write-file", "ulimit -f 64;", {"--seconds", "3"}, 1, "the file size limit of 32 KiB (ulimit -f) was reached (SIGXFSZ)", 5},
  };
  if (!sanitized)
    rows.push_back({"leak", "", {"--memory-limit", "256M", "--seconds", "60"}, 1,
                    "its memory reached the limit of 256 MiB (--memory-limit)", 8});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> command = {"render", hostile, "-i", "sine:3", "-o", "old.wav"};
    command.insert(command.end(), row.extra.begin(), row.extra.end());
    // Beside the folder, which must hold only what it held.
    const std::string file = "HOSTILE_FILE=" + quoted(dir.string() + ".big") + " ";
    const auto started = Clock::now();
    const Outcome result = run(command, row.prefix + " " + environment(row.name) + file);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - started).count(), row.mostSeconds);
    EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
    if (row.message != nullptr) {
      EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    }
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(snapshot(), before) << "the old WAV replaced, or a temporary left";
    expectNoProcessLeft();
    fs::remove(dir.string() + ".big");
  }
}

// Processes the module starts are ended with its child, before modhost reports: a daemon that
// left the group and a writer that would keep the output pipe busy past --timeout alike.
TEST_F(HostileModule, NoProcessTheModuleStartsOutlivesTheRender) {
  for (const char* name : {"daemon", "writer"}) {
    SCOPED_TRACE(name);
    fs::remove(pidFile);
    const auto started = Clock::now();
    const Outcome result = run({"render", hostile, "-i", "sine:3", "-o", "new.wav", "--seconds", "1", "--timeout", "3", "-q"},
                               environment(name));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - started).count(), 3.0);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(pids().size(), 2u) << "the module's process and the one it started";
    expectNoProcessLeft();
    fs::remove(dir / "new.wav");
  }
}

// A file the caller left open in modhost (a shell's redirection) is modhost's, not the module's:
// the child has closed it before the library loads.
TEST_F(HostileModule, ADescriptorModhostInheritedIsClosedInTheChild) {
  writeFile("kept.txt", "the caller's\n");
  const std::string before = snapshot();
  const Outcome result = run({"render", hostile, "-i", "sine:3", "-o", "-", "--seconds", "0.1", "-q"},
                             "exec 7>>kept.txt 8<>kept.txt; " + environment("write-inherited"));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(snapshot(), before) << "the module wrote into a descriptor modhost inherited";
}

// Every ending signal, and SIGKILL, which leaves modhost no say: the child and all it started
// end with modhost; the old file stays, and (but after SIGKILL) no temporary is left.
TEST_F(HostileModule, EverySignalThatEndsModhostEndsItsChildToo) {
  const std::string before = snapshot();
  const struct {
    const char* name;
    int number;
  } signals[] = {{"INT", SIGINT},   {"TERM", SIGTERM}, {"HUP", SIGHUP},   {"QUIT", SIGQUIT}, {"ALRM", SIGALRM},
                 {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"XCPU", SIGXCPU}, {"XFSZ", SIGXFSZ}, {"KILL", SIGKILL}};
  for (const auto& signal : signals) {
    SCOPED_TRACE(signal.name);
    fs::remove(pidFile);
    const Outcome result = run({"render", hostile, "-i", "sine:3", "-o", "old.wav", "--seconds", "3", "--timeout", "20"},
                               environment("hang") + "timeout --preserve-status -s " + signal.name + " 0.5");
    EXPECT_EQ(result.exitCode, 128 + signal.number) << result.err;
    expectNoProcessLeft();
    if (signal.number != SIGKILL) {
      EXPECT_EQ(snapshot(), before) << "the old WAV replaced, or a temporary left";
    }
    for (const std::string& name : files())
      if (name != "old.wav") fs::remove(dir / name);
  }
}

// SIGKILL of modhost while the module's daemon, which left the child's group and session, runs:
// the child's keeper still ends both.
TEST_F(HostileModule, ADaemonOfTheModulesEndsWhenModhostIsKilled) {
  const Outcome result = run({"render", hostile, "-i", "sine:3", "-o", "old.wav", "--seconds", "3", "--timeout", "20"},
                             environment("daemon-hang") + "timeout --preserve-status -s KILL 0.5");
  EXPECT_EQ(result.exitCode, 128 + SIGKILL) << result.err;
  EXPECT_EQ(pids().size(), 2u) << "the module's process and its daemon";
  expectNoProcessLeft();
}

// A CPU time limit the user set (ulimit -t) is named as that limit, not as the module's crash.
TEST_F(HostileModule, ACpuTimeLimitIsNamedAsTheLimit) {
  const Outcome result = run({"info", misdeeds, "--timeout", "20"}, "ulimit -t 1; " + sanitizersAside + "MISDEED=hang-at-load");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("the CPU time limit of 1 s (ulimit -t) was reached (SIGXCPU)"), std::string::npos)
      << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// The options a Windows child takes do not exist on the command line: none of them makes modhost
// load the library in its own process (where this one would crash it), each is one line, exit 2.
TEST_F(HostileModule, TheChildsOwnOptionsAreNoOptions) {
  const std::vector<std::vector<std::string>> commands = {
      {"info", misdeeds, "--result-file", "x"},
      {"bench", misdeeds, "--result-file", "x"},
      {"render", misdeeds, "-o", "old.wav", "--result-file", "x"},
      {"render", misdeeds, "-o", "old.wav", "--output-handles", "3"},
      {"validate", misdeeds, "--run-check", "lifecycle.open-close"},
      {"validate", misdeeds, "--read-label"},
      // The one entry of a Windows child, asked for by hand.
      {"--isolated-operation", "info", "{\"path\": \"" + misdeeds + "\"}"},
  };
  const std::string before = snapshot();
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0] + " " + command.back());
    // The handshake's variable set by hand is no handshake either: it names no pipe.
    const Outcome result = run(command, sanitizersAside + "MISDEED=crash-at-load TANVELLE_ISOLATED_CHILD=3:" +
                                            std::string(32, 'a') + " ");
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_EQ(result.err.rfind("modhost: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("not expected"), std::string::npos) << "refused as options: " << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(snapshot(), before);
  }
}

}  // namespace
