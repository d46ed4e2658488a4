// `modhost compare` and `render --expect` run as a user runs them, on WAVs the test writes:
// each tolerance passed and exceeded, the files that cannot be compared, the numbers refused,
// and a golden file that a render never replaces.
#include <sndfile.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <regex>

#include "tests/tools/modhost_run.h"

namespace {

using modhost_run::contents;
using modhost_run::ModhostRun;
namespace fs = std::filesystem;

// Two channels of a slow ramp at 44100 Hz, which a row then changes where its fault lies.
using Samples = std::vector<std::vector<float>>;
// Each channel is a sine of its own height, peaking near 0.25 in the first and 0.5 in the second,
// so swapped channels would show. Sample 0 is +0 in every channel because sin(0) is 0; the rows
// that put -0 there depend on it.
Samples ramp(int32_t channels = 2, int64_t frames = 10000) {
  Samples samples(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
  for (int32_t c = 0; c < channels; ++c)
    for (int64_t k = 0; k < frames; ++k)
      samples[static_cast<size_t>(c)][static_cast<size_t>(k)] = 0.25f * static_cast<float>(c + 1) * std::sin(0.01f * static_cast<float>(k));
  return samples;
}

class Compare : public ModhostRun {
 protected:
  // Stores 32-bit float samples, so NaN payloads, signed zeros and one-ulp steps reach the file
  // without being rounded to integers. Needs at least one channel, and every channel as long as
  // the first: samples[0] sets the frame count and the others are indexed by it unchecked.
  void writeWav(const std::string& name, const Samples& samples, int32_t rateHz = 44100) const {
    SF_INFO info{};
    info.samplerate = rateHz;
    info.channels = static_cast<int>(samples.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* sound = sf_open((dir / name).c_str(), SFM_WRITE, &info);
    // A failed ASSERT returns from this helper alone, not from the test that called it; the test
    // is marked failed but runs on.
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    std::vector<float> interleaved;
    // Frame by frame, channel by channel within a frame: two channels come out as first[0],
    // second[0], first[1], second[1].
    for (size_t k = 0; k < samples[0].size(); ++k)
      for (const std::vector<float>& channel : samples) interleaved.push_back(channel[k]);
    // sf_writef_float counts frames, not floats: for the default ramp it takes 20000 floats and
    // answers 10000.
    ASSERT_EQ(sf_writef_float(sound, interleaved.data(), static_cast<sf_count_t>(samples[0].size())),
              static_cast<sf_count_t>(samples[0].size()));
    // libsndfile completes the header on closing, so this has to happen before modhost opens the
    // file.
    sf_close(sound);
  }
};

// Gives a NaN with a chosen payload: 0x7FC00001 is a quiet NaN that differs from the usual
// 0x7FC00000 in its last bit.
float withBits(uint32_t bits) { return std::bit_cast<float>(bits); }

// One run of compare: an empty change leaves B equal to A, options follow the two file names, and
// out is a regular expression searched for anywhere in the report, so literal parentheses and plus
// signs are written as bracket classes.
struct CompareCase {
  const char* name;
  std::function<void(Samples&)> change;  // what B holds that A does not
  std::vector<std::string> options;
  int exitCode;
  const char* out;  // a pattern the report must hold
};

// Exit 0 means within the tolerance and 1 beyond it. Both are verdicts given on standard output,
// so standard error must stay empty even in the rows that fail.
TEST_F(Compare, JudgesEachToleranceAndSaysWhereItWasExceeded) {
  // Channels count from 0 here and from 1 in the report: at(1, 4410, nextUp) is reported as
  // channel 2, sample 4410, which is 4410 / 44100 = 0.1 s. The inner lambda captures by copy
  // because it is called from the loop below, long after at() has returned.
  const auto at = [](size_t channel, size_t sample, std::function<float(float)> to) {
    return [=](Samples& s) { s[channel][sample] = to(s[channel][sample]); };
  };
  const auto plus = [](float d) { return [d](float x) { return x + d; }; };
  // The ramp stays within 0.5 of zero, so stepping towards 2 is a step of one ulp upwards for any
  // of its samples.
  const auto nextUp = [](float x) { return std::nextafter(x, 2.0f); };
  const auto set = [](float v) { return [v](float) { return v; }; };
  const float quietNan = std::numeric_limits<float>::quiet_NaN();
  // With SNR as signal energy over error energy, channel 1 holds about 10000 * 0.25² / 2 = 312.
  // One sample off by 1e-4 leaves about 105 dB and passes 60; one off by 0.1 leaves about 45 dB
  // and fails. The two sample bounds are alternatives, but --min-snr-db must hold as well: 1e-4
  // off fails --max-abs 1e-5 despite its 105 dB. In the row with three changes, sample 50 is
  // within 1e-4, so the first beyond is 60, at 60 / 44100 = 0.00136054 s.
  const std::vector<CompareCase> cases = {
      {"equal", nullptr, {}, 0, "channel 1: identical\nchannel 2: identical\nwithin the tolerance\n$"},
      {"one ulp, exact", at(1, 4410, nextUp), {}, 1,
       "channel 1: identical\nchannel 2: largest difference [0-9.e-]+ [(]1 ulp[)], first beyond at sample 4410 [(]0.1 s[)], "
       "SNR [0-9.]+ dB: beyond\nbeyond the tolerance in 1 of 2 channels\n$"},
      {"one ulp within --max-ulp 1", at(1, 4410, nextUp), {"--max-ulp", "1"}, 0, "2 channels of 10000 samples at 44100 Hz, tolerance --max-ulp 1\n"},
      {"two ulps beyond --max-ulp 1", [&](Samples& s) { s[0][7] = nextUp(nextUp(s[0][7])); }, {"--max-ulp", "1"}, 1,
       "channel 1: largest difference [^\n]+ [(]2 ulps[)], first beyond at sample 7 "},
      {"within --max-abs", at(0, 100, plus(1e-6f)), {"--max-abs", "1e-5"}, 0, "within the tolerance\n$"},
      {"beyond --max-abs from its first sample", [&](Samples& s) { s[0][50] += 1e-6f; s[0][60] += 1e-3f; s[0][70] += 1e-2f; },
       {"--max-abs", "1e-4"}, 1, "first beyond at sample 60 [(]0.00136054 s[)]"},
      // A sample within either bound passes.
      {"beyond --max-abs but within --max-ulp", at(0, 9999, nextUp), {"--max-abs", "0", "--max-ulp", "1"}, 0,
       "tolerance --max-abs 0 or --max-ulp 1\n"},
      {"within --min-snr-db", at(0, 5000, plus(1e-4f)), {"--min-snr-db", "60"}, 0, "SNR [0-9.]+ dB: within\n"},
      {"beyond --min-snr-db", at(0, 5000, plus(0.1f)), {"--min-snr-db", "60"}, 1, "channel 1: [^\n]*SNR [0-9.]+ dB: beyond\n"},
      {"--min-snr-db with a sample bound", at(0, 5000, plus(1e-4f)), {"--max-abs", "1e-5", "--min-snr-db", "60"}, 1,
       "tolerance --max-abs 1e-05, --min-snr-db 60\n"},
      // +0 and -0 are other bits, and the same value.
      {"-0 against +0, exact", [](Samples& s) { s[0][0] = -0.0f; }, {}, 1, "largest difference 0 [(]0 ulps[)], first beyond at sample 0 [(]0 s[)], SNR inf dB: beyond"},
      {"-0 against +0, --max-ulp 0", [](Samples& s) { s[0][0] = -0.0f; }, {"--max-ulp", "0"}, 0, "within the tolerance\n$"},
      {"-0 against +0, --max-abs 0", [](Samples& s) { s[0][0] = -0.0f; }, {"--max-abs", "0"}, 0, "within the tolerance\n$"},
      // A NaN equals only its own bits, whatever the tolerance.
      {"NaN against a number", at(1, 3, set(quietNan)), {"--max-abs", "1"}, 1,
       "channel 2: a NaN against other bits, first beyond at sample 3 [(][^)]+[)], SNR -inf dB: beyond"},
      {"NaN against another NaN", [](Samples& s) { s[0][3] = withBits(0x7FC00001u); }, {"--max-ulp", "4294967296"}, 1,
       "channel 1: a NaN against other bits"},
  };
  for (const CompareCase& row : cases) {
    SCOPED_TRACE(row.name);
    // Fresh copies for each row, so no change carries over into the next. b is copied before a may
    // get its NaN, so the two differ just where the row says.
    Samples a = ramp(), b = a;
    // The NaN rows set A as the reference and B as it changes; the last sets both to NaNs.
    if (std::string(row.name) == "NaN against another NaN") a[0][3] = quietNan;
    // The "equal" row holds an empty std::function, and calling one throws std::bad_function_call.
    if (row.change) row.change(b);
    writeWav("a.wav", a);
    writeWav("b.wav", b);
    std::vector<std::string> arguments = {"compare", "a.wav", "b.wav"};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    const auto outcome = run(arguments);
    EXPECT_EQ(outcome.exitCode, row.exitCode) << outcome.out << outcome.err;
    EXPECT_TRUE(std::regex_search(outcome.out, std::regex(row.out))) << outcome.out;
    EXPECT_EQ(outcome.err, "");
  }
}

// A floating-point == would call these samples different, since a NaN is unequal even to itself;
// passing shows that the bits decide.
TEST_F(Compare, NaNWithItsOwnBitsIsEqual) {
  Samples a = ramp();
  a[1][9] = std::numeric_limits<float>::quiet_NaN();
  writeWav("a.wav", a);
  writeWav("b.wav", a);
  const auto outcome = run({"compare", "a.wav", "b.wav"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
}

// Exit 2 sets a comparison that could not be made apart from one that failed. The reason is one
// line on standard error, and no part of a report may precede it on standard output.
TEST_F(Compare, RefusesInOneLineWhatCannotBeCompared) {
  writeWav("a.wav", ramp());
  writeWav("mono.wav", ramp(1));
  writeWav("48k.wav", ramp(), 48000);
  writeWav("short.wav", ramp(2, 9999));
  writeFile("text.wav", "RIFF, but no WAV at all\n");
  // A WAV whose header promises more than is there.
  const std::string whole = contents(dir / "a.wav");
  // A frame is 2 channels of 4 bytes, so 4000 bytes are 500 frames, leaving 9500 of 10000. The
  // header is untouched and still gives 10000.
  writeFile("cut.wav", whole.substr(0, whole.size() - 4000));
  // The patterns are anchored at both ends to refuse a second line. Rows about options compare
  // a.wav with itself, so the number is the one thing left to refuse. 1e39 is beyond the largest
  // float, and 1e400 beyond a double as well, yet both must be reported as out of range, not as
  // unreadable.
  const struct {
    std::vector<std::string> arguments;
    const char* err;
  } cases[] = {
      {{"a.wav", "mono.wav"}, "^modhost: a.wav and mono.wav differ in channels: 2 and 1\n$"},
      {{"a.wav", "48k.wav"}, "^modhost: a.wav and 48k.wav differ in rate: 44100 Hz and 48000 Hz\n$"},
      {{"a.wav", "short.wav"}, "^modhost: a.wav and short.wav differ in length: 10000 and 9999 frames\n$"},
      {{"a.wav", "text.wav"}, "^modhost: cannot read text.wav: [^\n]+\n$"},
      {{"none.wav", "a.wav"}, "^modhost: cannot read none.wav: No such file or directory\n$"},
      {{"a.wav", "cut.wav"}, "^modhost: cut.wav ends after 9500 of the 10000 frames its header gives\n$"},
      {{"a.wav", "a.wav", "--max-abs", "nan"}, "^modhost: --max-abs: 'nan' is not a number\n$"},
      {{"a.wav", "a.wav", "--max-abs", "inf"}, "^modhost: --max-abs: inf must be between 0 and 3.40282e[+]38\n$"},
      {{"a.wav", "a.wav", "--max-abs", "1e39"}, "^modhost: --max-abs: 1e39 must be between 0 and 3.40282e[+]38\n$"},
      {{"a.wav", "a.wav", "--max-ulp", "-1"}, "^modhost: --max-ulp: -1 must be between 0 and 4294967296\n$"},
      {{"a.wav", "a.wav", "--max-ulp", "99999999999999999999"}, "^modhost: --max-ulp: [^\n]*must be between 0 and 4294967296\n$"},
      {{"a.wav", "a.wav", "--max-ulp", "4ulps"}, "^modhost: --max-ulp: '4ulps' is not a whole number\n$"},
      {{"a.wav", "a.wav", "--min-snr-db", "1e400"}, "^modhost: --min-snr-db: 1e400 must be between 0 and 1000\n$"},
  };
  for (const auto& row : cases) {
    std::vector<std::string> arguments = {"compare"};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    SCOPED_TRACE(row.err);
    const auto outcome = run(arguments);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_TRUE(std::regex_search(outcome.err, std::regex(row.err))) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
}

class RenderExpect : public Compare {
 protected:
  // 0.1 s gives the 4410 samples at 44100 Hz that the report names. The constant on the second
  // input is what tells one render from another: 0.50001 against 0.5 breaks an exact comparison
  // but stays within 1e-4.
  std::vector<std::string> render(const std::string& constant, std::vector<std::string> more) const {
    std::vector<std::string> arguments = {"render", library, "-i", "sine:440:0.3", "-i", "const:" + constant,
                                          "--seconds", "0.1", "-q"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }
};

TEST_F(RenderExpect, PassesFailsAndNeverReplacesTheGoldenFile) {
  ASSERT_EQ(run(render("0.5", {"-o", "golden.wav"})).exitCode, 0);
  fs::create_directory(dir / "tmp");
  // A hard link is the same file under an unrelated name, so comparing paths as text would miss
  // it, as it would miss ./golden.wav.
  fs::create_hard_link(dir / "golden.wav", dir / "golden-link.wav");
  // Taken once the golden file, its link and tmp exist, so that any later difference comes from a
  // row's own run.
  const std::string before = snapshot();
  // Sends temporary files to a folder of the test's own, where one left behind can be seen.
  const std::string temporaries = "TMPDIR=" + modhost_run::quoted((dir / "tmp").string());
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    const char* out;
    const char* err;
  } cases[] = {
      {"the same render", render("0.5", {"--expect", "golden.wav"}), 0, "^$", "^$"},
      {"another render", render("0.50001", {"--expect", "golden.wav"}), 1,
       "^golden.wav and the render: 1 channel of 4410 samples at 44100 Hz, tolerance exact [(]the same bits[)]\n"
       "channel 1: largest difference [^\n]+: beyond\nbeyond the tolerance in 1 of 1 channel\n$", "^$"},
      {"another render within --max-abs", render("0.50001", {"--expect", "golden.wav", "--max-abs", "1e-4"}), 0, "^$", "^$"},
      {"-o is the golden file", render("0.5", {"--expect", "golden.wav", "-o", "./golden.wav"}), 2, "^$",
       "^modhost: -o ./golden.wav is the same file as the golden render golden.wav\n$"},
      {"-o is a link to it", render("0.5", {"--expect", "golden.wav", "-o", "golden-link.wav"}), 2, "^$",
       "^modhost: -o golden-link.wav is the same file as the golden render golden.wav\n$"},
      {"--plot is the golden file", render("0.5", {"--expect", "golden.wav", "--plot", "golden.wav"}), 2, "^$",
       "^modhost: --plot golden.wav is the same file as the golden render golden.wav\n$"},
      {"-o is standard output", render("0.5", {"--expect", "golden.wav", "-o", "-"}), 2, "^$",
       "^modhost: -o -: --expect reads the render back, so -o names a file, not standard output, a device or a FIFO\n$"},
      {"no golden file", render("0.5", {"--expect", "none.wav"}), 2, "^$",
       "^modhost: --expect: cannot read none.wav: No such file or directory\n$"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const auto outcome = run(row.arguments, temporaries);
    EXPECT_EQ(outcome.exitCode, row.exitCode) << outcome.out << outcome.err;
    EXPECT_TRUE(std::regex_search(outcome.out, std::regex(row.out))) << outcome.out;
    EXPECT_TRUE(std::regex_search(outcome.err, std::regex(row.err))) << outcome.err;
    // The golden file and its link, as they were; no render left behind.
    EXPECT_EQ(snapshot(), before);
    // Checked after every row, since a render that fails its comparison or is refused has to clean
    // up just as one that passes.
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  }
}

// With -o the report names new.wav where it otherwise says "the render", and the file must outlive
// the failed comparison.
TEST_F(RenderExpect, WritesTheRenderWhereOutputSaysAndComparesIt) {
  ASSERT_EQ(run(render("0.5", {"-o", "golden.wav"})).exitCode, 0);
  const auto outcome = run(render("0.50001", {"--expect", "golden.wav", "-o", "new.wav"}));
  EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
  EXPECT_TRUE(std::regex_search(outcome.out, std::regex("^golden.wav and new.wav: 1 channel"))) << outcome.out;
  // The render kept for a look, or to become the new golden file.
  EXPECT_EQ(run({"compare", "new.wav", "new.wav"}).exitCode, 0);
  // The pair that just failed the exact comparison passes at 1e-4, so the kept file is close to
  // the golden one and not a damaged or partial render.
  EXPECT_EQ(run({"compare", "golden.wav", "new.wav", "--max-abs", "1e-4"}).exitCode, 0);
}

}  // namespace
