// The built modhost binary, run as a user would, and as a careless or hostile one: bad command
// lines, files and libraries give one line on stderr and the documented exit code, and leave
// every file as it was (bytes, mode, inode, link); outputs that are devices, FIFOs, links or
// hard-linked files are written through.
#include "tests/tools/modhost_run.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace modhost_run;

class ModhostCli : public ModhostRun {};

TEST_F(ModhostCli, BadInputGivesOneLineAndTheExitCodeAndChangesNoFile) {
  writeFile("notes.txt", "not audio\n");
  writeFile("list.json", "[1, 2]\n");
  writeFile("nameless.json", R"({"checks": [{"name": "exports.properties"}, {"result": "passed"}]})");
  writeFile("words.json", R"({"checks": [{"name": "performance.budget",
                                          "measurements": {"ns_per_sample.inputs2.block64": "fast"}}]})");
  writeFile("old.wav", "an older render\n");
  writeFile("kept.svg", "an older plot\n", fs::perms::owner_read | fs::perms::group_read);
  fs::copy_file(library, dir / "lib.so");
  fs::create_symlink("loop-b.wav", dir / "loop-a.wav");
  fs::create_symlink("loop-a.wav", dir / "loop-b.wav");
  fs::create_symlink("gone/out.wav", dir / "nowhere.wav");
  ASSERT_EQ(run({"render", library, "-i", "sine:3", "-o", "mono.wav", "--seconds", "0.1"}).exitCode, 0);
  const std::string odd = ODD_LIBRARY_PATH, crashing = CRASHES_IN_PROCESS_LIBRARY_PATH;
  // A sanitizer would catch the crash itself and report it; here it must end the process.
  const std::string crashes = "ASAN_OPTIONS=handle_segv=0:detect_leaks=0 TSAN_OPTIONS=handle_segv=0";
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;  // a part of the one line on stderr
    std::string prefix = "";
    std::string into = ">stdout.txt";
  };
  const std::vector<Case> cases = {
      // The command line.
      {{}, 2, "a command is required: info, render, bench, validate, replay, fuzz or compare"},
      {{"play", library}, 2, "unknown command 'play'"},
      {{"info"}, 2, "LIB is required"},
      {{"render", library, "-i", "sine:3"}, 2, "--output is required"},
      {{"render", library, "-i", "sine:3", "-o", ""}, 2, "-o: names no file"},
      // Numbers: NaN, infinity, garbage and the range, each said shortly.
      {{"render", library, "-i", "sine:3", "-o", "out.wav", "--block", "0"}, 2, "--block: 0 must be between 1 and 1048576"},
      {{"render", library, "-i", "sine:3", "-o", "out.wav", "--block", "many"}, 2, "--block: 'many' is not a whole number"},
      {{"render", library, "-i", "sine:3", "-o", "out.wav", "--block", "64x"}, 2, "--block: '64x' is not a whole number"},
      {{"render", library, "-i", "sine:3", "-o", "out.wav", "--rate", "-44100"}, 2, "--rate: -44100 must be between 1 and 1000000"},
      {{"render", library, "-i", "sine:3", "-o", "out.wav", "--rate", "abc"}, 2, "--rate: 'abc' is not a whole number"},
      {{"render", library, "-i", "sine:3", "-o", "out.wav", "--seconds", "0"}, 2, "--seconds: 0 must be between 1e-06 and 3600"},
      {{"render", library, "-i", "sine:3", "-o", "out.wav", "--seconds", "nan"}, 2, "--seconds: 'nan' is not a number"},
      {{"render", library, "-i", "sine:3", "-o", "out.wav", "--seconds", "1e400"}, 2, "--seconds: 1e400 must be between"},
      {{"render", library, "-i", "sine:3", "-o", "out.wav", "--seconds", "inf"}, 2, "--seconds: inf must be between"},
      {{"validate", library, "--timeout", "nan"}, 2, "--timeout: 'nan' is not a number"},
      {{"validate", library, "--budget", "nan"}, 2, "--budget: 'nan' is not a number"},
      {{"validate", library, "--budget", "0"}, 2, "--budget: 0 must be between 0.001 and 100"},
      {{"validate", library, "--budget", "inf"}, 2, "--budget: inf must be between 0.001 and 100"},
      {{"validate", library, "--tolerance", "25%"}, 2, "--tolerance: '25%' is not a number"},
      {{"validate", library, "--tolerance", "-1"}, 2, "--tolerance: -1 must be between 0 and 1e+06"},
      // Patterns the regular-expression engine would recurse through to the end of its stack.
      {{"validate", library, "--include", std::string(5000, '(') + "a" + std::string(5000, ')')}, 2,
       "--include: a pattern of 10001 characters; at most 200 are allowed"},
      {{"validate", library, "--exclude", std::string(11, '(') + "a" + std::string(11, ')')}, 2,
       "--exclude: groups nested 11 deep; at most 10 are allowed"},
      // A report that cannot be written is a file's failure.
      {{"validate", library, "--include", "^exports.properties$", "--json", "/proc/version"}, 1,
       "cannot write /proc/version"},
      {{"info", library, "--timeout", "-1"}, 2, "--timeout: -1 must be between"},
      {{"render", library, "-i", "const:1e39", "-o", "out.wav"}, 2, "-i const:1e39: bad value '1e39': must be between"},
      {{"render", library, "-i", "sin:3", "-o", "out.wav"}, 2, "-i sin:3: unknown source 'sin'"},
      {{"render", library, "-i", "sine:abc", "-o", "out.wav"}, 2, "bad frequency 'abc': not a number"},
      {{"render", library, "-i", "sine:3@0,const:0", "-o", "out.wav"}, 2, "needs a start time"},
      {{"render", library, "-i", "const:0.1@0,const:0.2@1e300", "-o", "out.wav"}, 2,
       "modhost: -i const:0.1@0,const:0.2@1e300: switches at 1e+300 s, at or after the render's end (2 s)\n"},
      // Outputs that are something the run reads, or another output, by identity.
      {{"render", library, "-i", "sine:3", "-o", "out.wav", "--plot", "./out.wav"}, 2,
       "--plot ./out.wav is the same file as -o out.wav"},
      {{"render", library, "-i", "mono.wav", "-o", "./mono.wav"}, 2, "-o ./mono.wav is the same file as the input mono.wav"},
      {{"render", library, "-i", "sine:3@0,mono.wav@1@0.05", "-o", "out.wav", "--plot", "mono.wav"}, 2,
       "--plot mono.wav is the same file as the input mono.wav"},
      {{"render", "lib.so", "-i", "sine:3", "-o", "../" + dir.filename().string() + "/lib.so"}, 2,
       "is the same file as the library lib.so"},
      {{"validate", "lib.so", "--json", "./lib.so"}, 2, "--json ./lib.so is the same file as the library lib.so"},
      {{"validate", library, "--baseline", "last.json", "--junit", "./last.json"}, 2,
       "--junit ./last.json is the same file as the baseline last.json: write the report to another file"},
      // Baselines that are no report of a run, or not one it could compare with.
      {{"validate", library, "--baseline", "missing.json"}, 2, "--baseline missing.json: cannot read it: No such file"},
      {{"validate", library, "--baseline", "."}, 2, "--baseline .: cannot read it: Is a directory"},
      {{"validate", library, "--baseline", "notes.txt"}, 2, "--baseline notes.txt: not JSON"},
      {{"validate", library, "--baseline", "/dev/zero"}, 2, "--baseline /dev/zero: cannot read it: larger than 8 MiB"},
      {{"validate", library, "--baseline", "list.json"}, 2, "--baseline list.json: not a validate report (it has no \"checks\" list)"},
      {{"validate", library, "--baseline", "nameless.json"}, 2, "--baseline nameless.json: check 2 has no name"},
      {{"validate", library, "--baseline", "words.json"}, 2,
       "--baseline words.json: check 1 (performance.budget): ns_per_sample.inputs2.block64 is not a finite number"},
      {{"render", library, "-i", "sine:3", "-o", "-", "--plot", "-"}, 2, "--plot - and -o - both name standard output"},
      {{"render", library, "-i", "sine:3", "-o", "-", "--plot", "/dev/stdout"}, 2,
       "--plot /dev/stdout and -o - both name standard output"},
      {{"render", library, "-i", "mono.wav", "-o", "-"}, 2, "-o - is the same file as the input mono.wav", "", ">>mono.wav"},
      // Standard output closed when modhost starts: nothing may be written to it.
      {{"render", library, "-i", "sine:3", "-o", "-"}, 2, "-o -: standard output is closed", "", ">&-"},
      {{"validate", library, "--json", "-"}, 2, "--json -: standard output is closed", "", ">&-"},
      // Outputs modhost may not write.
      {{"render", library, "-i", "sine:3", "-o", "kept.svg"}, 1, "cannot write kept.svg: it is read-only"},
      {{"render", library, "-i", "sine:3", "-o", "no/such/dir/out.wav"}, 1, "cannot write no/such/dir/out.wav"},
      {{"render", library, "-i", "sine:3", "-o", "."}, 1, "cannot write .: it is a directory"},
      {{"render", library, "-i", "sine:3", "-o", "out.wav", "--plot", "no/such/plot.svg"}, 1, "cannot write no/such/plot.svg"},
      {{"render", library, "-i", "sine:3", "-o", "loop-a.wav"}, 1, "cannot write loop-a.wav: Too many levels of symbolic links"},
      {{"render", library, "-i", "sine:3", "-o", "nowhere.wav"}, 1, "cannot write nowhere.wav: No such file or directory"},
      // Libraries and sources that cannot be used.
      {{"info", "missing.so"}, 2, "cannot load missing.so"},
      {{"info", "notes.txt"}, 2, "cannot load notes.txt"},
      {{"info", NO_EXPORTS_LIBRARY_PATH}, 2, "lacks getModuleProperties"},
      {{"render", NO_EXPORTS_LIBRARY_PATH, "-i", "sine:3", "-o", "out.wav"}, 2, "is not a module library"},
      {{"render", "missing.so", "-i", "sine:3", "-o", "out.wav"}, 2, "cannot load missing.so"},
      {{"render", library, "-i", "missing.wav", "-o", "out.wav"}, 1, "cannot read missing.wav"},
      {{"render", library, "-i", "notes.txt", "-o", "out.wav"}, 1, "cannot read notes.txt"},
      {{"render", library, "-i", "mono.wav@2", "-o", "out.wav"}, 1, "mono.wav has 1 channel, not 2"},
      {{"render", library, "-i", "mono.wav", "-o", "out.wav", "--rate", "48000"}, 1, "mono.wav is at 44100 Hz"},
      {{"render", library, "-i", "sine:3", "-o", "out.wav", "--module", "1"}, 1, "creates no instance of module 1"},
      // Libraries whose code crashes or hangs: a reported result, never modhost's end.
      {{"render", crashing, "-i", "sine:3", "-o", "old.wav", "--plot", "new.svg", "--seconds", "3"}, 1,
       "the render ended with signal 11 (Segmentation fault): the module crashed", crashes},
      {{"info", odd}, 1, "the library crashed while describing itself: signal 11", crashes + " ODD_LIBRARY=crash"},
      {{"info", odd, "--timeout", "0.5"}, 1, "the library hung while describing itself: no result within 0.5 s",
       "ODD_LIBRARY=hang"},
      {{"validate", odd}, 1, "getModuleProperties crashed: signal 11", crashes + " ODD_LIBRARY=crash"},
      {{"validate", odd, "--timeout", "0.5"}, 1, "getModuleProperties hung", "ODD_LIBRARY=hang"},
  };
  const std::string before = snapshot();
  for (const Case& c : cases) {
    std::string line = c.prefix;
    for (const std::string& argument : c.arguments) line += " " + argument;
    SCOPED_TRACE(line + " " + c.into);
    const Outcome result = run(c.arguments, c.prefix, c.into);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.err.rfind("modhost: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(snapshot(), before);
  }
}

// SIGINT, SIGTERM or SIGHUP in the middle of a render: no temporary stays, no old file changes.
TEST_F(ModhostCli, AnInterruptedRenderLeavesEveryFileAsItWas) {
  writeFile("out.wav", "an older render\n");
  const std::string before = snapshot();
  for (const char* signal : {"INT", "TERM", "HUP"}) {
    SCOPED_TRACE(signal);
    const Outcome result = run({"render", library, "-i", "noise", "-i", "sine:3", "-o", "out.wav", "--plot", "out.svg",
                                "--seconds", "3600", "-q"},
                               std::string("timeout -s ") + signal + " 0.5");
    EXPECT_EQ(result.exitCode, 124);
    EXPECT_EQ(snapshot(), before);
  }
}

// What happens to each kind of target: a regular file is replaced once the run is complete and
// keeps its mode; a symlink stays a link to the new file, and a dangling one gets the file it
// names; a hard-linked file keeps its other names; a device, a FIFO and standard output are
// written through and stay what they are.
TEST_F(ModhostCli, EveryKindOfOutputTargetIsWrittenThroughOrReplacedInPlace) {
  writeFile("private.wav", "old\n", fs::perms::owner_read | fs::perms::owner_write);
  writeFile("real.wav", "old\n");
  fs::create_symlink("real.wav", dir / "link.wav");
  writeFile("first.wav", "old\n");
  fs::create_hard_link(dir / "first.wav", dir / "second.wav");
  const bool canMakeDevices = mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0644), 0);
  const std::vector<std::string> render = {"render", library, "-i", "sine:3", "--seconds", "0.1", "-q", "-o"};
  auto renderTo = [&](const std::string& target, const std::string& prefix = "") {
    std::vector<std::string> arguments = render;
    arguments.push_back(target);
    return run(arguments, prefix);
  };
  auto statusOf = [&](const std::string& name) {
    struct stat status{};
    lstat((dir / name).c_str(), &status);
    return status;
  };
  const auto inode = [&](const std::string& name) { return statusOf(name).st_ino; };

  const auto privateInode = inode("private.wav");
  ASSERT_EQ(renderTo("private.wav").exitCode, 0);
  EXPECT_EQ(statusOf("private.wav").st_mode & 0777, 0600u);
  EXPECT_NE(inode("private.wav"), privateInode) << "replaced in one step";
  const std::string wav = contents(dir / "private.wav");
  EXPECT_EQ(wav.substr(0, 4), "RIFF");

  ASSERT_EQ(renderTo("link.wav").exitCode, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
  EXPECT_EQ(contents(dir / "real.wav"), wav);

  // Dangling links, the second through a link whose relative target is read from its own folder.
  fs::create_symlink("made.wav", dir / "dangling.wav");
  fs::create_directories(dir / "links");
  fs::create_directories(dir / "far");
  fs::create_symlink("../far/deep.wav", dir / "links" / "hop.wav");
  fs::create_symlink("links/hop.wav", dir / "chain.wav");
  for (const char* link : {"dangling.wav", "chain.wav"}) {
    SCOPED_TRACE(link);
    ASSERT_EQ(renderTo(link).exitCode, 0);
    EXPECT_TRUE(fs::is_symlink(dir / link));
  }
  EXPECT_EQ(contents(dir / "made.wav"), wav);
  EXPECT_EQ(contents(dir / "far" / "deep.wav"), wav);

  // The longest name a folder takes: the temporary beside it must still fit.
  const std::string longest = std::string(250, 'n') + ".wav";
  const Outcome longName = renderTo(longest);
  ASSERT_EQ(longName.exitCode, 0) << longName.err;
  EXPECT_EQ(contents(dir / longest), wav);

  const auto firstInode = inode("first.wav");
  ASSERT_EQ(renderTo("first.wav").exitCode, 0);
  EXPECT_EQ(inode("first.wav"), firstInode);
  EXPECT_EQ(contents(dir / "second.wav"), wav);

  ASSERT_EQ(renderTo("pipe.wav", "(cat pipe.wav > from-pipe.bin &) &&").exitCode, 0);
  for (int wait = 0; wait < 50 && contents(dir / "from-pipe.bin").size() < wav.size(); ++wait) usleep(20000);
  EXPECT_TRUE(S_ISFIFO(statusOf("pipe.wav").st_mode));
  EXPECT_EQ(contents(dir / "from-pipe.bin"), wav);

  const Outcome piped = renderTo("-");
  EXPECT_EQ(piped.out, wav);

  if (canMakeDevices) {
    ASSERT_EQ(renderTo("null").exitCode, 0);
    EXPECT_TRUE(S_ISCHR(statusOf("null").st_mode)) << "the device stays a device";
  }
  std::vector<std::string> made = {"chain.wav", "dangling.wav", "far", "first.wav", "from-pipe.bin", "link.wav", "links",
                                   longest, "made.wav", "pipe.wav", "private.wav", "real.wav", "second.wav"};
  if (canMakeDevices) made.push_back("null");
  std::sort(made.begin(), made.end());
  EXPECT_EQ(files(), made) << "no temporary is left";
  if (!canMakeDevices) GTEST_SKIP() << "no permission to make a device node; the rest passed";
}

// Standard output by any name, or as the very file it is, gets the WAV alone and the report goes
// to standard error; closed when modhost starts, it takes no file opened later, so the report
// cannot land in the WAV.
TEST_F(ModhostCli, StandardOutputByAnyNameGetsTheWavAlone) {
  const std::vector<std::string> render = {"render", library, "-i", "sine:3", "--seconds", "0.1", "-o"};
  auto renderTo = [&](const std::string& target, const std::string& into) {
    std::vector<std::string> arguments = render;
    arguments.push_back(target);
    return run(arguments, "", into);
  };
  ASSERT_EQ(renderTo("reference.wav", ">stdout.txt").exitCode, 0);
  const std::string wav = contents(dir / "reference.wav");
  struct Case {
    const char* output;
    const char* into;
    bool onStandardOutput;
  };
  const std::vector<Case> cases = {
      {"-", "| cat >stdout.txt", true},
      {"/dev/stdout", "| cat >stdout.txt", true},
      {"/proc/self/fd/1", ">stdout.txt", true},
      {"stdout.txt", ">stdout.txt", true},
      {"out.wav", ">&-", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " " + c.into);
    const Outcome result = renderTo(c.output, c.into);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    if (c.onStandardOutput) {
      EXPECT_EQ(result.out, wav);
      EXPECT_NE(result.err.find(std::string(c.output) + ": 1 channel, 4410 samples"), std::string::npos) << result.err;
    } else {
      EXPECT_EQ(contents(dir / c.output), wav);
    }
  }
}

// A reader that goes away, a FIFO that is never read or read too slowly, a folder moved away
// during the run: no temporary stays, in the output's folder or in TMPDIR, and no output is put
// in place from a run that did not end well.
TEST_F(ModhostCli, NoTemporaryOutlivesABrokenPipeOrASignalDuringTheCommit) {
  fs::create_directories(dir / "scratch");
  fs::create_directories(dir / "moving");
  ASSERT_EQ(mkfifo((dir / "slow.fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir / "unread.fifo").c_str(), 0644), 0);
  const std::string tmpdir = "export TMPDIR=" + quoted((dir / "scratch").string()) + ";";
  const std::vector<std::string> render = {"render", library, "-i", "sine:3", "-q"};
  const auto with = [](std::vector<std::string> arguments, const std::vector<std::string>& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  };
  struct Case {
    std::vector<std::string> arguments;
    std::string prefix, into;
    int exitCode;
    const char* err;  // all of standard error, when it is known
  };
  const std::vector<Case> cases = {
      // More than a pipe holds, so the reader is gone before the WAV is through.
      {with(render, {"--seconds", "2", "-o", "-", "--plot", "plot.svg"}), "", "| head -c 100 >stdout.txt", 1,
       "modhost: standard output is a broken pipe\n"},
      {{"validate", library, "--include", "^exports[.]properties$", "--json", "-"}, "", "| head -1 >stdout.txt", 0,
       nullptr},
      {with(render, {"--seconds", "2", "-o", "slow.fifo", "--plot", "plot.svg"}),
       "(sleep 3 <slow.fifo &) && timeout -s TERM 1", ">stdout.txt", 124, ""},
      {with(render, {"--seconds", "2", "-o", "out.wav", "--plot", "unread.fifo"}), "timeout -s TERM 0.5", ">stdout.txt",
       124, ""},
      {with(render, {"-i", "noise", "--seconds", "3600", "-o", "moving/out.wav"}),
       "(sleep 0.3 && mv moving moved) & timeout -s TERM 1", ">stdout.txt", 124, ""},
  };
  for (const Case& c : cases) {
    std::string line = c.prefix;
    for (const std::string& argument : c.arguments) line += " " + argument;
    SCOPED_TRACE(line + " " + c.into);
    const Outcome result = run(c.arguments, tmpdir + " " + c.prefix, c.into);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    if (c.err != nullptr) {
      EXPECT_EQ(result.err, c.err);
    }
    EXPECT_TRUE(fs::is_empty(dir / "scratch"));
    std::vector<fs::path> left;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      if (entry.is_regular_file()) left.push_back(entry.path());
    EXPECT_TRUE(left.empty()) << left.front();
    for (const fs::path& path : left) fs::remove(path);
  }
  EXPECT_TRUE(fs::is_directory(dir / "moved")) << "the folder moved while the render ran";
}

TEST_F(ModhostCli, AsRootAReplacedFileKeepsItsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  writeFile("theirs.wav", "old\n", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(chown((dir / "theirs.wav").c_str(), 12345, 12345), 0);
  const Outcome result = run({"render", library, "-i", "sine:3", "--seconds", "0.1", "-q", "-o", "theirs.wav"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  struct stat status{};
  ASSERT_EQ(lstat((dir / "theirs.wav").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 12345u);
  EXPECT_EQ(status.st_gid, 12345u);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_EQ(contents(dir / "theirs.wav").substr(0, 4), "RIFF");
}

// A hard-linked output is rewritten in place; when the disk has room for the new file beside
// it but not for the rewrite, both names keep the old contents whole.
TEST_F(ModhostCli, AFullDiskLeavesAHardLinkedOutputWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const fs::path small = dir / "small";
  fs::create_directories(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { umount(at.c_str()); }
  } unmount{small};
  const std::vector<std::string> render = {"render", library, "-i", "sine:3", "--seconds", "0.5", "-q", "-o"};
  auto renderTo = [&](const std::string& target) {
    std::vector<std::string> arguments = render;
    arguments.push_back(target);
    return run(arguments);
  };
  ASSERT_EQ(renderTo("size.wav").exitCode, 0);
  const uintmax_t pageRounded = (fs::file_size(dir / "size.wav") + 4095) / 4096 * 4096;
  const std::string old(4096, 'o');
  {
    std::ofstream(small / "first.wav", std::ios::binary) << old;
  }
  fs::create_hard_link(small / "first.wav", small / "second.wav");
  // Full, then room for the temporary and two pages more: far less than the rewrite needs.
  const int filler = ::open((small / "filler").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(filler, 0);
  const std::string page(4096, 'f');
  while (::write(filler, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {
  }
  ::close(filler);
  fs::resize_file(small / "filler", fs::file_size(small / "filler") - pageRounded - 2 * 4096);

  const Outcome result = renderTo("small/first.wav");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "modhost: cannot write small/first.wav: No space left on device\n");
  EXPECT_EQ(contents(small / "first.wav"), old);
  EXPECT_EQ(contents(small / "second.wav"), old);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(small)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"filler", "first.wav", "second.wav"}));
}

TEST_F(ModhostCli, WhatAUserSeesBesideTheErrors) {
  EXPECT_EQ(run({"--version"}).out, "modhost 1.2.0\n");

  // A library named without a folder is the one in the working directory.
  fs::copy_file(library, dir / "here.so");
  const Outcome here = run({"info", "here.so"});
  ASSERT_EQ(here.exitCode, 0) << here.err;
  EXPECT_EQ(here.out.rfind((fs::canonical(dir) / "here.so").string() + ": 1 module\n", 0), 0u) << here.out;

  // Only the library decides whether the Windows build takes over: an output that happens to be
  // a Windows image is just a file to replace.
  std::string image(128, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  image[60] = 64;
  image.replace(64, 4, std::string("PE\0\0", 4));
  writeFile("old.dll", image);
  const Outcome overImage = run({"render", library, "-i", "sine:3", "-o", "old.dll", "--seconds", "0.1", "-q"});
  EXPECT_EQ(overImage.exitCode, 0) << overImage.err;
  EXPECT_EQ(contents(dir / "old.dll").substr(0, 4), "RIFF");

  // Texts from a library reach the terminal escaped, and a listing that stops says so.
  const Outcome odd = run({"info", ODD_LIBRARY_PATH}, "ODD_LIBRARY=odd");
  ASSERT_EQ(odd.exitCode, 0) << odd.err;
  EXPECT_NE(odd.out.find("module 0: odd\\x1B[31mred\\x07\xEF\xBF\xBD\n"), std::string::npos) << odd.out;
  EXPECT_NE(odd.out.find("a description \xEF\xBF\xBD( that is no UTF-8"), std::string::npos);
  EXPECT_NE(odd.out.find("(listing stops at 4096 modules"), std::string::npos);
  EXPECT_EQ(odd.out.find('\x1b'), std::string::npos);

  // Warnings for what would otherwise pass in silence; --quiet leaves errors only.
  const Outcome bare = run({"render", library, "-o", "bare.wav", "--seconds", "0.1"});
  EXPECT_EQ(bare.exitCode, 0);
  EXPECT_EQ(bare.err, "modhost: warning: no -i given: every input plays its default value\n");
  ASSERT_EQ(run({"render", library, "-i", "sine:3", "-o", "whole.wav", "--seconds", "1"}).exitCode, 0);
  fs::resize_file(dir / "whole.wav", fs::file_size(dir / "whole.wav") - 4000);
  const Outcome cut = run({"render", library, "-i", "whole.wav", "-o", "out.wav"});
  EXPECT_EQ(cut.exitCode, 0);
  EXPECT_NE(cut.err.find("modhost: warning: whole.wav ends after 43100 of the 44100 frames its header gives"),
            std::string::npos)
      << cut.err;
  const Outcome quiet = run({"render", library, "-i", "whole.wav", "-o", "out.wav", "-q"});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");

  // A report on standard output is the report alone; the run's progress goes to standard error.
  const Outcome report = run({"validate", library, "--include", "^exports[.]properties$", "--json", "-"});
  EXPECT_EQ(report.exitCode, 0) << report.err;
  EXPECT_EQ(report.out.rfind("{", 0), 0u) << report.out;
  EXPECT_NE(report.err.find("PASSED   exports.properties"), std::string::npos) << report.err;
}

TEST_F(ModhostCli, ARenderThatFailsLeavesTheOldOutputAlone) {
  {
    std::ofstream old(dir / "out.wav");
    old << "an older render\n";
  }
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
  EXPECT_NE(svg.find("idle from 1.0449 s"), std::string::npos);
  EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
}

TEST_F(ModhostCli, InfoListsThePins) {
  const Outcome result = run({"info", library});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("module 0: zb:Tanvelle"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Zimbrovak Tanvelle v1.2"), std::string::npos);
  EXPECT_NE(result.out.find("Output       output    AudioStream"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Input        input     AudioStream  \"0\"       Repeat | 0x40"), std::string::npos);
}

}  // namespace

// The samples of a 32-bit float WAV's data chunk.
std::vector<float> wavSamples(const std::string& wav) {
  std::vector<float> samples;
  for (size_t at = 12; at + 8 <= wav.size();) {
    uint32_t size = 0;
    std::memcpy(&size, wav.data() + at + 4, 4);
    if (wav.compare(at, 4, "data") == 0) {
      samples.resize(std::min<size_t>(size, wav.size() - at - 8) / 4);
      std::memcpy(samples.data(), wav.data() + at + 8, samples.size() * 4);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return samples;
}

// A fixed input holds its described default unless --set gives it a value, written as the
// pin's own type: 0.25 in, times gain (0.5), times, sign, over divisor.
TEST_F(ModhostCli, RenderWritesEachFixedInputItsDefaultOrTheValueSet) {
  struct Case {
    std::vector<std::string> sets;
    float sample;
    std::string prefix = "";
    const char* err = "";
  };
  const char* zeroedGain =
      "modhost: warning: pin 1 gain (Float32, \"%s\") starts at 0: its default is no value of the type (--set gives one)\n";
  const std::string emptyDefault = std::string(zeroedGain).replace(std::string(zeroedGain).find("%s"), 2, "");
  const std::string wordDefault = std::string(zeroedGain).replace(std::string(zeroedGain).find("%s"), 2, "half");
  const std::vector<Case> cases = {
      {{}, 0.125f},
      {{"gain=2"}, 0.5f},
      {{"3=4"}, 0.5f},  // times, by its index
      {{"gain=-1.5e0", "times=+2"}, -0.75f},
      // The extremes of the narrow types, each written as no more than its own bytes.
      {{"sign=-128", "divisor=32767"}, 0.25f * 0.5f * -128.0f / 32767.0f},
      {{"divisor=-32768", "times=-2147483648"}, 0.25f * 0.5f * -2147483648.0f / -32768.0f},
      // A value too small for a float is 0.
      {{"gain=1e-50"}, 0.0f},
      // A default that reads as no value starts the pin at 0, and says so once.
      {{}, 0.0f, "GAIN_DEFAULT=", emptyDefault.c_str()},
      {{}, 0.0f, "GAIN_DEFAULT=half", wordDefault.c_str()},
      {{"gain=1"}, 0.25f, "GAIN_DEFAULT=half"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"render", GAIN_LIBRARY_PATH, "-i", "const:0.25", "-o", "out.wav",
                                          "--seconds", "0.01", "--block", "64"};
    std::string line = c.prefix;
    for (const std::string& set : c.sets) {
      arguments.insert(arguments.end(), {"--set", set});
      line += " --set " + set;
    }
    SCOPED_TRACE(line);
    const Outcome result = run(arguments, c.prefix);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, c.err);
    const std::vector<float> samples = wavSamples(contents(dir / "out.wav"));
    ASSERT_EQ(samples.size(), 441u);
    EXPECT_EQ(std::count(samples.begin(), samples.end(), c.sample), 441) << samples[0];
  }
}

// Every value and pin the render cannot take is one line, exit 2, before anything is written.
TEST_F(ModhostCli, RenderRefusesAValueOrPinItCannotSet) {
  writeFile("out.wav", "an older render\n");
  const std::string floats = "between -3.40282e+38 and 3.40282e+38 (Float32)";
  struct Case {
    std::vector<std::string> sets;
    std::string message;  // all of the line after "modhost: "
  };
  const std::vector<Case> cases = {
      {{"gain=nan"}, "--set gain=nan: 'nan' is not a number " + floats},
      {{"gain=-inf"}, "--set gain=-inf: -inf must be " + floats},
      {{"gain=1e40"}, "--set gain=1e40: 1e40 must be " + floats},
      {{"gain=1x"}, "--set gain=1x: '1x' is not a number " + floats},
      {{"gain= 1"}, "--set gain= 1: ' 1' is not a number " + floats},
      {{"gain="}, "--set gain=: '' is not a number " + floats},
      {{"times=2147483648"}, "--set times=2147483648: 2147483648 must be between -2147483648 and 2147483647 (Int32)"},
      {{"times=1.5"}, "--set times=1.5: '1.5' is not a whole number between -2147483648 and 2147483647 (Int32)"},
      {{"divisor=32768"}, "--set divisor=32768: 32768 must be between -32768 and 32767 (Int16)"},
      {{"sign=-129"}, "--set sign=-129: -129 must be between -128 and 127 (Int8)"},
      {{"volume=1"}, "--set volume=1: the module has no pin named 'volume' (modhost info lists them)"},
      {{"9=1"}, "--set 9=1: the module has no pin '9' (modhost info lists them)"},
      {{"in=1"}, "--set in=1: pin 0 is an audio input: its signal comes from a source (-i)"},
      {{"out=1"}, "--set out=1: pin 7 is an audio output"},
      {{"extra=1"}, "--set extra=1: pin 8 is a repeating group's pin, whose values cannot be set"},
      {{"unreachable=1"}, "--set unreachable=1: pin 5 is a pin that names no variable, so no host can reach it"},
      {{"hidden=1"}, "--set hidden=1: pin 6 is not a pin the host holds (it is skipped)"},
      {{"gain=1", "1=2"}, "--set 1=2: pin 1 is given a value twice"},
      {{"gain"}, "--set: 'gain' is not NAME=VALUE"},
  };
  const std::string before = snapshot();
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"render", GAIN_LIBRARY_PATH, "-i", "const:0.25", "-o", "out.wav",
                                          "--plot", "out.svg"};
    for (const std::string& set : c.sets) arguments.insert(arguments.end(), {"--set", set});
    SCOPED_TRACE(c.message);
    const Outcome result = run(arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, "modhost: " + c.message + "\n");
    EXPECT_EQ(snapshot(), before);
  }
}

// The validator's instances hold their fixed inputs' defaults as a host's do: a divisor left at
// 0 would make every output infinite.
TEST_F(ModhostCli, ValidateRunsFixedInputsAtTheirDefaults) {
  const Outcome result = run({"validate", GAIN_LIBRARY_PATH, "--include", "^process[.]finite-output$"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("PASSED"), std::string::npos) << result.out;
}

// bench times any audio output: the first by default, else the one --output names by name or
// description index, wherever it sits among the pins. Anything else is one line, exit 2, that
// names the value and the outputs there are.
TEST_F(ModhostCli, BenchTimesTheAudioOutputItIsToldOf) {
  struct Timed {
    std::string library;
    std::vector<std::string> options;
    std::string line;  // a part of the result line
  };
  const std::vector<Timed> timed = {
      {STEREO_LIBRARY_PATH, {}, ": 2 inputs, block 64, 48000 Hz, output 0 'Left Output': "},
      {STEREO_LIBRARY_PATH, {"--output", "Right Output"}, ", output 1 'Right Output': "},
      {STEREO_LIBRARY_PATH, {"--output", "1"}, ", output 1 'Right Output': "},
      // The output is the eighth description and the seventh position, after a skipped input.
      {GAIN_LIBRARY_PATH, {}, ": 1 inputs, block 64, 48000 Hz, output 7 'out': "},
  };
  for (const Timed& c : timed) {
    std::vector<std::string> arguments = {"bench", c.library, "--block", "64"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(c.line);
    const Outcome result = run(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find(c.line), std::string::npos) << result.out;
  }

  const std::string stereoOutputs = "; audio outputs: 0 'Left Output', 1 'Right Output'";
  struct Refused {
    std::string library;
    std::string output;
    std::string message;  // all of the line after "modhost: "
  };
  const std::vector<Refused> refused = {
      {STEREO_LIBRARY_PATH, "2", "--output 2: pin 2 'Left Input' is an audio input" + stereoOutputs},
      {STEREO_LIBRARY_PATH, "Gain", "--output Gain: pin 4 'Gain' is an input of Float32" + stereoOutputs},
      {STEREO_LIBRARY_PATH, "Centre", "--output Centre: the module has no pin named 'Centre' (modhost info lists them)" + stereoOutputs},
      {STEREO_LIBRARY_PATH, "5", "--output 5: the module has no pin '5' (modhost info lists them)" + stereoOutputs},
      {STEREO_LIBRARY_PATH, "", "--output: names no pin (give its name or description index)"},
      {GAIN_LIBRARY_PATH, "hidden", "--output hidden: pin 6 'hidden' is an input of Float32; audio outputs: 7 'out'"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.message);
    const Outcome result = run({"bench", c.library, "--output", c.output});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "modhost: " + c.message + "\n");
  }
}

// Every audio output goes to the WAV, one channel each in pin order, wherever the outputs sit
// among the pins: the stereo swap's left output carries its right input.
TEST_F(ModhostCli, RenderWritesEveryAudioOutputAsAChannelInPinOrder) {
  const Outcome stereo = run({"render", STEREO_LIBRARY_PATH, "-i", "const:0.25", "-i", "const:0.5", "-o", "out.wav",
                              "--seconds", "0.01", "--block", "64"});
  ASSERT_EQ(stereo.exitCode, 0) << stereo.err;
  EXPECT_NE(stereo.out.find("out.wav: 2 channels, 441 samples"), std::string::npos) << stereo.out;
  EXPECT_NE(stereo.out.find("output 2 (pin 1) Right Output: "), std::string::npos) << stereo.out;
  const std::vector<float> frames = wavSamples(contents(dir / "out.wav"));
  ASSERT_EQ(frames.size(), 2u * 441u);
  for (size_t k = 0; k < frames.size(); k += 2) {
    ASSERT_EQ(frames[k], 0.5f) << k;
    ASSERT_EQ(frames[k + 1], 0.25f) << k;
  }

  const Outcome gain = run({"render", GAIN_LIBRARY_PATH, "-i", "const:0.25", "-o", "out.wav", "--seconds", "0.01"});
  ASSERT_EQ(gain.exitCode, 0) << gain.err;
  EXPECT_NE(gain.out.find("out.wav: 1 channel, 441 samples"), std::string::npos) << gain.out;
  EXPECT_NE(gain.out.find("output (pin 6) out: "), std::string::npos) << gain.out;
  EXPECT_EQ(wavSamples(contents(dir / "out.wav")), std::vector<float>(441, 0.125f));
}
