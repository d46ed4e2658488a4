// `modhost render PATCH.toml` as a user runs it: a patch renders its taps into their WAVs, and
// every fault in a patch (its text, its names, its pins, its timing, what the command line adds
// to it) is one line and exit 2 with nothing written.
#include <string>
#include <vector>

#include "tests/tools/modhost_run.h"

namespace {

using namespace modhost_run;

// Two sines multiplied, then a gain: the patch every row below spoils in one place.
const std::string ringPatch = R"(rate = 8000
block = 64
seconds = 0.5

[sources]
carrier = "sine:440"
wobble = "sine:3:0.8"

[[modules]]
name = "ring"
library = "tanvelle"

[[modules]]
name = "level"
library = "gain"
set = { Gain = 0.5 }

[[connections]]
from = "carrier"
to = "ring.Input"
[[connections]]
from = "wobble"
to = "ring.Input"
[[connections]]
from = "ring.Output"
to = "level.Input"

[[automation]]
to = "level.Gain"
keyframes = [ { at = 0.1, value = 0.25 }, { at = 0.3, value = 1.0, ramp = "linear" } ]

[[taps]]
from = "level.Output"
file = "out.wav"
)";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

class PatchRender : public ModhostRun {
 protected:
  Outcome render(const std::string& patch, std::vector<std::string> extra = {}) {
    writeFile("p.toml", patch);
    std::vector<std::string> command = {"render", "p.toml", "--library-path", LIBRARY_FOLDER, "-q"};
    command.insert(command.end(), extra.begin(), extra.end());
    return run(command);
  }
};

TEST_F(PatchRender, APatchRendersItsTapsIntoTheirFiles) {
  const std::string twoFiles = ringPatch + "[[taps]]\nfrom = \"ring.Output\"\nfile = \"ring.wav\"\nplot = \"ring.svg\"\n";
  const Outcome result = render(twoFiles);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  for (const char* file : {"out.wav", "ring.wav", "ring.svg"}) EXPECT_TRUE(fs::exists(dir / file)) << file;
  // 0.5 s at 8000 Hz of one float channel, after the 44-byte header (and its 36-byte fact chunk
  // or none): the length alone says the render is the patch's.
  EXPECT_GE(fs::file_size(dir / "out.wav"), 4u * 4000u);
  // -o stands in for the one WAV of a patch that writes one.
  const Outcome instead = render(ringPatch, {"-o", "instead.wav"});
  ASSERT_EQ(instead.exitCode, 0) << instead.err;
  EXPECT_TRUE(fs::exists(dir / "instead.wav"));
  // --seconds makes room for a keyframe past the patch's own end.
  const std::string later = replaced(ringPatch, "at = 0.3", "at = 0.7");
  EXPECT_EQ(render(later).exitCode, 2);
  const Outcome longer = render(later, {"--seconds", "0.8", "-o", "longer.wav"});
  EXPECT_EQ(longer.exitCode, 0) << longer.err;
  // Held to its golden file, a patch renders into a temporary and draws no plot of its own.
  const Outcome held = render(ringPatch + "plot = \"out.svg\"\n", {"--expect", "out.wav"});
  EXPECT_EQ(held.exitCode, 0) << held.err;
  EXPECT_FALSE(fs::exists(dir / "out.svg"));
}

TEST_F(PatchRender, EveryFaultOfAPatchIsOneLineAndWritesNothing) {
  struct Row {
    const char* name;
    std::string patch;
    std::vector<std::string> extra;
    const char* message;  // a part of the one line
  };
  const std::vector<Row> rows = {
      {"TOML syntax", replaced(ringPatch, "block = 64", "block = "), {}, "p.toml:2:"},
      {"unknown library", replaced(ringPatch, "\"gain\"", "\"nosuch\""), {}, "nosuch"},
      {"unknown module label", replaced(ringPatch, "library = \"gain\"", "library = \"gain\"\nmodule = \"zb:Nope\""), {},
       "no module labelled 'zb:Nope'"},
      {"unknown pin", replaced(ringPatch, "to = \"level.Input\"", "to = \"level.Nope\""), {}, "Nope"},
      {"unknown source", replaced(ringPatch, "from = \"wobble\"", "from = \"nosource\""), {}, "nosource"},
      {"output to an output", replaced(ringPatch, "to = \"level.Input\"", "to = \"level.Output\""), {},
       "p.toml:26:6: to 'level.Output': pin 0 'Output' is an output"},
      {"an input fed twice", replaced(ringPatch, "from = \"ring.Output\"", "from = \"carrier\"") +
                                 "[[connections]]\nfrom = \"wobble\"\nto = \"level.Input\"\n", {}, "p.toml:"},
      {"audio into a fixed input", replaced(ringPatch, "to = \"level.Input\"", "to = \"level.Gain\""), {}, "Gain"},
      {"a cycle", ringPatch + "[[connections]]\nfrom = \"level.Output\"\nto = \"ring.Input\"\n", {}, "a cycle: ring -> level -> ring"},
      {"keyframes out of order", replaced(ringPatch, "at = 0.3", "at = 0.05"), {}, "comes no later than the one before it"},
      {"a keyframe past the end", replaced(ringPatch, "at = 0.3", "at = 0.5"), {}, "at or past the render's end (0.5 s, sample 4000)"},
      {"a keyframe outside the type's range", replaced(ringPatch, "value = 1.0", "value = 1e39"), {}, "1e+39"},
      {"NaN", replaced(ringPatch, "Gain = 0.5", "Gain = nan"), {}, "p.toml:16:"},
      {"a tap of an input", replaced(ringPatch, "from = \"level.Output\"", "from = \"level.Input\""), {}, "p.toml:"},
      {"-i beside a patch", ringPatch, {"-i", "sine:3"}, "-i: a patch gives its own sources"},
      {"-o for a patch of two WAVs", ringPatch + "[[taps]]\nfrom = \"ring.Output\"\nfile = \"ring.wav\"\n", {"-o", "x.wav"},
       "writes 2 WAVs"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    writeFile("p.toml", row.patch);
    const std::string before = snapshot();
    const Outcome result = render(row.patch, row.extra);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_EQ(result.err.rfind("modhost: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(snapshot(), before) << "a file written";
  }
}

}  // namespace
