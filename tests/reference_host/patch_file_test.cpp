// Patch files read into their typed form, or refused with one line that says where and why.
#include <gtest/gtest.h>

#include <fstream>

#include "host_kit/scratch_directory.h"
#include "host_kit/utf8_paths.h"
#include "reference_host/patch/patch_file.h"

namespace {

// A patch's folder with libraries of each kind in it (only their first bytes: nothing loads
// them), and a library folder of its own.
class PatchFileTest : public testing::Test {
 protected:
  // Googletest builds a new fixture object for each test, so each one starts from its own folder
  // holding exactly these libraries. A file added here can change which library a bare name finds
  // in the cases below: a second file for "gain" beside gain.so, say a gain.dll, would make that
  // name ambiguous, as "twice" is on purpose.
  void SetUp() override {
    ASSERT_TRUE(scratch.made()) << scratch.error();
    // The literal is split because a hex escape takes in as many hex digits as follow it, and 'E'
    // is one: written in one piece, the first byte would no longer be 0x7f. The zeros come from
    // the count constructor, since a literal turned into a string stops at its first null. The
    // result is 4 + 60 = 64 bytes.
    const std::string elf = std::string("\x7f" "ELF") + std::string(60, '\0');
    const std::string pe = "MZ" + std::string(62, '\0');
    write("gain.so", elf);
    // Only the prefixed form exists, so a patch that asks for "ring" can be satisfied by the
    // libNAME.so spelling alone.
    write("libring.so", elf);
    write("win.dll", pe);
    write("other.dll", pe);
    // Two files of one base name and different formats in one folder: the bare name "twice" has no
    // single answer here, and the parser has to say so instead of picking one.
    write("twice.so", elf);
    write("twice.dll", pe);
    write("text.so", "not a library at all");
    // The folder has to be there before the two writes below it, since an output stream creates
    // files but no folders, and write() reports nothing when the open fails.
    std::filesystem::create_directory(pathFromUtf8(in("libs")));
    // Shares its base name with gain.so one folder up but has the other format, so a lookup in the
    // wrong order shows both in the path and in the format that a test reads back.
    write("libs/gain.dll", pe);
    write("libs/extra.so", elf);
  }

  // Joins with '/' and gives UTF-8 text, the form the parser takes and reports paths in. For a
  // file system call the result goes through pathFromUtf8 first.
  std::string in(const std::string& name) const { return scratch.path() + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(pathFromUtf8(in(name)), std::ios::binary) << bytes;
  }
  // Messages name the patch by its path: shown from the scratch folder, as a user in it sees them.
  std::string shortened(std::string text) const {
    // The slash belongs to the prefix. A path inside the folder loses its front, so that
    // ".../patch.toml:1:8" becomes "patch.toml:1:8", while a message that names the folder itself,
    // with no slash after it, keeps the full path.
    const std::string prefix = scratch.path() + "/";
    // Each pass erases one occurrence and searches again from the start, so a message that names
    // several paths has them all shortened. The loop ends when find gives npos.
    for (size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
    return text;
  }
  // The text goes straight to the parser and no patch.toml is written: the path only gives
  // messages their name and relative paths their folder. That folder is the scratch folder, so the
  // libraries of SetUp are found even when no library folders are passed.
  bool parse(const std::string& text, PatchFile& patch, std::string& error,
             const std::vector<std::string>& folders = {}) {
    const bool read = parsePatch(text, in("patch.toml"), folders, patch, error);
    error = shortened(error);
    return read;
  }

  ScratchDirectory scratch;
};

const std::string oneModule = "[[modules]]\nname = \"g\"\nlibrary = \"gain\"\n";

// Builds inputs that go one past a bound, such as 257 modules against a limit of 256. Zero times
// gives an empty string.
std::string repeated(const std::string& text, size_t times) {
  std::string all;
  for (size_t i = 0; i < times; ++i) all += text;
  return all;
}

TEST_F(PatchFileTest, EachFaultIsOneLineNamingItsPlace) {
  // In the expected text SCRATCH stands for the scratch folder's path, which is known only once
  // the test runs; the loop below puts the real one in.
  struct Case {
    std::string text;
    std::string expected;
  };
  std::string manyKeyframes = "[[automation]]\nto = \"g.Gain\"\nkeyframes = [\n";
  // Sample numbers run from 0 to 100000 in rising order, which makes 100001 keyframes, one over
  // the limit, without breaking the time order. Those from 88200 on also lie past the default
  // length, so the expected message shows that the count is reported ahead of the range. TOML
  // allows the comma left after the last entry.
  for (int k = 0; k < 100001; ++k) manyKeyframes += "{at_sample=" + std::to_string(k) + ",value=0},\n";
  manyKeyframes += "]\n";
  // Places are line and column, both counted from 1. A bad value is reported where the value
  // starts: in "rate = 0" that is column 8. An unknown key is reported at the key, and a missing
  // one at the table that lacks it, as 4:1 for a connection without its to. With no rate or length
  // given, the cases run against the defaults of 44100 Hz and 2 s, hence the end at sample 88200.
  const std::vector<Case> cases = {
      // The TOML itself, and keys no patch has.
      {"rate = \n" + oneModule, "patch.toml:1:8: Error while parsing key-value pair: expected value, saw '\\n'"},
      {"sorces = 1\n" + oneModule,
       "patch.toml:1:1: unknown key 'sorces' in the patch (keys: rate, block, seconds, samples, sources, modules, "
       "connections, automation, taps)"},
      {"[[modules]]\nname = \"g\"\nlibary = \"gain\"\n",
       "patch.toml:3:1: unknown key 'libary' in a module (keys: name, library, module, set)"},
      {"a.b.c.d.e.f.g.h.i = 1\n" + oneModule,
       "patch.toml:1:1: a key of more than 8 dotted parts: no patch nests its tables that deep"},
      {"", "patch.toml:1:1: the patch has no modules: give at least one [[modules]]"},
      {"modules = []\n", "patch.toml:1:11: modules: none given: give at least one [[modules]]"},
      // Numbers: their type, their range, NaN and infinity wherever they stand.
      {"rate = \"44100\"\n" + oneModule, "patch.toml:1:8: rate: '44100' is not a whole number between 1 and 1000000"},
      {"rate = 44100.0\n" + oneModule, "patch.toml:1:8: rate: 44100.0 is not a whole number between 1 and 1000000"},
      {"rate = 0\n" + oneModule, "patch.toml:1:8: rate: 0 must be between 1 and 1000000"},
      {"block = 2000000\n" + oneModule, "patch.toml:1:9: block: 2000000 must be between 1 and 1048576"},
      {"seconds = 4000\n" + oneModule, "patch.toml:1:11: seconds: 4000 must be between 1e-06 and 3600"},
      {"seconds = nan\n" + oneModule,
       "patch.toml:1:11: nan is not a finite number: no value of a patch may be NaN or infinite"},
      {oneModule + "set = { Gain = -inf }\n",
       "patch.toml:4:16: -inf is not a finite number: no value of a patch may be NaN or infinite"},
      {"seconds = 1\nsamples = 100\n" + oneModule,
       "patch.toml:2:11: samples: the length is given as seconds already: give one of the two"},
      {oneModule + "set = { Gain = \"0.5x\" }\n", "patch.toml:4:16: module 'g': set Gain: '0.5x' is not a number"},
      {oneModule + "set = { Gain = true }\n", "patch.toml:4:16: module 'g': set Gain: true is not a number"},
      {oneModule + "module = -1\n",
       "patch.toml:4:10: module 'g': module (an index, or a label as a string): -1 must be between 0 and 2147483647"},
      // Names.
      {"[sources]\ng = \"const:1\"\n" + oneModule,
       "patch.toml:4:8: module 'g': the name is taken already (a source); every module and source has a name of its "
       "own"},
      {oneModule + oneModule,
       "patch.toml:5:8: module 'g': the name is taken already (a module); every module and source has a name of its "
       "own"},
      {"[[modules]]\nname = \"1g\"\nlibrary = \"gain\"\n",
       "patch.toml:2:8: module '1g': a name is a letter or '_', then letters, digits, '_' and '-'"},
      {oneModule + "[[connections]]\nfrom = \"carrier\"\nto = \"g.Input\"\n",
       "patch.toml:5:8: from 'carrier': no module or source is named 'carrier' (modules: g; sources: none)"},
      {oneModule + "[[connections]]\nfrom = \"g\"\nto = \"g.Input\"\n",
       "patch.toml:5:8: from 'g': name the module's pin, as 'g.PIN'"},
      {"[sources]\na = \"const:1\"\n" + oneModule + "[[connections]]\nfrom = \"a\"\nto = \"a\"\n",
       "patch.toml:8:6: to 'a': 'a' is a source; this takes MODULE.PIN"},
      {"[sources]\na = \"const:1\"\n" + oneModule + "[[connections]]\nfrom = \"a.x\"\nto = \"g.Input\"\n",
       "patch.toml:7:8: from 'a.x': a source has no pins; give it as 'a'"},
      {oneModule + "[[connections]]\nfrom = \"g.Output\"\n", "patch.toml:4:1: the connection has no to"},
      {"[sources]\na = \"sine:abc\"\n" + oneModule, "patch.toml:2:5: source 'a': bad frequency 'abc': not a number"},
      {"[sources]\na = \"const:0,const:1@5\"\n" + oneModule,
       "patch.toml:2:5: source 'a': switches at 5 s, at or after the render's end (2 s)"},
      // Libraries.
      {"[[modules]]\nname = \"g\"\nlibrary = \"nowhere\"\n",
       "patch.toml:3:11: module 'g': library 'nowhere': no nowhere.so, libnowhere.so or nowhere.dll in SCRATCH/libs or "
       "the patch's folder (SCRATCH)"},
      {"[[modules]]\nname = \"g\"\nlibrary = \"twice\"\n",
       "patch.toml:3:11: module 'g': library 'twice': SCRATCH holds both twice.so and twice.dll: give the one meant "
       "by its path"},
      {"[[modules]]\nname = \"g\"\nlibrary = \"missing/gain.so\"\n",
       "patch.toml:3:11: module 'g': library 'missing/gain.so': no such file as missing/gain.so"},
      {"[[modules]]\nname = \"g\"\nlibrary = \"text.so\"\n",
       "patch.toml:3:11: module 'g': library 'text.so': text.so: it is not a library (no ELF or PE header)"},
      {"[[modules]]\nname = \"g\"\nlibrary = \"ring\"\n[[modules]]\nname = \"w\"\nlibrary = \"win\"\n",
       "patch.toml:4:1: module 'w': its library is a Windows DLL, the one of module 'g' a native library: a patch's "
       "libraries are all native or all DLLs"},
      // Automation.
      {oneModule + "[[automation]]\nto = \"g.Gain\"\nkeyframes = [{at = 1, value = 0}, {at = 0.5, value = 1}]\n",
       "patch.toml:6:35: automation of 'g.Gain': a keyframe at 0.5 s comes no later than the one before it: keyframes "
       "go in time order"},
      {oneModule + "[[automation]]\nto = \"g.Gain\"\nkeyframes = [{at_sample = 9, value = 0}, {at_sample = 9, value = 1}]\n",
       "patch.toml:6:42: automation of 'g.Gain': a keyframe at sample 9 comes no later than the one before it: "
       "keyframes go in time order"},
      {oneModule + "[[automation]]\nto = \"g.Gain\"\nkeyframes = [{at = 2, value = 0}]\n",
       "patch.toml:6:14: automation of 'g.Gain': a keyframe at 2 s is at or past the render's end (2 s, sample 88200)"},
      {oneModule + "[[automation]]\nto = \"g.Gain\"\nkeyframes = [{at_sample = 44100, value = 0}, {at = 0.5, value = 1}]\n",
       "patch.toml:6:46: automation of 'g.Gain': a keyframe at 0.5 s falls on sample 22050, no later than the one "
       "before it (sample 44100)"},
      {oneModule + "[[automation]]\nto = \"g.Gain\"\nkeyframes = [{at = 0.00001, value = 0}, {at = 0.00002, value = 1}]\n",
       "patch.toml:6:41: automation of 'g.Gain': a keyframe at 2e-05 s falls on sample 1, no later than the one "
       "before it (sample 1)"},
      {oneModule + "[[automation]]\nto = \"g.Gain\"\nkeyframes = [{at = 0, value = 0, ramp = \"linear\"}]\n",
       "patch.toml:6:41: automation of 'g.Gain': the first keyframe ends no segment to ramp over: its ramp is 'hold'"},
      {oneModule + "[[automation]]\nto = \"g.Gain\"\nkeyframes = [{at = 0, value = 0}, {at = 1, value = 1, ramp = \"lin\"}]\n",
       "patch.toml:6:62: automation of 'g.Gain': ramp: 'lin' is neither 'hold' nor 'linear'"},
      {oneModule + "[[automation]]\nto = \"g.Gain\"\nkeyframes = [{at = 0, at_sample = 0, value = 0}]\n",
       "patch.toml:6:35: automation of 'g.Gain': a keyframe gives at and at_sample: give one of the two"},
      {oneModule + "[[automation]]\nto = \"g.Gain\"\nkeyframes = [{at = 0}]\n",
       "patch.toml:6:14: automation of 'g.Gain': the keyframe has no value"},
      {oneModule + "[[automation]]\nto = \"g.Gain\"\nkeyframes = []\n",
       "patch.toml:6:13: automation of 'g.Gain': keyframes: none given"},
      {oneModule + "[[automation]]\nto = \"g.Gain\"\nevery = 0\nkeyframes = [{at = 0, value = 1}]\n",
       "patch.toml:6:9: automation of 'g.Gain': every: 0 must be between 1 and 1048576"},
      // Taps.
      {"[sources]\na = \"const:1\"\n" + oneModule + "[[taps]]\nfrom = \"a\"\nfile = \"a.wav\"\n",
       "patch.toml:7:8: from 'a': 'a' is a source; this takes MODULE.PIN"},
      {oneModule + "[[taps]]\nfrom = \"g.Output\"\nfile = \"a.wav\"\nplot = \"a.svg\"\n"
                   "[[taps]]\nfrom = \"g.Output\"\nfile = \"a.wav\"\nplot = \"b.svg\"\n",
       "patch.toml:11:8: plot: file 'a.wav' is drawn to 'a.svg' by a tap before: the taps of one file name one plot"},
      {oneModule + "[[taps]]\nfrom = \"g.Output\"\nfile = \"a.wav\"\nplot = \"a.svg\"\n"
                   "[[taps]]\nfrom = \"g.Output\"\nfile = \"a.svg\"\n",
       "patch.toml:10:8: file 'a.svg' is a plot already: a file is a WAV or a plot"},
      // Bounds.
      {repeated("[[modules]]\nname = \"g\"\nlibrary = \"gain\"\n", 257),
       "patch.toml:1:1: modules: 257 of them, more than the 256 a patch may have"},
      {oneModule + repeated("[[automation]]\nto = \"g.Gain\"\nkeyframes = [{at = 0, value = 1}]\n", 65),
       "patch.toml:4:1: automation: 65 of them, more than the 64 a patch may have"},
      {oneModule + manyKeyframes,
       "patch.toml:6:13: automation of 'g.Gain': keyframes: 100001 in all, more than the 100000 a patch may have"},
  };
  for (const Case& c : cases) {
    // The keyframe case is more than two megabytes of text; the first 200 characters are enough to
    // tell which case failed.
    SCOPED_TRACE(c.text.substr(0, 200));
    PatchFile patch;
    std::string error;
    // Each case gets libs as its library folder, which is why the message for "nowhere" lists that
    // folder first and the patch's own after it. It also means that "gain" resolves to
    // libs/gain.dll throughout this test.
    EXPECT_FALSE(parse(c.text, patch, error, {in("libs")}));
    std::string expected = c.expected;
    // The 7 is the length of the word SCRATCH. The search starts over after each replacement,
    // because one message can name the folder twice.
    for (size_t at; (at = expected.find("SCRATCH")) != std::string::npos;) expected.replace(at, 7, scratch.path());
    // The expected text is shortened as well, because parse() has already shortened the error.
    // "SCRATCH/libs" ends up as "libs" on both sides, while "(SCRATCH)", with no slash behind it,
    // stays a full path on both.
    EXPECT_EQ(shortened(expected), error);
  }
}

TEST_F(PatchFileTest, APatchLargerThanTheBoundIsRefusedUnread) {
  // The padding is a TOML comment, so size is the only thing wrong with this text. The comment's
  // x's alone fill the limit of 4 x 1024 x 1024 = 4194304 bytes, and the module, the "# " and the
  // newline push the file over it.
  write("large.toml", oneModule + "# " + std::string(maxPatchFileBytes, 'x') + "\n");
  PatchFile patch;
  std::string error;
  EXPECT_FALSE(readPatch(in("large.toml"), {}, patch, error));
  EXPECT_EQ("large.toml: larger than 4194304 bytes (4 MiB), the most a patch may be", shortened(error));

  // The same module without the padding reads well, which ties the refusal above to the size and
  // not to the content.
  write("good.toml", oneModule);
  EXPECT_TRUE(readPatch(in("good.toml"), {}, patch, error)) << error;
  // A folder can exist under the given path too, so existence is not enough: the path has to lead
  // to a regular file.
  EXPECT_FALSE(readPatch(in("libs"), {}, patch, error));
  EXPECT_EQ("libs: not a regular file: a patch is a file of TOML text", shortened(error));
}

TEST_F(PatchFileTest, TheRingModulatorReadsFieldByField) {
  const std::string text = R"(# A ring modulator: two sines multiplied, then a gain.
rate = 48000
block = 64
seconds = 2.0

[sources]
carrier = "sine:440"
wobble = "sine:3:0.8"

[[modules]]
name = "ring"
library = "ring"
module = "Ring modulator"

[[modules]]
name = "level"
library = "gain"
module = 2
set = { Gain = 0.1, 3 = 7, Big = 1e6, Huge = 1e300, Text = "0.25" }

[[connections]]
from = "carrier"
to = "ring.Input"
[[connections]]
from = "wobble"
to = "ring.Input"
[[connections]]
from = "ring.Output"
to = "level.In.Left"

[[automation]]
to = "level.Gain"
every = 32
keyframes = [ { at = 0.0, value = 0.0 }, { at = 1, value = 1, ramp = "linear" }, { at_sample = 72000, value = "0.2" } ]

[[taps]]
from = "level.Output"
file = "out/ring.wav"
plot = "ring.svg"
[[taps]]
from = "ring.Output"
file = "out/ring.wav"
)";
  PatchFile patch;
  std::string error;
  ASSERT_TRUE(parse(text, patch, error)) << error;
  EXPECT_EQ(48000, patch.sampleRateHz);
  EXPECT_EQ(64, patch.blockSizeSamples);
  EXPECT_EQ(2.0, patch.seconds);
  // The length was given as seconds, and samples stays unset: the two exclude each other, and
  // patchSamples works out the count from whichever is there.
  EXPECT_FALSE(patch.samples);

  ASSERT_EQ(2u, patch.sources.size());
  EXPECT_EQ("wobble", patch.sources[1].name);
  // The source's text is kept as written next to its parsed signal. Without a comma in it the
  // signal has a single element, here with frequency 3 and amplitude 0.8.
  EXPECT_EQ("sine:3:0.8", patch.sources[1].text);
  ASSERT_EQ(1u, patch.sources[1].signal.elements.size());
  EXPECT_EQ(3.0, patch.sources[1].signal.elements[0].frequencyHz);
  EXPECT_EQ(0.8, patch.sources[1].signal.elements[0].amplitude);

  ASSERT_EQ(2u, patch.modules.size());
  EXPECT_EQ("ring", patch.modules[0].name);
  EXPECT_EQ(in("libring.so"), patch.modules[0].libraryPath);
  EXPECT_EQ("Ring modulator", patch.modules[0].moduleLabel);
  EXPECT_EQ(in("gain.so"), patch.modules[1].libraryPath);
  // An integer selects the module by index and leaves the label empty; the string in the first
  // module selects by label instead. The number is kept as given and is not checked against the
  // library, which is only a header here.
  EXPECT_EQ(2, patch.modules[1].moduleIndex);
  EXPECT_TRUE(patch.modules[1].moduleLabel.empty());
  EXPECT_FALSE(patchIsOfDlls(patch));
  // As --set takes them: a float's shortest text, a whole one in digits, a string as written.
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"Gain", "0.1"}, {"3", "7"}, {"Big", "1000000"}, {"Huge", "1e+300"}, {"Text", "0.25"}};
  // The sizes must agree before the loop indexes both lists, so this is an assertion that ends the
  // test. Order counts as well: the settings keep the order of the inline table, and the bare key
  // 3 comes through as the text "3".
  ASSERT_EQ(settings.size(), patch.modules[1].settings.size());
  for (size_t s = 0; s < settings.size(); ++s) {
    EXPECT_EQ(settings[s].first, patch.modules[1].settings[s].pin);
    EXPECT_EQ(settings[s].second, patch.modules[1].settings[s].value);
  }
  // The place is that of the value, not of its key: in "set = { Gain = 0.1" the 0.1 starts at
  // column 16. A later refusal of the value can then point at it.
  EXPECT_EQ(19u, patch.modules[1].settingPlaces[0].line);
  EXPECT_EQ(16u, patch.modules[1].settingPlaces[0].column);

  ASSERT_EQ(3u, patch.connections.size());
  EXPECT_EQ(1u, patch.connections[1].from.source);
  EXPECT_FALSE(patch.connections[1].from.module);
  EXPECT_EQ(0u, patch.connections[2].from.module);
  EXPECT_EQ("Output", patch.connections[2].from.pin);
  EXPECT_EQ(1u, patch.connections[2].to.module);
  EXPECT_EQ("In.Left", patch.connections[2].to.pin);  // the module's name ends at the first '.'

  ASSERT_EQ(1u, patch.automations.size());
  const PatchFileAutomation& automation = patch.automations[0];
  EXPECT_EQ(32, automation.everySamples);
  ASSERT_EQ(3u, automation.keyframes.size());
  // No source reads a file, so rate and length are known from the text alone and the keyframes are
  // already on their samples when parsing ends.
  EXPECT_TRUE(patch.placedInTime);
  // The times are multiplied by the patch's own rate: 0 s gives 0 and 1 s gives 48000. The last
  // keyframe names sample 72000 directly, which lies before the end at 2 x 48000 = 96000.
  const std::vector<int64_t> samples = {0, 48000, 72000};
  const std::vector<std::string> values = {"0", "1", "0.2"};
  // A ramp describes the segment that ends at its keyframe, so the middle entry ramps from sample
  // 0 to 48000. A keyframe that gives no ramp gets Hold.
  const std::vector<KeyframeRamp> ramps = {KeyframeRamp::Hold, KeyframeRamp::Linear, KeyframeRamp::Hold};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(samples[k], automation.keyframes[k].sample);
    EXPECT_EQ(values[k], automation.keyframes[k].value);
    EXPECT_EQ(ramps[k], automation.keyframes[k].ramp);
  }

  // Two taps may share one file. Only the first names a plot, and the second keeps an empty one
  // instead of inheriting it; a different plot for the same file is refused in the fault cases
  // above. Output paths are taken from the patch's folder, as libraries are.
  ASSERT_EQ(2u, patch.taps.size());
  EXPECT_EQ(in("out/ring.wav"), patch.taps[0].file);
  EXPECT_EQ(in("ring.svg"), patch.taps[0].plot);
  EXPECT_EQ(in("out/ring.wav"), patch.taps[1].file);
  EXPECT_EQ("", patch.taps[1].plot);
}

TEST_F(PatchFileTest, LibrariesAreFoundInTheFoldersInOrderThenBesideThePatch) {
  struct Case {
    std::string library;
    std::vector<std::string> folders;
    std::string expected;  // in the scratch folder
    LibraryFormat format;
  };
  // "gain" exists in both places, and the library folder wins over the patch's own. "ring" is not
  // in libs, so the search goes on to the patch's folder. A folder that does not exist is passed
  // over without an error. A name with a slash or an extension is taken as a path, relative to the
  // patch unless it is absolute.
  const std::vector<Case> cases = {
      {"gain", {}, "gain.so", LibraryFormat::Elf},
      {"gain", {"FOLDER/libs"}, "libs/gain.dll", LibraryFormat::PortableExecutable},
      {"ring", {"FOLDER/libs"}, "libring.so", LibraryFormat::Elf},
      {"extra", {"FOLDER/nothing-here", "FOLDER/libs"}, "libs/extra.so", LibraryFormat::Elf},
      {"libs/extra.so", {}, "libs/extra.so", LibraryFormat::Elf},
      {"win.dll", {}, "win.dll", LibraryFormat::PortableExecutable},
      {"FOLDER/gain.so", {}, "gain.so", LibraryFormat::Elf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    auto placed = [this](std::string text) {
      // With a start position of 0, rfind can match only at the front, which makes it a test for
      // the prefix. The 7 drops "FOLDER/", so "FOLDER/libs" becomes the libs folder inside the
      // scratch folder, and other texts pass unchanged.
      if (text.rfind("FOLDER/", 0) == 0) text = in(text.substr(7));
      return text;
    };
    std::vector<std::string> folders;
    for (const std::string& folder : c.folders) folders.push_back(placed(folder));
    PatchFile patch;
    std::string error;
    // A literal string: a Windows path's backslashes are no escapes there.
    ASSERT_TRUE(parse("[[modules]]\nname = \"m\"\nlibrary = '" + placed(c.library) + "'\n", patch, error, folders))
        << error;
    EXPECT_EQ(in(c.expected), patch.modules[0].libraryPath);
    EXPECT_EQ(c.format, patch.modules[0].libraryFormat);
    // With one module the answer for the whole patch is that module's format. Mixed patches do not
    // get this far, as the parser refuses them.
    EXPECT_EQ(c.format == LibraryFormat::PortableExecutable, patchIsOfDlls(patch));
  }
}

TEST_F(PatchFileTest, SoundFilesComeFromThePatchsFolderAndWaitForTheirRate) {
  // The sequence holds 0 and switches at 0.01 s to channel 2 of the file. No takes/voice.wav
  // exists in the scratch folder and the parse still succeeds, so the parser only records the
  // path.
  const std::string text = "[sources]\nvoice = \"const:0,takes/voice.wav@2@0.01\"\n" + oneModule +
                           "[[automation]]\nto = \"g.Gain\"\nkeyframes = [{at = 0.07, value = 1}, {at_sample = "
                           "3088, value = 2}]\n";
  PatchFile patch;
  std::string error;
  ASSERT_TRUE(parse(text, patch, error)) << error;
  const SourceElement& file = patch.sources[0].signal.elements[1];
  EXPECT_EQ(in("takes/voice.wav"), file.path);
  EXPECT_EQ(2, file.channel);
  EXPECT_TRUE(patch.timingNeedsFiles());
  EXPECT_FALSE(patch.placedInTime);
  // -1 marks a keyframe that has no sample yet. Its time in seconds has to be turned into one by
  // placeInTime before the patch can run.
  EXPECT_EQ(-1, patch.automations[0].keyframes[0].sample);

  // The engine places them once the files have told the rate and the length.
  const int64_t samples = patchSamples(patch, 44100, 1.5);
  // The text gives no length, so the 1.5 s passed in decide: 1.5 x 44100 = 66150.
  EXPECT_EQ(66150, samples);
  ASSERT_TRUE(placeInTime(patch, 44100, samples, error)) << error;
  // On paper 0.07 x 44100 is exactly 3087, a product that floating point may put slightly off. The
  // next keyframe sits on 3088, so landing one sample too high would make the two collide and
  // placeInTime fail.
  EXPECT_EQ(3087, patch.automations[0].keyframes[0].sample);  // 0.07 s, as a sequence switches
  EXPECT_EQ(3088, patch.automations[0].keyframes[1].sample);
  // A patch already placed can be placed again against another length. A render of 3088 samples
  // ends with sample 3087, so the first keyframe still fits and the second, at 3088, is the first
  // one outside.
  EXPECT_FALSE(placeInTime(patch, 44100, 3088, error));
  EXPECT_EQ("patch.toml:8:38: automation of 'g.Gain': a keyframe at sample 3088 is at or past the render's end "
            "(0.0700227 s, sample 3088)",
            shortened(error));
  // 441 samples at 44100 Hz last 0.01 s, just when the source switches. Both keyframes are past
  // this end too, yet the source is the one reported, so sources are checked ahead of automation.
  EXPECT_FALSE(placeInTime(patch, 44100, 441, error));
  EXPECT_EQ("patch.toml:2:9: source 'voice': switches at 0.01 s, at or after the render's end (0.01 s)", shortened(error));
}

TEST_F(PatchFileTest, TheLengthIsGivenOnceOrByDefault) {
  // One patch object goes through three parses on purpose. The last text gives no length, so a
  // samples or seconds value left over from an earlier parse would show in place of the default.
  PatchFile patch;
  std::string error;
  ASSERT_TRUE(parse("samples = 1000\n" + oneModule, patch, error)) << error;
  // A count of samples holds whatever the rate, and it wins over the 9 s passed in as the files'
  // length. The same goes for seconds below, where 0.5 x 48000 gives 24000.
  EXPECT_EQ(1000, patchSamples(patch, 48000, 9.0));
  ASSERT_TRUE(parse("seconds = 0.5\n" + oneModule, patch, error)) << error;
  EXPECT_EQ(24000, patchSamples(patch, 48000, 9.0));
  ASSERT_TRUE(parse(oneModule, patch, error)) << error;
  // With no length in the patch and none from files, the default of 2 s applies: 2 x 44100 =
  // 88200.
  EXPECT_EQ(88200, patchSamples(patch, 44100, std::nullopt));
  // 1e-9 s is a small fraction of one sample at this rate, yet the result is 1 and not 0, so a
  // very short file still gives a render of one sample.
  EXPECT_EQ(1, patchSamples(patch, 44100, 1e-9));
}

}  // namespace
