/*
 * Compares two sound files of the same layout and reports how far apart they are. Both files are
 * opened and checked for completeness, then their layouts are matched, and only then are blocks of
 * each channel rendered side by side into that channel's running difference. The report and the
 * exit code are drawn from those differences after the last block. Problems that prevent a
 * comparison come back as one error text, which the command prints apart from the report.
 */
#include "tools/modhost/sound_comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "reference_host/number_text.h"
#include "tools/modhost/printable_text.h"
#include "tools/modhost/sound_files.h"

namespace {

// Frames compared per pass: the memory a comparison takes, whatever the files' lengths.
constexpr int32_t framesPerBlock = 4096;

std::string shown(const std::string& path) { return printableText(path, 4096); }

std::string plural(int64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string decibels(double snr) {
  // Infinities are spelled out here, since snprintf leaves the choice between "inf" and "infinity"
  // to the C library.
  if (std::isinf(snr)) return snr > 0 ? "inf dB" : "-inf dB";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dB", snr);
  return text;
}

std::string channelLine(int32_t channel, const ChannelDifference& difference, double sampleRateHz) {
  std::string line = "channel " + std::to_string(channel) + ": ";
  if (difference.identical()) return line + "identical";
  // Pairs with a NaN are left out of the largest differences, so those figures would understate
  // the mismatch; the line names the NaN instead.
  line += difference.nanMismatch() ? "a NaN against other bits"
                                   : "largest difference " + shortNumber(difference.maxAbs()) + " (" +
                                         plural(static_cast<int64_t>(difference.maxUlp()), "ulp") + ")";
  // Missing when every sample passes its own bound, even if the channel then fails on its SNR. The
  // time counts from the start of the file: sample 24000 at 48000 Hz is at 0.5 s.
  if (const auto first = difference.firstBeyond())
    line += ", first beyond at sample " + std::to_string(*first) + " (" +
            shortNumber(static_cast<double>(*first) / sampleRateHz) + " s)";
  return line + ", SNR " + decibels(difference.snrDb()) + (difference.within() ? ": within" : ": beyond");
}

// The first way in which two files cannot be compared sample for sample, if any.
bool layoutsAgree(const std::string& referencePath, const SoundFileInfo& a, const std::string& otherPath,
                  const SoundFileInfo& b, std::string& error) {
  const std::string names = shown(referencePath) + " and " + shown(otherPath);
  if (a.channels != b.channels)
    error = names + " differ in channels: " + std::to_string(a.channels) + " and " + std::to_string(b.channels);
  else if (a.sampleRateHz != b.sampleRateHz)
    error = names + " differ in rate: " + std::to_string(a.sampleRateHz) + " Hz and " +
            std::to_string(b.sampleRateHz) + " Hz";
  else if (a.frames != b.frames)
    error = names + " differ in length: " + std::to_string(a.frames) + " and " + std::to_string(b.frames) +
            " frames";
  // The result is read from the text itself, so `error` must be empty on entry or matching layouts
  // would count as different.
  return error.empty();
}

}  // namespace

std::shared_ptr<SoundFile> openComparedFile(const std::string& path, std::string& error) {
  std::shared_ptr<SoundFile> file = openSoundFile(path, error);
  if (!file) return nullptr;
  // A file cut short is no render of what its header describes: neither a reference nor a
  // result to hold against one.
  if (const SoundFileInfo& info = file->info(); info.frames < info.headerFrames) {
    error = path + " ends after " + std::to_string(info.frames) + " of the " + std::to_string(info.headerFrames) +
            " frames its header gives";
    return nullptr;
  }
  return file;
}

int compareSoundFiles(const std::string& referencePath, const SoundFile& reference, const std::string& otherPath,
                      const SoundFile& other, const SampleTolerance& tolerance, std::string& report, std::string& error) {
  const SoundFileInfo& info = reference.info();
  // Past this point one channel count, rate and length hold for both files, so the reference's
  // info serves for the two of them.
  if (!layoutsAgree(referencePath, info, otherPath, other.info(), error)) return 2;

  std::vector<std::unique_ptr<Waveform>> referenceChannels(static_cast<size_t>(info.channels)),
      otherChannels(static_cast<size_t>(info.channels));
  // streamChannel numbers channels from 1, while the vectors here count from 0.
  for (int32_t c = 0; c < info.channels; ++c)
    if (!reference.streamChannel(c + 1, referenceChannels[static_cast<size_t>(c)], error) ||
        !other.streamChannel(c + 1, otherChannels[static_cast<size_t>(c)], error))
      return 2;
  // Each channel gets its own copy of an empty difference, so totals and verdicts don't mix
  // between channels.
  std::vector<ChannelDifference> differences(static_cast<size_t>(info.channels), ChannelDifference(tolerance));
  std::vector<float> a(framesPerBlock), b(framesPerBlock);
  // Time is the outer loop and channels the inner one, because each file keeps only its latest
  // read; going channel by channel would read the files through once per channel. The last block
  // may be shorter: 10000 frames go as 4096, 4096 and 1808.
  for (int64_t start = 0; start < info.frames; start += framesPerBlock) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(framesPerBlock, info.frames - start));
    // Every channel of a block comes from the one read of it each file keeps.
    for (size_t c = 0; c < differences.size(); ++c) {
      referenceChannels[c]->render(start, count, a.data());
      otherChannels[c]->render(start, count, b.data());
      // `start` is what makes the reported position count from the beginning of the file rather
      // than of the block.
      differences[c].add(a.data(), b.data(), count, start);
    }
  }

  report = shown(referencePath) + " and " + shown(otherPath) + ": " + plural(info.channels, "channel") + " of " +
           plural(info.frames, "sample") + " at " + std::to_string(info.sampleRateHz) + " Hz, tolerance " +
           tolerance.text() + "\n";
  int64_t beyond = 0;
  for (size_t c = 0; c < differences.size(); ++c) {
    report += channelLine(static_cast<int32_t>(c + 1), differences[c], info.sampleRateHz) + "\n";
    // One channel beyond the tolerance is enough for exit code 1, however close the others are.
    // Files without frames have no differences and so end within it.
    if (!differences[c].within()) ++beyond;
  }
  if (beyond == 0) {
    report += "within the tolerance\n";
    return 0;
  }
  report += "beyond the tolerance in " + std::to_string(beyond) + " of " + plural(info.channels, "channel") + "\n";
  return 1;
}

int runCompare(const std::string& referencePath, const std::string& otherPath, const SampleTolerance& tolerance) {
  std::string error;
  std::shared_ptr<SoundFile> reference = openComparedFile(referencePath, error);
  // The second file is opened only if the first one was, so `error` holds a single failure and is
  // still empty when the layouts are compared.
  std::shared_ptr<SoundFile> other = reference ? openComparedFile(otherPath, error) : nullptr;
  // Stays 2 when either file fails to open, as no comparison then replaces it.
  int code = 2;
  std::string report;
  if (reference && other) code = compareSoundFiles(referencePath, *reference, otherPath, *other, tolerance, report, error);
  // The report is still empty if the comparison could not be made, so standard output then gets
  // nothing.
  std::fputs(report.c_str(), stdout);
  if (!error.empty()) std::fprintf(stderr, "modhost: %s\n", printableText(error, 4096).c_str());
  return code;
}
